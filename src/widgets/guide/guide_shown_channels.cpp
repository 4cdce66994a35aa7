/*
 * Builds the guide's rows in one walk over the source, keeping the records that pass the
 * favourites filter along with their positions counted from 1. A new source, a change of its
 * contents or a switch of the filter leads to rebuild(), which makes the whole list anew; a new
 * store does so only while the filter is on. The favourites are read from the store in each
 * rebuild that filters and are not kept in between.
 */
#include "widgets/guide/guide_shown_channels.h"

#include "store/preference_store.h"
#include "store/user_settings.h"

void GuideShownChannels::setSource(ChannelList *source)
{
    if (m_source == source)
        return;
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (m_source)
        connect(m_source, &ChannelList::changed, this, &GuideShownChannels::rebuild);
    emit sourceChanged();
    rebuild();
}

void GuideShownChannels::setPreferences(PreferenceStore *store)
{
    if (m_store == store)
        return;
    m_store = store;
    emit preferencesChanged();
    if (m_favouritesOnly)
        rebuild();
}

void GuideShownChannels::setFavouritesOnly(bool only)
{
    if (m_favouritesOnly == only)
        return;
    m_favouritesOnly = only;
    emit favouritesOnlyChanged();
    rebuild();
}

// The demo set's ids are not the user's channels: it has no favourites.
QSet<qint64> GuideShownChannels::favourites() const
{
    // With the filter on, an empty set lets no channel through, so the guide then has no rows.
    if (!m_store || !m_source || m_source->isDemo())
        return {};
    // No stored value counts as no favourites.
    const QList<qint64> ids = UserSettings(*m_store).favouriteChannels().value_or(QList<qint64>{});
    return QSet<qint64>(ids.cbegin(), ids.cend());
}

bool GuideShownChannels::passesFavouritesFilter(const Channel &channel, const QSet<qint64> &favourites) const
{
    return !m_favouritesOnly || favourites.contains(channel.id);
}

void GuideShownChannels::rebuild()
{
    Channels shown;
    QList<int> numbers;
    if (m_source) {
        // Read once before the loop, so the settings are not read again for each channel, and not
        // at all with the filter off.
        const QSet<qint64> marked = m_favouritesOnly ? favourites() : QSet<qint64>{};
        const Channels &all = m_source->items();
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (passesFavouritesFilter(*all.at(i), marked)) {
                shown.append(all.at(i));
                // The number is the place in the source, not in the rows: of three channels with
                // the second and third marked, rows 0 and 1 get the numbers 2 and 3.
                numbers.append(int(i + 1));
            }
        }
    }
    // Set just before the reset, which nothing reads rows during.
    m_numbers = std::move(numbers);
    replaceAll(std::move(shown), m_source && m_source->isDemo() ? Origin::Demo : Origin::Guide);
}

int GuideShownChannels::numberAt(int row) const
{
    return row >= 0 && row < m_numbers.size() ? m_numbers.at(row) : 0;
}

int GuideShownChannels::rowOfNumber(int number) const
{
    return number > 0 ? int(m_numbers.indexOf(number)) : -1;
}

int GuideShownChannels::rowAfterSwitch(int focusedNumber, int playingNumber) const
{
    if (const int row = rowOfNumber(focusedNumber); row >= 0)
        return row;
    // A playing channel that is not shown gives -1, which becomes row 0; that is also the answer
    // when there are no rows.
    return std::max(0, rowOfNumber(playingNumber));
}

QVariant GuideShownChannels::data(const QModelIndex &index, int role) const
{
    if (role == NumberRole) {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        return numberAt(index.row());
    }
    return ChannelList::data(index, role);
}

QHash<int, QByteArray> GuideShownChannels::roleNames() const
{
    QHash<int, QByteArray> names = ChannelList::roleNames();
    names.insert(NumberRole, "number");
    return names;
}
