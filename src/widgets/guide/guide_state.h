#pragma once

#include "model/channel_list.h"
#include "widgets/guide/guide_rows.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// What the programme guide view shows and where its focus is: a window of
// time over all channels (rows in list order), the focused programme of one
// row, and the current time. The focus keeps a moment in time, so Up and
// Down land on what runs then on the other channel; the window follows the
// focus in whole slots. The view asks for the cells of the rows it shows,
// and only those.
class GuideState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChannelList *channels READ channels WRITE setChannels NOTIFY changed REQUIRED)
    Q_PROPERTY(int windowMinutes READ windowMinutes CONSTANT)
    Q_PROPERTY(int slotMinutes READ slotMinutes CONSTANT)
    Q_PROPERTY(int focusedRow READ focusedRow NOTIFY changed)
    // Bumped with every change the cells may show.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    // The time slots in the window: {label, offset} (offset 0..1 of the width).
    Q_PROPERTY(QVariantList timeSlots READ timeSlots NOTIFY changed)
    // Where the current time is in the window (0..1; outside: not shown).
    Q_PROPERTY(double nowOffset READ nowOffset NOTIFY changed)
    Q_PROPERTY(QString focusedTitle READ focusedTitle NOTIFY changed)
    Q_PROPERTY(QString focusedTimes READ focusedTimes NOTIFY changed)
    // As the guide gives it, to be shown as plain text; empty for a gap.
    Q_PROPERTY(QString focusedDescription READ focusedDescription NOTIFY changed)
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
    int revision() const { return m_revision; }
    QVariantList timeSlots() const;
    double nowOffset() const;
    QString focusedTitle() const;
    QString focusedTimes() const;
    QString focusedDescription() const;

    QDateTime windowStart() const { return m_windowStart; }
    QDateTime windowEnd() const { return m_windowStart.addSecs(qint64(defaultWindowMinutes) * 60); }
    QDateTime focusedTime() const { return m_focusedTime; }
    // The focused cell, laid out over the window (a gap when nothing runs).
    GuideCell focusedCell() const;

    // Opens at `now` on the row `playingRow` (0-based; -1: the first).
    Q_INVOKABLE void open(int playingRow, const QDateTime &now);
    Q_INVOKABLE void setNow(const QDateTime &now);
    // The cells of `row` in the window: {title, offset, width (0..1), gap,
    // focused, startsBefore, endsAfter}.
    Q_INVOKABLE QVariantList cellsOf(int row) const;

    Q_INVOKABLE void moveLeft() { stepInRow(-1); }
    Q_INVOKABLE void moveRight() { stepInRow(1); }
    Q_INVOKABLE void moveUp() { moveToRow(m_row - 1); }
    Q_INVOKABLE void moveDown() { moveToRow(m_row + 1); }
    // A screen of `rows` channels up or down, stopping at the ends.
    Q_INVOKABLE void pageUp(int rows) { moveToRow(std::max(0, m_row - std::max(1, rows))); }
    Q_INVOKABLE void pageDown(int rows);
    // A click: the cell of `row` at `offset` (0..1) of the window.
    Q_INVOKABLE void focusAt(int row, double offset);

signals:
    void changed();

private:
    const Channel *channelAt(int row) const;
    // The cells of the focused row around the focused time, wide enough to
    // step beyond the window.
    QList<GuideCell> rowAround(int row, const QDateTime &time) const;
    void stepInRow(int step);
    void moveToRow(int row);
    // Moves the window in whole slots until the focused time is inside.
    void keepFocusVisible();
    void update();

    QPointer<ChannelList> m_channels;
    QDateTime m_now;
    QDateTime m_windowStart;
    QDateTime m_focusedTime;
    int m_row = 0;
    int m_revision = 0;
};
