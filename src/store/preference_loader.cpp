/*
 * Reads the settings file into entries and separates three outcomes. A missing file is a normal
 * first start with empty entries. Content that cannot be decoded is moved aside, and the start
 * goes on with empty entries. Trouble with the folder, the reading or the move gives an error text
 * and no entries.
 */
#include "store/preference_loader.h"

#include "platform/log.h"
#include "store/preference_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString logger = QStringLiteral("preferences");

PreferenceLoader::Result failure(const QString &error)
{
    return {std::nullopt, error};
}

PreferenceLoader::Result setAside(const QString &filePath, const QString &problem)
{
    const QString target = PreferenceLoader::damagedFilePath(filePath);
    QFile file(filePath);
    // If the move fails, the damaged file stays in place and loading fails instead of going on
    // with empty settings.
    if (!file.rename(target))
        return failure(QStringLiteral("The settings file %1 is damaged (%2) and could not be moved to %3: %4")
                           .arg(filePath, problem, target, file.errorString()));
    Log::record(QStringLiteral("The settings file %1 is damaged (%2); moved it to %3 and started with empty settings.")
                    .arg(filePath, problem, target),
                logger);
    return {PreferenceEntries{}, {}};
}

} // namespace

QString PreferenceLoader::damagedFilePath(const QString &filePath)
{
    const QFileInfo info(filePath);
    const QString stem = QStringLiteral("%1/%2.damaged-%3")
                             .arg(info.absolutePath(), info.completeBaseName(),
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    // The suffix stays last: prefs.json becomes prefs.damaged-, the time and .json. If that name
    // is taken, -2 follows the time, then -3, until a name is free.
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    QString candidate = stem + suffix;
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix);
    return candidate;
}

PreferenceLoader::Result PreferenceLoader::load(const QString &directory, const QString &fileName)
{
    if (directory.isEmpty())
        return failure(QStringLiteral("No folder for the settings is known on this system"));
    const bool created = QDir().mkpath(directory);
    const QFileInfo folder(directory);
    if (!created || !folder.isDir())
        return failure(QStringLiteral("Cannot create the settings folder %1").arg(folder.absoluteFilePath()));
    // On Unix a folder needs the execute permission for access to its files. Without it exists()
    // below would report false, and stored settings would pass for a first start.
    if (!folder.isReadable() || !folder.isExecutable())
        return failure(QStringLiteral("Cannot read the settings folder %1").arg(folder.absoluteFilePath()));

    const QString filePath = QDir(folder.absoluteFilePath()).filePath(fileName);
    QFile file(filePath);
    if (!file.exists())
        return {PreferenceEntries{}, {}};
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("Cannot read the settings file %1: %2").arg(filePath, file.errorString()));
    const QByteArray data = file.readAll();
    // readAll() returns what it got even after an error; decoding such a part would set an intact
    // file aside as damaged.
    if (file.error() != QFileDevice::NoError)
        return failure(QStringLiteral("Cannot read the settings file %1: %2").arg(filePath, file.errorString()));
    // Closed before setAside() may rename it, since Windows refuses to rename a file that is open
    // this way.
    file.close();

    auto decoded = PreferenceFile::decode(data);
    if (!decoded.entries)
        return setAside(filePath, decoded.problem);
    return {std::move(decoded.entries), {}};
}
