#pragma once

#include "model/channel_list.h"
#include "store/preference_store.h"

#include <QObject>
#include <QtQml/qqml.h>

// The program's data as QML knows it: the channel list and the store are
// made once by the program entry and handed to the screens as properties,
// never created in QML.
struct ChannelListForeign {
    Q_GADGET
    QML_FOREIGN(ChannelList)
    QML_NAMED_ELEMENT(ChannelList)
    QML_UNCREATABLE("Made once by the program entry")
};

struct PreferenceStoreForeign {
    Q_GADGET
    QML_FOREIGN(PreferenceStore)
    QML_NAMED_ELEMENT(PreferenceStore)
    QML_UNCREATABLE("Made once by the program entry")
};
