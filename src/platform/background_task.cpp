#include "platform/background_task.h"

#include <QCoreApplication>

#include <mutex>
#include <set>

namespace {
// Worker threads that have not been deleted yet.
std::mutex g_mutex;
std::set<QThread *> g_threads;
bool g_cleanupRegistered = false;

// Runs while the application object is destroyed: the workers must not
// outlive what they use of Qt.
void endRemainingThreads()
{
    std::set<QThread *> remaining;
    {
        const std::lock_guard lock(g_mutex);
        remaining.swap(g_threads);
        g_cleanupRegistered = false;
    }
    for (QThread *thread : remaining)
        thread->quit(); // ends a local event loop, also one not entered yet
    for (QThread *thread : remaining) {
        thread->wait();
        delete thread;
    }
}

// Takes `thread` out of the list; false when the exit cleanup already has.
bool forget(QThread *thread)
{
    const std::lock_guard lock(g_mutex);
    return g_threads.erase(thread) > 0;
}
} // namespace

void BackgroundTask::detail::start(QThread *thread, QObject *receiver, std::function<void()> deliver)
{
    // Queued: the receiver's thread runs the delivery from its event loop,
    // and Qt drops the call if the receiver is destroyed before that.
    QObject::connect(thread, &QThread::finished, receiver, std::move(deliver), Qt::QueuedConnection);
    QObject::connect(
        thread, &QThread::finished, QCoreApplication::instance(),
        [thread] {
            if (!forget(thread))
                return;
            thread->wait(); // finished is emitted just before the thread ends
            delete thread;
        },
        Qt::QueuedConnection);
    {
        const std::lock_guard lock(g_mutex);
        g_threads.insert(thread);
        if (!g_cleanupRegistered) {
            g_cleanupRegistered = true;
            qAddPostRoutine(endRemainingThreads);
        }
    }
    thread->start();
}
