/*
 * Keeps the guide's focus as a row and a point in time, and turns these and the window's start
 * into cells, labels and texts for the view. A move of the focus changes the row or the time and
 * then runs focusMoved(), which finds the focused cell, remembers it with its channel's record and
 * emits the signals. Readers of that cell first ask focusIsCurrent() whether it still belongs to
 * the record in the row. Offsets and widths are fractions of the window's length.
 */
#include "widgets/guide/guide_state.h"

#include <QVariantMap>

namespace {
// How far around the focus a row is laid out when stepping through it.
constexpr qint64 stepReachSeconds = 7 * 24 * 3600;

QString clock(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("HH:mm"));
}
} // namespace

void GuideState::setChannels(ChannelList *channels)
{
    if (m_channels == channels)
        return;
    if (m_channels)
        disconnect(m_channels, nullptr, this, nullptr);
    m_channels = channels;
    if (m_channels) {
        // A refill may keep the focused channel's record (a refreshed guide
        // does, with new programmes) on another row: the focus follows it,
        // and the cell found before is not read in between.
        connect(m_channels, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
            // With m_focusedChannel empty, focusIsCurrent() answers no until focusMoved() has run
            // again.
            m_refilledFocus = std::move(m_focusedChannel);
            m_focusedChannel.reset();
        });
        connect(m_channels, &ChannelList::changed, this, [this] {
            // If the record is gone, the row number stays as far as the new list allows: row 9
            // becomes row 4 when 5 channels are left.
            m_row = rowWithin(rowOf(m_refilledFocus.lock().get()).value_or(m_row));
            m_refilledFocus.reset();
            focusMoved(true);
        });
    }
    emit channelsChanged();
    focusMoved(true);
}

const Channel *GuideState::channelAt(int row) const
{
    if (!m_channels || row < 0 || row >= m_channels->size())
        return nullptr;
    return m_channels->at(row).get();
}

void GuideState::open(int playingRow, const QDateTime &now)
{
    m_now = now;
    m_focusedTime = now;
    // With the same time at both ends this gives just the slot that holds it: at 20:17, with slots
    // of say 30 minutes, the window starts at 20:00.
    const QList<QDateTime> slot = GuideRows::slotStarts(now, now, defaultSlotMinutes);
    m_windowStart = slot.isEmpty() ? now : slot.first();
    m_row = channelAt(playingRow) ? playingRow : 0;
    focusMoved(true);
}

void GuideState::setNow(const QDateTime &now)
{
    m_now = now;
    emit windowChanged();
}

QList<GuideCell> GuideState::rowAround(int row, const QDateTime &time) const
{
    const Channel *channel = channelAt(row);
    if (!channel || !time.isValid())
        return {};
    return GuideRows::cellsOf(*channel, time.addSecs(-stepReachSeconds), time.addSecs(stepReachSeconds));
}

void GuideState::stepInRow(int step)
{
    const QList<GuideCell> cells = rowAround(m_row, m_focusedTime);
    const int at = GuideRows::cellAt(cells, m_focusedTime);
    const int to = at + step;
    if (at < 0 || to < 0 || to >= cells.size())
        return;
    // The focus rests on the part of the programme that is in view, or on
    // its start, which the window then moves to.
    const GuideCell &cell = cells.at(to);
    // A cell that only touches the window's edge is not in view.
    const bool inView = cell.start < windowEnd() && m_windowStart < cell.end;
    // With a window from 20:00, a step to a programme from 19:30 to 20:15 puts the focus at 20:00,
    // and the window need not move back.
    m_focusedTime = inView ? std::max(cell.start, m_windowStart) : cell.start;
    const QDateTime windowStart = m_windowStart;
    keepFocusVisible();
    focusMoved(m_windowStart != windowStart);
}

std::optional<int> GuideState::rowOf(const Channel *channel) const
{
    if (!channel || !m_channels)
        return std::nullopt;
    // Compares the records themselves, not their ids, so a channel whose record was replaced is
    // not found.
    for (qsizetype row = 0; row < m_channels->size(); ++row)
        if (m_channels->at(row).get() == channel)
            return int(row);
    return std::nullopt;
}

int GuideState::rowWithin(int row) const
{
    // std::clamp() needs an upper bound that is not below the lower one, which an empty list would
    // not give.
    if (!m_channels || m_channels->isEmpty())
        return 0;
    return std::clamp(row, 0, int(m_channels->size()) - 1);
}

void GuideState::moveToRow(int row)
{
    // The focused time is kept, so moving up and down stays at the same place on the time axis.
    m_row = rowWithin(row);
    focusMoved(false);
}

void GuideState::pageDown(int rows)
{
    if (m_channels)
        moveToRow(std::min(int(m_channels->size()) - 1, m_row + std::max(1, rows)));
}

void GuideState::focusAt(int row, double offset)
{
    const qint64 seconds = qint64(std::clamp(offset, 0.0, 1.0) * defaultWindowMinutes * 60);
    // The window's end is no longer part of it, so an offset of 1 means its last second.
    m_focusedTime = m_windowStart.addSecs(std::min(seconds, qint64(defaultWindowMinutes) * 60 - 1));
    moveToRow(row);
}

