/*
 * Keeps the list of published segments and their total size behind one mutex, and lets readers
 * sleep until there is something new. Writer calls change the list under the lock and then notify;
 * reader calls return copies, so no reference into the deque leaves the lock. Segments are
 * appended with rising numbers, which the searches and the wait condition rely on.
 */
#include "live/timeshift_catalogue.h"

#include <utility>

TimeshiftCatalogue::TimeshiftCatalogue(QString folder) : m_folder(std::move(folder)) {}

QString TimeshiftCatalogue::segmentPath(qint64 number) const
{
    // Padded to eight digits, so number 7 gives 00000007.ts and names sort in writing order.
    return QStringLiteral("%1/%2.ts").arg(m_folder).arg(number, 8, 10, QLatin1Char('0'));
}

QString TimeshiftCatalogue::indexPath(qint64 number) const
{
    return QStringLiteral("%1/%2.idx").arg(m_folder).arg(number, 8, 10, QLatin1Char('0'));
}

void TimeshiftCatalogue::add(const TimeshiftSegment &segment)
{
    {
        std::lock_guard lock(m_mutex);
        m_segments.push_back(segment);
        m_bytes += segment.bytes + segment.indexBytes;
    }
    m_changed.notify_all();
}

void TimeshiftCatalogue::update(const TimeshiftSegment &segment)
{
    {
        std::lock_guard lock(m_mutex);
        // Only the newest segment can change; an update for another number is ignored and wakes
        // nobody.
        if (m_segments.empty() || m_segments.back().number != segment.number)
            return;
        // Adds just the difference: going from 1000 + 40 to 1500 + 80 bytes raises the total by
        // 540.
        m_bytes += segment.bytes + segment.indexBytes - m_segments.back().bytes - m_segments.back().indexBytes;
        m_segments.back() = segment;
    }
    m_changed.notify_all();
}

void TimeshiftCatalogue::removeOldest()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_segments.empty()) {
            m_bytes -= m_segments.front().bytes + m_segments.front().indexBytes;
            m_segments.pop_front();
        }
    }
    m_changed.notify_all();
}

void TimeshiftCatalogue::end()
{
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_changed.notify_all();
}

std::vector<TimeshiftSegment> TimeshiftCatalogue::segments() const
{
    std::lock_guard lock(m_mutex);
    return {m_segments.begin(), m_segments.end()};
}

std::optional<TimeshiftSegment> TimeshiftCatalogue::oldest() const
{
    std::lock_guard lock(m_mutex);
    return m_segments.empty() ? std::nullopt : std::optional(m_segments.front());
}

std::size_t TimeshiftCatalogue::count() const
{
    std::lock_guard lock(m_mutex);
    return m_segments.size();
}

std::optional<TimeshiftSegment> TimeshiftCatalogue::segment(qint64 number) const
{
    std::lock_guard lock(m_mutex);
    for (const TimeshiftSegment &segment : m_segments)
        if (segment.number == number)
            return segment;
    return std::nullopt;
}

std::optional<TimeshiftSegment> TimeshiftCatalogue::after(qint64 number) const
{
    std::lock_guard lock(m_mutex);
    // The list is oldest first, so the first match is the nearest one, even when segments in
    // between were removed.
    for (const TimeshiftSegment &segment : m_segments)
        if (segment.number > number)
            return segment;
    return std::nullopt;
}

bool TimeshiftCatalogue::hasEnded() const
{
    std::lock_guard lock(m_mutex);
    return m_ended;
}

void TimeshiftCatalogue::waitForMore(qint64 number, qint64 bytes, const std::atomic<bool> &cancelled) const
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        if (m_ended || cancelled.load())
            return true;
        // For number -1 the first segment, numbered 0, already satisfies this.
        if (!m_segments.empty() && (m_segments.back().number > number || m_segments.front().number > number))
            return true; // a later segment, or this one gone
        for (const TimeshiftSegment &segment : m_segments)
            if (segment.number == number)
                return segment.bytes > bytes;
        // Reached with an empty list, or when the number lies above the newest segment.
        return false; // none yet
    });
}

void TimeshiftCatalogue::wake() const
{
    // Taking the lock orders the wake after a waiter's check of its condition.
    { std::lock_guard lock(m_mutex); }
    m_changed.notify_all();
}

qint64 TimeshiftCatalogue::spanTicks() const
{
    std::lock_guard lock(m_mutex);
    // Covers gaps too, since it takes only the two ends.
    return m_segments.empty() ? 0 : m_segments.back().lastTime - m_segments.front().firstTime;
}

qint64 TimeshiftCatalogue::bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}
