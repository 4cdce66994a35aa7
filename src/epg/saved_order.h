#pragma once

#include <QList>
#include <QString>

#include <optional>

// Reads the stored channel order: a JSON array of integer ids, e.g.
// [3,1,2]. nullopt when the text is anything else (no usable order).
std::optional<QList<qint64>> decodeSavedOrder(const QString &text);
