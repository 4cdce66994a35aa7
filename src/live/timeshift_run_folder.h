#pragma once

#include <QString>

#include <functional>

// The folder of this run's time-shift buffers: "run-<process id>" in the
// buffers' directory, removed again when the run ends. A run that crashed
// leaves its folder behind; the next start removes every run folder whose
// process is gone (and one of its own id, which can only be a dead run's).
// A folder of a run that still goes on, another instance, stays.
class TimeshiftRunFolder {
public:
    using ProcessRunning = std::function<bool(qint64 pid)>;

    static bool processRunning(qint64 pid);
    // Removes the run folders of processes that are gone; returns how many.
    static int removeLeftovers(const QString &directory, qint64 ownPid,
                               const ProcessRunning &running = processRunning);

    // Removes leftovers, then makes this run's folder (empty path: it could not).
    explicit TimeshiftRunFolder(const QString &directory, qint64 ownPid = currentPid(),
                                const ProcessRunning &running = processRunning);
    ~TimeshiftRunFolder();
    TimeshiftRunFolder(const TimeshiftRunFolder &) = delete;
    TimeshiftRunFolder &operator=(const TimeshiftRunFolder &) = delete;

    QString path() const { return m_path; }

    static qint64 currentPid();

private:
    QString m_path;
};
