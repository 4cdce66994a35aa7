#include "widgets/controls/channel_navigation.h"

#include "globals/app.h"
#include "media/media_player.h"
#include "store/preference_store.h"

#include <algorithm>

namespace {
const QString lastChannelKey = QStringLiteral("last_channel");
} // namespace

void ChannelNavigation::start(MediaPlayer *player)
{
    m_player = player;
    ChannelList &channels = App::channels();
    connect(&channels, &ChannelList::changed, this, &ChannelNavigation::changed);
    if (channels.isEmpty())
        return;

    m_current = channels.at(0);
    if (const std::optional<qint64> lastId = App::preferences().getInt(lastChannelKey)) {
        const Channels &items = channels.items();
        const auto match = std::find_if(items.begin(), items.end(),
                                        [&](const ChannelPtr &c) { return c->id == *lastId; });
        if (match != items.end())
            m_current = *match;
    }
    if (m_player)
        m_player->open(m_current->url);
    emit changed();
}

int ChannelNavigation::currentNumber() const
{
    if (!m_current)
        return 0;
    return int(App::channels().indexOf(m_current) + 1);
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
    const ChannelList &channels = App::channels();
    if (channels.isEmpty())
        return nullptr;
    const qsizetype i = channels.indexOf(m_current);
    return i < channels.size() - 1 ? channels.at(i + 1) : channels.at(0);
}

ChannelPtr ChannelNavigation::getPreviousChannel() const
{
    const ChannelList &channels = App::channels();
    if (channels.isEmpty())
        return nullptr;
    const qsizetype i = channels.indexOf(m_current);
    return i > 0 ? channels.at(i - 1) : channels.at(channels.size() - 1);
}

void ChannelNavigation::switchChannel(const ChannelPtr &channel)
{
    if (!channel)
        return;
    m_current = channel;
    if (m_player)
        m_player->open(channel->url);
    App::preferences().setInt(lastChannelKey, channel->id);
    emit changed();
}

void ChannelNavigation::nextChannel()
{
    switchChannel(getNextChannel());
}

void ChannelNavigation::previousChannel()
{
    switchChannel(getPreviousChannel());
}
