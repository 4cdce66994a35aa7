/*
 * Ties a folder on disk to the life of one process by putting the process id in its name. The
 * constructor first clears the folders of dead processes, then makes its own; the destructor
 * deletes that one with its contents. Whether a process lives is asked through a function the
 * caller can replace.
 */
#include "live/timeshift_run_folder.h"

#include "platform/log.h"

#include <QCoreApplication>
#include <QDir>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

namespace {
const QString Prefix = QStringLiteral("run-");
}

bool TimeshiftRunFolder::processRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
#ifdef Q_OS_WIN
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    // Access denied still means that the process exists, so it counts as running.
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    // Signal 0 delivers nothing and only tests for the process; EPERM means it exists but may not
    // be signalled.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#endif
}

qint64 TimeshiftRunFolder::currentPid()
{
    return QCoreApplication::applicationPid();
}

int TimeshiftRunFolder::removeLeftovers(const QString &directory, qint64 ownPid, const ProcessRunning &running)
{
    int removed = 0;
    const QStringList names = QDir(directory).entryList({Prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool isNumber = false;
        const qint64 pid = name.mid(Prefix.size()).toLongLong(&isNumber);
        // The own id is not looked up, since it would be found running. Names such as "run-abc"
        // are left alone.
        if (!isNumber || (pid != ownPid && running(pid)))
            continue;
        if (QDir(directory + QLatin1Char('/') + name).removeRecursively())
            ++removed;
        else
            Log::record(QStringLiteral("Time-shift leftovers of an earlier run could not be removed: %1").arg(name),
                        QStringLiteral("timeshift"));
    }
    return removed;
}

TimeshiftRunFolder::TimeshiftRunFolder(const QString &directory, qint64 ownPid, const ProcessRunning &running)
{
    // Has to run before mkpath, because it also deletes the folder that carries ownPid.
    removeLeftovers(directory, ownPid, running);
    const QString path = directory + QLatin1Char('/') + Prefix + QString::number(ownPid);
    if (QDir().mkpath(path))
        m_path = path;
    else
        Log::record(QStringLiteral("Time-shift folder could not be made in %1").arg(directory), QStringLiteral("timeshift"));
}

TimeshiftRunFolder::~TimeshiftRunFolder()
{
    // QDir takes an empty path as the current directory, which would then be deleted.
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
}