void GuideState::keepFocusVisible()
{
    const qint64 slot = qint64(defaultSlotMinutes) * 60;
    while (m_focusedTime < m_windowStart)
        m_windowStart = m_windowStart.addSecs(-slot);
    // Keeps the focus out of the last slot. In a window from 20:00 to 22:00 with slots of 30
    // minutes, say, a focus at 21:30 moves the start to 20:30.
    while (windowEnd().addSecs(-slot) <= m_focusedTime)
        m_windowStart = m_windowStart.addSecs(slot);
}

void GuideState::focusMoved(bool windowMoved)
{
    const QList<GuideCell> cells = rowAround(m_row, m_focusedTime);
    const int at = GuideRows::cellAt(cells, m_focusedTime);
    // The cell is stored before the signals go out, because their handlers read it through
    // shownCellsOf(). Without a cell, the default one counts as a gap.
    m_focused = at < 0 ? GuideCell{} : cells.at(at);
    m_focusedChannel = channelAt(m_row) ? m_channels->at(m_row) : ChannelPtr();
    if (windowMoved)
        emit windowChanged();
    emit focusChanged();
}

bool GuideState::focusIsCurrent() const
{
    const Channel *channel = channelAt(m_row);
    // The index is checked as well, in case the record's programmes have become fewer; a gap's -1
    // passes.
    return channel && m_focusedChannel.lock().get() == channel && m_focused.program < channel->programs.size();
}

GuideCell GuideState::focusedCell() const
{
    return focusIsCurrent() ? m_focused : GuideCell{};
}

// The pointer leads into the channel's own list and must not be kept beyond a change of it.
const ProgramEntry *GuideState::focusedProgram() const
{
    if (!focusIsCurrent() || m_focused.isGap())
        return nullptr;
    return &channelAt(m_row)->programs.at(m_focused.program);
}

QList<GuideShownCell> GuideState::shownCellsOf(int row) const
{
    QList<GuideShownCell> result;
    const Channel *channel = channelAt(row);
    if (!channel || !m_windowStart.isValid())
        return result;
    const double width = double(defaultWindowMinutes) * 60 * 1000;
    const bool focusedRow = row == m_row && focusIsCurrent();
    for (const GuideCell &cell : GuideRows::cellsOf(*channel, m_windowStart, windowEnd())) {
        // m_focused was laid out over a far longer stretch, so its ends can differ from those of
        // the cell in the window. All gaps share the index -1, and only the overlap in time tells
        // them apart.
        const bool focused = focusedRow && cell.program == m_focused.program && cell.start < m_focused.end
            && m_focused.start < cell.end;
        result.append({cell.isGap() ? QString() : channel->programs.at(cell.program).title,
                       m_windowStart.msecsTo(cell.start) / width, cell.start.msecsTo(cell.end) / width, cell.isGap(),
                       focused, cell.startsBefore, cell.endsAfter});
    }
    return result;
}

QVariantList GuideState::cellsOf(int row) const
{
    QVariantList result;
    for (const GuideShownCell &cell : shownCellsOf(row)) {
        result.append(QVariantMap{{QStringLiteral("title"), cell.title},
                                  {QStringLiteral("offset"), cell.offset},
                                  {QStringLiteral("width"), cell.span},
                                  {QStringLiteral("gap"), cell.gap},
                                  {QStringLiteral("focused"), cell.focused},
                                  {QStringLiteral("startsBefore"), cell.startsBefore},
                                  {QStringLiteral("endsAfter"), cell.endsAfter}});
    }
    return result;
}

QVariantList GuideState::timeSlots() const
{
    QVariantList result;
    if (!m_windowStart.isValid())
        return result;
    const double width = double(defaultWindowMinutes) * 60 * 1000;
    // The window's end is exclusive: one millisecond less keeps out a slot that starts exactly
    // there.
    for (const QDateTime &start : GuideRows::slotStarts(m_windowStart, windowEnd().addMSecs(-1), defaultSlotMinutes)) {
        // The first slot is the one that holds the window's start and may begin before it.
        if (start < m_windowStart)
            continue;
        result.append(QVariantMap{{QStringLiteral("label"), clock(start)},
                                  {QStringLiteral("offset"), m_windowStart.msecsTo(start) / width}});
    }
    return result;
}

double GuideState::nowOffset() const
{
    if (!m_now.isValid() || !m_windowStart.isValid())
        return -1;
    // Not limited to the window: a time before it gives a negative value, one after it a value
    // above 1.
    return m_windowStart.msecsTo(m_now) / (double(defaultWindowMinutes) * 60 * 1000);
}

QString GuideState::focusedTitle() const
{
    const ProgramEntry *program = focusedProgram();
    return program ? program->title : QStringLiteral("Keine Sendungsinformationen");
}

QString GuideState::focusedTimes() const
{
    const ProgramEntry *program = focusedProgram();
    // These are the programme's own times, not the part cut to the window.
    return program ? clock(program->start) + QStringLiteral("–") + clock(program->stop) : QString();
}

QString GuideState::focusedDescription() const
{
    const ProgramEntry *program = focusedProgram();
    return program ? program->descriptionText() : QString();
}
