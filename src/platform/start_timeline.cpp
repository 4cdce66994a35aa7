/*
 * Logs a step with its time the first time it is marked, and returns before touching clock or lock
 * while the category is off.
 */
#include "platform/start_timeline.h"

#include <QLoggingCategory>

#include <chrono>
#include <mutex>
#include <set>
#include <string>

namespace {
Q_LOGGING_CATEGORY(timeline, "vistaro.timeline", QtWarningMsg)
} // namespace

void StartTimeline::mark(const char *step)
{
    if (!timeline().isInfoEnabled())
        return;
    // Read before the lock is taken, so waiting for another thread does not shift the time.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    static std::mutex lock;
    static std::set<std::string> written;
    {
        const std::lock_guard guard(lock);
        if (!written.insert(step).second)
            return; // later switches and reloads are not the start
    }
    qCInfo(timeline, "%s %.6f", step, std::chrono::duration<double>(now).count());
}
