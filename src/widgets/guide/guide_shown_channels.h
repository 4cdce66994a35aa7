#pragma once

#include "model/channel_list.h"
#include "store/preference_store.h"

#include <QPointer>
#include <QSet>
#include <QtQml/qqmlregistration.h>

// The channels that the programme guide shows as its rows: the whole
// channel list, or only the user's favourites, in the list's order either
// way, and kept in step with the list. The rows are the list's own records;
// each also has its channel's number in the whole list (role "number").
class GuideShownChannels : public ChannelList {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChannelList *source READ source WRITE setSource NOTIFY sourceChanged)
    // Where the favourites are stored; without it there are none.
    Q_PROPERTY(PreferenceStore *preferences READ preferences WRITE setPreferences NOTIFY preferencesChanged)
    Q_PROPERTY(bool favouritesOnly READ favouritesOnly WRITE setFavouritesOnly NOTIFY favouritesOnlyChanged)

public:
    enum Role { NumberRole = UrlRole + 1 };

    using ChannelList::ChannelList;

    ChannelList *source() const { return m_source; }
    void setSource(ChannelList *source);
    PreferenceStore *preferences() const { return m_store; }
    void setPreferences(PreferenceStore *store);
    bool favouritesOnly() const { return m_favouritesOnly; }
    void setFavouritesOnly(bool only);

    // The number in the whole list of the channel in `row`; 0 for no row.
    Q_INVOKABLE int numberAt(int row) const;
    // The row that shows the channel numbered `number`; -1 when none does.
    Q_INVOKABLE int rowOfNumber(int number) const;
    // Where the focus goes once the other set is shown: the channel focused
    // before, else the playing one, else the first row.
    Q_INVOKABLE int rowAfterSwitch(int focusedNumber, int playingNumber) const;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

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
    QList<int> m_numbers; // per row
};
