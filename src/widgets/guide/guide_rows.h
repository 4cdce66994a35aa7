#pragma once

#include "model/channel.h"

#include <QDateTime>
#include <QList>

// One stretch of a channel's row in the programme guide, inside the time
// window shown: a programme, or a gap the guide says nothing about.
struct GuideCell {
    int program = -1; // index into the channel's programs; -1: a gap
    QDateTime start;  // the part inside the window
    QDateTime end;
    bool startsBefore = false; // the programme began before the window
    bool endsAfter = false;    // and goes on after it

    bool isGap() const { return program < 0; }
    bool operator==(const GuideCell &) const = default;
};

// Lays a channel's schedule out on the guide's time axis. A programme runs
// from its start to its stop, but no further than the start of the next
// one: the guide's later entry wins where two overlap, and one that ends
// up with no time left (a duplicate start, a stop before the start) is not
// shown. What no programme covers is a gap, so a row always covers the
// whole window. Times are compared as instants, so a row across a change to
// or from daylight-saving time is as long as the time that really passes.
class GuideRows {
public:
    // The cells of `channel` from `from` to `to`, in time order. Its
    // programmes are in order of their start, as the guide's parser leaves them.
    static QList<GuideCell> cellsOf(const Channel &channel, const QDateTime &from, const QDateTime &to);
    // The cell of `cells` that holds `time`: the last one when it is at or
    // past the end, the first when it is before the start; -1 without cells.
    static int cellAt(const QList<GuideCell> &cells, const QDateTime &time);
    // The starts of the time slots of `minutes` from the slot that holds
    // `from` to the one that holds `to`, on the local clock: slots start at
    // whole multiples of `minutes` after local midnight, so the labels read
    // 20:00, 20:30, ... on a day with a clock change too.
    static QList<QDateTime> slotStarts(const QDateTime &from, const QDateTime &to, int minutes);
};
