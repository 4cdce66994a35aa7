/*
 * Answers favourite questions from the stored id list and writes the changed list back on a
 * toggle. Both go through canMark(), so they need start() first. Nothing is cached but the current
 * channel, so changes of the store or channel list are passed on as changed().
 */
#include "widgets/controls/favourite_marks.h"

#include "model/channel_list.h"
#include "store/preference_store.h"
#include "store/user_settings.h"

void FavouriteMarks::start(ChannelList &channels, PreferenceStore &store)
{
    // A repeated start would connect the signals again and double each changed().
    if (m_channels)
        return;
    m_channels = &channels;
    m_store = &store;
    connect(&store, &PreferenceStore::changed, this, &FavouriteMarks::changed);
    connect(&channels, &ChannelList::changed, this, &FavouriteMarks::changed);
    emit changed();
}

void FavouriteMarks::setCurrent(const ChannelPtr &channel)
{
    if (channel == m_current)
        return;
    m_current = channel;
    emit changed();
}

bool FavouriteMarks::canMark() const
{
    return m_store && m_channels && !m_channels->isDemo();
}

QList<qint64> FavouriteMarks::stored() const
{
    return canMark() ? UserSettings(*m_store).favouriteChannels().value_or(QList<qint64>{}) : QList<qint64>{};
}

bool FavouriteMarks::isFavourite(qint64 id) const
{
    return stored().contains(id);
}

bool FavouriteMarks::isCurrentFavourite() const
{
    return m_current && isFavourite(m_current->id);
}

FavouriteMarks::Outcome FavouriteMarks::toggleCurrent()
{
    if (!canMark() || !m_current)
        return Outcome::Refused;
    QList<qint64> ids = stored();
    // Removes duplicates too: with current id 7, {7, 3, 7} becomes {3}, while {3} becomes {3, 7}.
    const bool marked = ids.removeAll(m_current->id) > 0;
    if (!marked)
        ids.append(m_current->id);
    // The store's change signal announces it.
    UserSettings(*m_store).setFavouriteChannels(ids);
    return marked ? Outcome::Removed : Outcome::Added;
}
