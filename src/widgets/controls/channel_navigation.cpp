#include "widgets/controls/channel_navigation.h"

#include "media/media_player.h"
#include "model/stream_address.h"
#include "platform/log.h"
#include "store/preference_store.h"
#include "store/user_settings.h"

#include <algorithm>

void ChannelNavigation::start(ChannelList &channels, PreferenceStore &store, MediaPlayer &player)
{
    if (m_channels)
        return;
    m_channels = &channels;
    m_store = &store;
    m_player = &player;
    connect(&channels, &ChannelList::changed, this, &ChannelNavigation::changed);
    if (channels.isEmpty())
        return;

    m_current = channels.at(0);
    if (const std::optional<qint64> lastId = UserSettings(store).lastChannel()) {
        const Channels &items = channels.items();
        const auto match = std::find_if(items.begin(), items.end(),
                                        [&](const ChannelPtr &c) { return c->id == *lastId; });
        if (match != items.end())
            m_current = *match;
    }
    play(*m_current);
    emit changed();
}

int ChannelNavigation::currentNumber() const
{
    if (!m_current || !m_channels)
        return 0;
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
    return i < channels.size() - 1 ? channels.at(i + 1) : channels.at(0);
}

ChannelPtr ChannelNavigation::getPreviousChannel() const
{
    if (!m_channels || m_channels->isEmpty())
        return nullptr;
    const ChannelList &channels = *m_channels;
    const qsizetype i = channels.indexOf(m_current);
    return i > 0 ? channels.at(i - 1) : channels.at(channels.size() - 1);
}

void ChannelNavigation::switchChannel(const ChannelPtr &channel)
{
    if (!channel)
        return;
    m_current = channel;
    play(*channel);
    // The demo set is not the user's: what is done with it is not kept.
    if (m_store && m_channels && !m_channels->isDemo())
        UserSettings(*m_store).setLastChannel(channel->id);
    emit changed();
}

// A channel whose address the engine must not open stays in the list and
// plays nothing: the previous picture goes and the screen stays black.
void ChannelNavigation::play(const Channel &channel)
{
    if (!m_player)
        return;
    const StreamAddress address = StreamAddress::check(channel.url);
    if (address.accepted()) {
        m_player->open(address.address());
        return;
    }
    Log::record(QStringLiteral("Channel \"%1\" not played: its stream address scheme \"%2\" is not allowed (allowed: %3)")
                    .arg(channel.name, address.scheme().isEmpty() ? QStringLiteral("(none)") : address.scheme(), StreamAddress::allowedSchemes.join(QStringLiteral(", "))));
    m_player->stop();
}

void ChannelNavigation::nextChannel()
{
    switchChannel(getNextChannel());
}

void ChannelNavigation::previousChannel()
{
    switchChannel(getPreviousChannel());
}
