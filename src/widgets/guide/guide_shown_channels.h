#pragma once

#include "widgets/guide/numbered_channels.h"
#include "store/preference_store.h"

#include <QPointer>
#include <QSet>
#include <QtQml/qqmlregistration.h>

// The channels that the programme guide shows as its rows: the whole
// channel list, or only the user's favourites, in the list's order either
// way, and kept in step with the list. The rows are the list's own records;
// each also has its channel's number in the whole list (role "number").
class GuideShownChannels : public NumberedChannels {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChannelList *source READ source WRITE setSource NOTIFY sourceChanged)
    // Where the favourites are stored; without it there are none.
    Q_PROPERTY(PreferenceStore *preferences READ preferences WRITE setPreferences NOTIFY preferencesChanged)
    Q_PROPERTY(bool favouritesOnly READ favouritesOnly WRITE setFavouritesOnly NOTIFY favouritesOnlyChanged)

public:
    using NumberedChannels::NumberedChannels;

    ChannelList *source() const { return m_source; }
    void setSource(ChannelList *source);
    PreferenceStore *preferences() const { return m_store; }
    void setPreferences(PreferenceStore *store);
    bool favouritesOnly() const { return m_favouritesOnly; }
    void setFavouritesOnly(bool only);

    // Where the focus goes once the other set is shown: the channel focused
    // before, else the playing one, else the first row.
    Q_INVOKABLE int rowAfterSwitch(int focusedNumber, int playingNumber) const;

signals:
    void sourceChanged();
    void preferencesChanged();
    void favouritesOnlyChanged();

private:
    void rebuild();
    // The favourites filter: with it on, a channel is shown when its id is
    // one of `favourites`.
    bool passesFavouritesFilter(const Channel &channel, const QSet<qint64> &favourites) const;
    QSet<qint64> favourites() const;

    QPointer<ChannelList> m_source;
    QPointer<PreferenceStore> m_store;
    bool m_favouritesOnly = false;
};
