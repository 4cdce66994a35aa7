#pragma once

#include "hammer_model.h"
#include "store/preference_loader.h"
#include "store/preference_store.h"

#include <QDir>
#include <QProcess>

#include <optional>

// One run of preference_hammer in `directory`, killed with SIGKILL, then the
// settings opened with the real loader as the program would open them. The
// file must hold exactly a state the hammer had, not older than the state
// the previous round found, and must not have been set aside as damaged.
namespace KillRound {

struct Outcome {
    qint64 writes = -1; // how many writes the stored state holds
    QString failure;    // empty when the round passed
};

// When to kill: after this many progress lines, then after `extraMs`.
struct Moment {
    int progressLines = 0;
    int extraMs = 0;
};

inline Outcome run(const QString &hammerPath, const QString &directory, Moment moment, qint64 previousWrites)
{
    const auto failed = [](const QString &why) { return Outcome{-1, why}; };
    QProcess hammer;
    hammer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    hammer.start(hammerPath, {directory});
    if (!hammer.waitForStarted())
        return failed(QStringLiteral("the writer did not start: ") + hammer.errorString());
    for (int line = 0; line < moment.progressLines; ++line) {
        while (!hammer.canReadLine())
            if (!hammer.waitForReadyRead(30000))
                return failed(QStringLiteral("the writer stopped making progress"));
        if (!hammer.readLine().startsWith("progress "))
            return failed(QStringLiteral("the writer printed something unexpected"));
    }
    // Waiting for an end that should not come is how the moment is reached.
    if (moment.extraMs > 0 && hammer.waitForFinished(moment.extraMs))
        return failed(QStringLiteral("the writer ended by itself with %1 (2: it found a state it never wrote)")
                          .arg(hammer.exitCode()));
    hammer.kill();
    hammer.waitForFinished();
    if (hammer.exitStatus() != QProcess::CrashExit)
        return failed(QStringLiteral("the writer ended by itself with %1 (2: it found a state it never wrote)")
                          .arg(hammer.exitCode()));

    const auto loaded = PreferenceLoader::load(directory, QString::fromLatin1(PreferenceStore::fileName));
    if (!loaded.entries)
        return failed(QStringLiteral("the settings could not be opened: ") + loaded.error);
    const QStringList damaged = QDir(directory).entryList({QStringLiteral("*damaged*")}, QDir::Files);
    if (!damaged.isEmpty())
        return failed(QStringLiteral("the settings file was set aside as damaged: ") + damaged.join(u' '));
    const qint64 writes = HammerModel::writesBehind(*loaded.entries);
    if (*loaded.entries != HammerModel::stateAfter(writes))
        return failed(QStringLiteral("the stored state is no state the writer had (newest write %1)").arg(writes));
    if (writes < previousWrites)
        return failed(QStringLiteral("the stored state went back from %1 to %2 writes").arg(previousWrites).arg(writes));
    return {writes, {}};
}

} // namespace KillRound
