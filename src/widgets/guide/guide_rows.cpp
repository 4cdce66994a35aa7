#include "widgets/guide/guide_rows.h"

#include <algorithm>

QList<GuideCell> GuideRows::cellsOf(const Channel &channel, const QDateTime &from, const QDateTime &to)
{
    QList<GuideCell> cells;
    if (!(from < to))
        return cells;
    QDateTime covered = from; // the row is laid out up to here
    const auto gapUntil = [&](const QDateTime &until) {
        if (covered < until)
            cells.append({-1, covered, until, false, false});
    };
    const QList<ProgramEntry> &programs = channel.programs;
    // The programmes are in order of their start and each ends at the latest
    // where the next one starts: of those that start before the window only
    // the last can reach into it, and none after one that starts at its end.
    // A channel has a fortnight of them, and local times are slow to compare.
    const auto firstInWindow = std::partition_point(programs.cbegin(), programs.cend(),
                                                    [&](const ProgramEntry &program) { return program.start < from; });
    for (int i = std::max(0, int(firstInWindow - programs.cbegin()) - 1); i < programs.size(); ++i) {
        const ProgramEntry &program = programs.at(i);
        if (!(program.start < to))
            break;
        QDateTime end = program.stop;
        if (i + 1 < programs.size() && programs.at(i + 1).start < end)
            end = programs.at(i + 1).start;
        // Nothing left of it, or not inside the window.
        if (!(program.start < end) || !(from < end))
            continue;
        // A schedule out of order cannot overlap what is laid out already.
        const QDateTime start = std::max(program.start, covered);
        if (!(start < end))
            continue;
        gapUntil(start);
        const QDateTime shownEnd = std::min(end, to);
        cells.append({i, start, shownEnd, program.start < from, to < end});
        covered = shownEnd;
        if (!(covered < to))
            break;
    }
    gapUntil(to);
    return cells;
}

int GuideRows::cellAt(const QList<GuideCell> &cells, const QDateTime &time)
{
    if (cells.isEmpty())
        return -1;
    const auto after = std::upper_bound(cells.cbegin(), cells.cend(), time,
                                        [](const QDateTime &t, const GuideCell &cell) { return t < cell.start; });
    return std::max(0, int(after - cells.cbegin()) - 1);
}

QList<QDateTime> GuideRows::slotStarts(const QDateTime &from, const QDateTime &to, int minutes)
{
    QList<QDateTime> starts;
    if (minutes <= 0 || !(from <= to))
        return starts;
    const QDateTime local = from.toLocalTime();
    const int minuteOfDay = local.time().hour() * 60 + local.time().minute();
    QDateTime slot(local.date(), QTime(0, 0).addSecs((minuteOfDay / minutes) * minutes * 60), Qt::LocalTime);
    // A slot start that the clock skips (the hour lost in spring) becomes
    // the moment after the skip; one that comes twice (autumn) is kept once.
    while (slot <= to) {
        if (starts.isEmpty() || starts.last() < slot)
            starts.append(slot);
        const QDateTime localSlot = slot.toLocalTime();
        const int next = localSlot.time().hour() * 60 + localSlot.time().minute() + minutes;
        slot = QDateTime(localSlot.date().addDays(next / (24 * 60)), QTime(0, 0).addSecs((next % (24 * 60)) * 60),
                         Qt::LocalTime);
    }
    return starts;
}
