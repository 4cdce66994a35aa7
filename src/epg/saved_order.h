#pragma once

#include "model/channel.h"

#include <QList>
#include <QString>

#include <optional>

// The stored channel order: the channel ids in list order as a compact JSON
// array of integers, e.g. [12,-1,7], under the key "channel_order".
namespace SavedOrder {
inline const QString key = QStringLiteral("channel_order");

QString encode(const Channels &channels);
// nullopt when the text is anything else (no usable order).
std::optional<QList<qint64>> decode(const QString &text);
// Stores the order of `channels`; does not wait for the disk.
void store(const Channels &channels);
} // namespace SavedOrder
