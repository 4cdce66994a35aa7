/*
 * Turns a reorder gesture into a change of the channel list, its stored order and the rows shown.
 * Both editors' onReorder() only work out a target position; moveAndStore() checks it, moves the
 * channel, saves the order and rebuilds the rows. Rows are plain copies of the list's state, made
 * when a list is set and after each accepted move.
 */
#include "channel_order_state.h"

#include "platform/log.h"
#include "widgets/settings/channel_order.h"

#include <QVariantMap>

#include <algorithm>

void ChannelRowsState::setChannels(ChannelList *channels)
{
    if (channels == m_channels)
        return;
    m_channels = channels;
    m_widgets = channels ? createWidgets(*channels) : QVariantList();
    emit channelsChanged();
    emit widgetsChanged();
}

void ChannelRowsState::setPreferences(PreferenceStore *preferences)
{
    if (preferences == m_preferences)
        return;
    m_preferences = preferences;
    emit preferencesChanged();
}

QVariantList ChannelRowsState::createWidgets(const ChannelList &channels)
{
    QVariantList rows;
    for (qsizetype i = 0; i < channels.size(); ++i) {
        rows.append(QVariantMap{
            {QStringLiteral("key"), QString::number(i)},
            {QStringLiteral("name"), channels.at(i)->name},
            {QStringLiteral("color"), QString::fromLatin1(i % 2 == 0 ? evenRowColor : oddRowColor)},
        });
    }
    return rows;
}

void ChannelRowsState::moveAndStore(int from, int to)
{
    if (!m_channels || !m_preferences)
        return;
    ChannelList &channels = *m_channels;
    // A row left over from a list that has changed since cannot be moved.
    if (from < 0 || from >= channels.size() || to < 0 || to >= channels.size()) {
        Log::debugLine(QStringLiteral("Channel order: no move from %1 to %2 in a list of %3.")
                           .arg(from).arg(to).arg(channels.size()));
        return;
    }
    channels.move(from, to);
    // The demo set's order is not the user's.
    if (!channels.isDemo())
        ChannelOrder::saveChannelOrder(*m_preferences, channels.items());
    // Key and colour follow the position, so a move changes more rows than the one moved and the
    // whole set is rebuilt.
    m_widgets = createWidgets(channels);
    emit widgetsChanged();
}

void MovableListWidgetState::onReorder(int index, int step)
{
    // For an empty list this is -1, which makes the target -1 too, and moveAndStore() refuses it.
    const int last = channelCount() - 1;
    moveAndStore(index, std::min(std::max(index + step, 0), last));
}

void ReorderableListWidgetState::onReorder(int from, int drop)
{
    // Once taken out, the dragged row no longer counts above the drop gap.
    if (from < drop)
        --drop;
    moveAndStore(from, drop);
}
