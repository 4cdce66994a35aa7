#pragma once

#include "model/program_entry.h"

#include <QList>
#include <QString>

#include <memory>

// A channel of the guide. Records are shared: the overlay's current channel
// refers to a record of App::channels() by identity, so the same record must
// stay alive while the list is emptied and refilled.
struct Channel {
    qint64 id = -1; // -1 when the guide gives no integer id
    QString name;
    QString url;
    QList<ProgramEntry> programs; // ascending by start
};

using ChannelPtr = std::shared_ptr<Channel>;
using Channels = QList<ChannelPtr>;
