#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// One segment of a time-shift buffer as its writer has published it. Only
// `bytes` of its file (and the index records for them) are readable; the
// writer publishes them after they are written.
struct TimeshiftSegment {
    qint64 number = 0;
    qint64 firstTime = 0; // 90 kHz ticks: its first key frame
    qint64 lastTime = 0;  // the newest time stamp in it
    qint64 firstWallMs = 0;
    qint64 lastWallMs = 0;
    qint64 bytes = 0;      // of its file
    qint64 indexBytes = 0; // of its index file
    bool open = true; // still being written
};

// What a time-shift buffer holds, shared by its writer thread and its
// readers: the folder and the list of segments, oldest first. The writer
// changes it; readers copy what they need and wait here for new bytes.
class TimeshiftCatalogue {
public:
    explicit TimeshiftCatalogue(QString folder);

    QString folder() const { return m_folder; }
    QString segmentPath(qint64 number) const;
    QString indexPath(qint64 number) const;

    // Writer side. Each change wakes the waiting readers.
    void add(const TimeshiftSegment &segment);
    // The newest segment's new state (same number).
    void update(const TimeshiftSegment &segment);
    // Forgets the oldest segment; its files are the writer's to delete.
    void removeOldest();
    // No more bytes will come; readers end once they have read what is there.
    void end();

    // Reader side.
    std::vector<TimeshiftSegment> segments() const;
    std::optional<TimeshiftSegment> oldest() const;
    std::size_t count() const;
    std::optional<TimeshiftSegment> segment(qint64 number) const;
    // The oldest segment after `number` (any when number is below all).
    std::optional<TimeshiftSegment> after(qint64 number) const;
    bool hasEnded() const;
    // Blocks until segment `number` holds more than `bytes`, a later one
    // exists, it is gone, the catalogue ended, or `cancelled` is set (then
    // wake()). Number -1: until there is any segment.
    void waitForMore(qint64 number, qint64 bytes, const std::atomic<bool> &cancelled) const;
    // Makes waiting readers check their condition again (a cancel).
    void wake() const;

    // Oldest to newest; bytes of all segments and their index files.
    qint64 spanTicks() const;
    qint64 bytes() const;

private:
    const QString m_folder;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<TimeshiftSegment> m_segments;
    qint64 m_bytes = 0; // of all segments and their index files
    bool m_ended = false;
};
