/*
 * Decides which channel plays and hands it to the player together with the addresses around it.
 * start() picks the first channel to play; later switches, whether to a neighbour, a given channel
 * or back, end in switchChannel(), which updates the memory of the earlier channel, plays, stores
 * the ids and emits changed(). Positions are looked up in the list on each call, so the results
 * follow a reordered list.
 */
#include "widgets/controls/channel_navigation.h"

#include "platform/start_timeline.h"
#include "playback/channel_player.h"
#include "store/preference_store.h"
#include "store/user_settings.h"

#include <algorithm>

ChannelNavigation::ChannelNavigation(QObject *parent) : QObject(parent) {}

// Defined here because the header only forward-declares ChannelPlayer, and unique_ptr needs the
// full type to delete it.
ChannelNavigation::~ChannelNavigation() = default;

void ChannelNavigation::start(ChannelList &channels, PreferenceStore &store, MediaPlayer &player,
                              ChannelPlayback playback)
{
    if (m_channels)
        return;
    m_channels = &channels;
    m_store = &store;
    m_channelPlayer = std::make_unique<ChannelPlayer>(player, std::move(playback));
    // Connected before the return for an empty list, so a list filled later still reaches the
    // views and the player.
    connect(&channels, &ChannelList::changed, this, &ChannelNavigation::changed);
    // A changed list has other neighbours, and may have mended the
    // addresses whose servers refused them.
    connect(&channels, &ChannelList::changed, this, [this] { m_channelPlayer->channelsChanged(neighbourAddresses()); });
    if (channels.isEmpty())
        return;

    m_current = channels.at(0);
    // The demo set's ids are not the user's channels.
    if (!channels.isDemo())
        m_beforeId = UserSettings(store).previousChannel();
    if (const std::optional<qint64> lastId = UserSettings(store).lastChannel()) {
        const Channels &items = channels.items();
        const auto match = std::find_if(items.begin(), items.end(),
                                        [&](const ChannelPtr &c) { return c->id == *lastId; });
        if (match != items.end())
            m_current = *match;
    }
    StartTimeline::mark("first channel chosen");
    m_channelPlayer->play(*m_current, neighbourAddresses());
    emit changed();
}

int ChannelNavigation::currentNumber() const
{
    if (!m_current || !m_channels)
        return 0;
    // indexOf() gives -1 for a record outside the list, which makes 0; index 4 makes number 5.
    return int(m_channels->indexOf(m_current) + 1);
}

QString ChannelNavigation::currentName() const
{
    return m_current ? m_current->name : QString();
}

QString ChannelNavigation::previousChannelName() const
{
    const ChannelPtr channel = getPreviousChannel();
    return channel ? channel->name : QString();
}

QString ChannelNavigation::nextChannelName() const
{
    const ChannelPtr channel = getNextChannel();
    return channel ? channel->name : QString();
}

ChannelPtr ChannelNavigation::getNextChannel() const
{
    if (!m_channels || m_channels->isEmpty())
        return nullptr;
    const ChannelList &channels = *m_channels;
    const qsizetype i = channels.indexOf(m_current);
    // With five channels, index 4 wraps to 0. A missing current channel has index -1, passes the
    // same test and lands on 0 without a case of its own.
    return i < channels.size() - 1 ? channels.at(i + 1) : channels.at(0);
}

ChannelPtr ChannelNavigation::getPreviousChannel() const
{
    if (!m_channels || m_channels->isEmpty())
        return nullptr;
    const ChannelList &channels = *m_channels;
    const qsizetype i = channels.indexOf(m_current);
    // Index 0 and the -1 of a missing channel both take the last one.
    return i > 0 ? channels.at(i - 1) : channels.at(channels.size() - 1);
}

ChannelPtr ChannelNavigation::channelBefore() const
{
    if (!m_channels)
        return nullptr;
    ChannelPtr before;
    if (m_before && m_channels->indexOf(m_before) >= 0) {
        before = m_before;
    } else if (m_beforeId && !m_channels->isDemo()) { // the demo set's ids are not the user's channels
        const Channels &items = m_channels->items();
        const auto match = std::find_if(items.begin(), items.end(),
                                        [&](const ChannelPtr &c) { return c->id == *m_beforeId; });
        if (match != items.end())
            before = *match;
    }
    // The id lookup can find the playing channel itself, for example when both stored ids are
    // equal; null keeps switchBack() from reopening it.
    return before == m_current ? nullptr : before;
}

void ChannelNavigation::switchChannel(const ChannelPtr &channel)
{
    if (!channel)
        return;
    // Worked out before m_current is overwritten, since the storing step below needs it too. A
    // first channel and a reopened one do not count, so reopening keeps the way back.
    const bool another = channel != m_current && m_current;
    if (another) {
        // Going back runs through here as well, so with B playing after A, repeated switchBack()
        // calls alternate between the two.
        m_before = m_current;
        m_beforeId = m_current->id;
    }
    // Set before play(), because neighbourAddresses() counts from m_current.
    m_current = channel;
    if (m_channelPlayer)
        m_channelPlayer->play(*channel, neighbourAddresses());
    // The demo set is not the user's: what is done with it is not kept.
    if (m_store && m_channels && !m_channels->isDemo()) {
        UserSettings settings(*m_store);
        settings.setLastChannel(channel->id);
        if (another && settings.previousChannel() != m_beforeId)
            settings.setPreviousChannel(*m_beforeId);
    }
    emit changed();
}

void ChannelNavigation::switchBack()
{
    switchChannel(channelBefore());
}

NeighbourGuard *ChannelNavigation::neighbourGuard() const
{
    return m_channelPlayer ? m_channelPlayer->neighbourGuard() : nullptr;
}

QList<StreamAddress> ChannelNavigation::neighbourAddresses() const
{
    QList<StreamAddress> addresses;
    if (!m_channelPlayer || !m_channels || m_channels->isEmpty() || !m_current)
        return addresses;
    const ChannelList &channels = *m_channels;
    const qsizetype count = channels.size();
    // With five channels, here at 0 and two prepared neighbours, the loop visits the indexes 1, 4,
    // 2, 3. Adding count keeps the backward index from going negative, and a list of one gives
    // nothing. A url that yields no StreamAddress is left out, so fewer may return.
    const qsizetype here = std::max<qsizetype>(0, channels.indexOf(m_current));
    // Nearest first, the next before the previous: Up is pressed more often.
    for (qsizetype step = 1; step <= m_channelPlayer->preparedNeighbours() && step < count; ++step)
        for (const qsizetype i : {(here + step) % count, (here - step % count + count) % count})
            if (const std::optional<StreamAddress> address = StreamAddress::from(channels.at(i)->url))
                addresses.append(*address);
    return addresses;
}

void ChannelNavigation::nextChannel()
{
    switchChannel(getNextChannel());
}

void ChannelNavigation::previousChannel()
{
    switchChannel(getPreviousChannel());
}
