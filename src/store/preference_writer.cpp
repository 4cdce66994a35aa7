/*
 * Turns submitted states into file writes on a worker thread. submit() swaps in the one waiting
 * state under the mutex and wakes run(), which takes it, writes with the mutex released and then
 * publishes how far it got; flush() waits on that count. A failed write is logged and counted like
 * a finished one, so flush() returns but does not tell of it.
 */
#include "store/preference_writer.h"

#include "platform/log.h"
#include "store/preference_file.h"

#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

bool syncToDisk(int handle)
{
#ifdef Q_OS_WIN
    return ::_commit(handle) == 0;
#else
    return ::fsync(handle) == 0;
#endif
}

// Makes the rename itself durable; the data is already on disk.
void syncDirectory([[maybe_unused]] const QString &directory)
{
#ifndef Q_OS_WIN
    const int handle = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY);
    if (handle < 0)
        return;
    ::fsync(handle);
    ::close(handle);
#endif
}

} // namespace

PreferenceWriter::PreferenceWriter(QString filePath)
    : m_filePath(std::move(filePath)), m_thread([this] { run(); })
{
}

PreferenceWriter::~PreferenceWriter()
{
    {
        // Set under the mutex, so the worker cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void PreferenceWriter::submit(PreferenceEntries entries)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = std::move(entries);
        ++m_submittedCount;
    }
    m_wake.notify_one();
}

void PreferenceWriter::flush()
{
    std::unique_lock lock(m_mutex);
    m_written.wait(lock, [this] { return m_writtenCount == m_submittedCount; });
}

void PreferenceWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_pending || m_stopping; });
        if (!m_pending)
            return; // stopping, nothing left to write
        const PreferenceEntries entries = std::move(*m_pending);
        m_pending.reset();
        // Read together with the state it belongs to. If states 2 and 3 arrive while 1 is written,
        // the next round writes 3 and sets the count to 3, although 2 never reached the file.
        const quint64 covered = m_submittedCount;
        lock.unlock();

        const QString error = writeAtomically(m_filePath, PreferenceFile::encode(entries));
        if (!error.isEmpty())
            Log::record(error, QStringLiteral("preferences"));

        lock.lock();
        m_writtenCount = covered;
        m_written.notify_all();
    }
}

QString PreferenceWriter::writeAtomically(const QString &filePath, const QByteArray &data)
{
    // Returning before commit() discards the temporary file and leaves the old one as it was.
    QSaveFile file(filePath);
    const auto failed = [&](const QString &step) {
        return QStringLiteral("Could not save the settings to %1 (%2: %3)")
            .arg(filePath, step, file.errorString());
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed(QStringLiteral("open"));
    if (file.write(data) != data.size())
        return failed(QStringLiteral("write"));
    // Qt's buffer must reach the system first, or the sync would miss those bytes.
    if (!file.flush())
        return failed(QStringLiteral("write"));
    // A file engine without a C library handle cannot be synced here; the
    // replace below stays atomic all the same.
    if (file.handle() >= 0 && !syncToDisk(file.handle()))
        return failed(QStringLiteral("sync"));
    if (!file.commit())
        return failed(QStringLiteral("replace"));
    syncDirectory(QFileInfo(filePath).absolutePath());
    return {};
}
