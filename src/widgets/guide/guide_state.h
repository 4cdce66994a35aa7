#pragma once

#include "model/channel_list.h"
#include "widgets/guide/guide_rows.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

// One cell as the view draws it: where it lies in the window (0..1 of its
// width) and what it shows.
struct GuideShownCell {
    QString title; // empty for a gap
    double offset = 0;
    double span = 0;
    bool gap = false;
    bool focused = false;
    bool startsBefore = false;
    bool endsAfter = false;

    bool operator==(const GuideShownCell &) const = default;
};

// What the programme guide view shows and where its focus is: a window of
// time over all channels (rows in list order), the focused programme of one
// row, and the current time. The focus keeps a moment in time, so Up and
// Down land on what runs then on the other channel; the window follows the
// focus in whole slots. The view asks for the cells of the rows it shows,
// and only those. A move of the focus within the window concerns two rows
// only, so it is announced apart from a move of the window, which concerns
// every row.
class GuideState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChannelList *channels READ channels WRITE setChannels NOTIFY channelsChanged REQUIRED)
    Q_PROPERTY(int windowMinutes READ windowMinutes CONSTANT)
    Q_PROPERTY(int slotMinutes READ slotMinutes CONSTANT)
    Q_PROPERTY(int focusedRow READ focusedRow NOTIFY focusChanged)
    // The time slots in the window: {label, offset} (offset 0..1 of the width).
    Q_PROPERTY(QVariantList timeSlots READ timeSlots NOTIFY windowChanged)
    // Where the current time is in the window (0..1; outside: not shown).
    Q_PROPERTY(double nowOffset READ nowOffset NOTIFY windowChanged)
    Q_PROPERTY(QString focusedTitle READ focusedTitle NOTIFY focusChanged)
    Q_PROPERTY(QString focusedTimes READ focusedTimes NOTIFY focusChanged)
    // As the guide gives it, to be shown as plain text; empty for a gap.
    Q_PROPERTY(QString focusedDescription READ focusedDescription NOTIFY focusChanged)
    Q_MOC_INCLUDE("model/channel_list.h")

public:
    static constexpr int defaultWindowMinutes = 150;
    static constexpr int defaultSlotMinutes = 30;

    using QObject::QObject;

    ChannelList *channels() const { return m_channels; }
    void setChannels(ChannelList *channels);
    int windowMinutes() const { return defaultWindowMinutes; }
    int slotMinutes() const { return defaultSlotMinutes; }
    int focusedRow() const { return m_row; }
    QVariantList timeSlots() const;
    double nowOffset() const;
    QString focusedTitle() const;
    QString focusedTimes() const;
    QString focusedDescription() const;

    QDateTime windowStart() const { return m_windowStart; }
    QDateTime windowEnd() const { return m_windowStart.addSecs(qint64(defaultWindowMinutes) * 60); }
    QDateTime focusedTime() const { return m_focusedTime; }
    // The focused cell, laid out around the focused time (a gap when nothing
    // runs, and while a change of the channel list is not yet announced).
    GuideCell focusedCell() const;

    // Opens at `now` on the row `playingRow` (0-based; -1: the first).
    Q_INVOKABLE void open(int playingRow, const QDateTime &now);
    Q_INVOKABLE void setNow(const QDateTime &now);
    // The cells of `row` in the window: {title, offset, width (0..1), gap,
    // focused, startsBefore, endsAfter}.
    Q_INVOKABLE QVariantList cellsOf(int row) const;
    QList<GuideShownCell> shownCellsOf(int row) const;

    Q_INVOKABLE void moveLeft() { stepInRow(-1); }
    Q_INVOKABLE void moveRight() { stepInRow(1); }
    Q_INVOKABLE void moveUp() { moveToRow(m_row - 1); }
    Q_INVOKABLE void moveDown() { moveToRow(m_row + 1); }
    // A screen of `rows` channels up or down, stopping at the ends.
    Q_INVOKABLE void pageUp(int rows) { moveToRow(std::max(0, m_row - std::max(1, rows))); }
    Q_INVOKABLE void pageDown(int rows);
    // A click: the cell of `row` at `offset` (0..1) of the window.
    Q_INVOKABLE void focusAt(int row, double offset);
    // The focus on `row` at the same time (after the shown rows changed).
    Q_INVOKABLE void focusRow(int row) { moveToRow(row); }

signals:
    void channelsChanged();
    // The window moved, the channels changed or the current time did: every
    // row's cells may differ.
    void windowChanged();
    // The focused row or programme changed.
    void focusChanged();

private:
    const Channel *channelAt(int row) const;
    // `row` moved onto the list (0 without channels).
    int rowWithin(int row) const;
    // The row of this very record; none when it is not in the list.
    std::optional<int> rowOf(const Channel *channel) const;
    // The cells of the focused row around the focused time, wide enough to
    // step beyond the window.
    QList<GuideCell> rowAround(int row, const QDateTime &time) const;
    void stepInRow(int step);
    void moveToRow(int row);
    // Moves the window in whole slots until the focused time is inside.
    void keepFocusVisible();
    // Finds the focused cell again and announces the change.
    void focusMoved(bool windowMoved);
    // The focused cell's programme; null for a gap, and when the channel
    // list changed since the cell was found: the list tells its views of a
    // refill or a move before it tells this state, and the focused row may
    // then hold another channel, with fewer programmes.
    const ProgramEntry *focusedProgram() const;
    // Whether the focused cell was found on the channel now in its row.
    bool focusIsCurrent() const;

    QPointer<ChannelList> m_channels;
    QDateTime m_now;
    QDateTime m_windowStart;
    QDateTime m_focusedTime;
    int m_row = 0;
    // The panel and the focused row ask for the focused cell with every
    // change: it is found once per change, on this channel.
    GuideCell m_focused;
    std::weak_ptr<const Channel> m_focusedChannel;
    // The focused channel while the list is refilled.
    std::weak_ptr<const Channel> m_refilledFocus;
};
