#pragma once

#include "model/channel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class ChannelList;
class PreferenceStore;

// Which channels are the user's favourites, told by their ids in the store,
// and the marking of one. It reads the store at every question, so a list
// repaired by a guide load shows at once. The demo set has no favourites:
// its ids are not the user's channels.
//
// It is made empty as a part of the overlay's state and given the channel
// list and the store once playback starts; before that nothing is a
// favourite and nothing can be marked.
class FavouriteMarks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of ControlState")
    // Whether the current channel (see setCurrent()) is a favourite.
    Q_PROPERTY(bool current READ isCurrentFavourite NOTIFY changed)
public:
    enum class Outcome { Added, Removed, Refused };

    using QObject::QObject;

    void start(ChannelList &channels, PreferenceStore &store);
    void setCurrent(const ChannelPtr &channel);

    bool isFavourite(qint64 id) const;
    bool isCurrentFavourite() const;
    // Marks the current channel, or unmarks it when it is marked. Refused
    // without a current channel and for the demo set.
    Outcome toggleCurrent();

signals:
    void changed();

private:
    bool canMark() const;
    QList<qint64> stored() const;

    QPointer<ChannelList> m_channels;
    QPointer<PreferenceStore> m_store;
    ChannelPtr m_current;
};
