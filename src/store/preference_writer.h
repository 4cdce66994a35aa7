#pragma once

#include "store/preference_entries.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// Persists states of the store on a thread of its own. Only the newest
// submitted state is kept waiting: a burst of writes while the disk is busy
// becomes one file write, and the file always moves forward in write order.
// Each write replaces the file atomically, so a crash leaves either the old
// or the new content.
class PreferenceWriter {
public:
    explicit PreferenceWriter(QString filePath);
    ~PreferenceWriter(); // writes what is still waiting

    PreferenceWriter(const PreferenceWriter &) = delete;
    PreferenceWriter &operator=(const PreferenceWriter &) = delete;

    void submit(PreferenceEntries entries);
    // Blocks until every state submitted so far has been written (or failed).
    void flush();

    // Writes `data` to `filePath` via a temporary file, synced before it
    // replaces the old file. Returns the error text, empty on success.
    static QString writeAtomically(const QString &filePath, const QByteArray &data);

private:
    void run();

    const QString m_filePath;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    std::optional<PreferenceEntries> m_pending;
    quint64 m_submittedCount = 0;
    quint64 m_writtenCount = 0;
    bool m_stopping = false;
    std::thread m_thread; // last: starts after the members above exist
};
