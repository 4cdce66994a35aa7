#pragma once

#include "store/preference_entries.h"

#include <algorithm>

// The sequence of writes that preference_hammer performs: write i stores a
// value derived from i under key (i mod keyCount), cycling through the three
// kinds. From any stored state the number of writes behind it can be read
// back, so a file can be checked against the exact state the program had.
namespace HammerModel {

constexpr qint64 keyCount = 1500;
constexpr qint64 intFactor = 4294967311LL; // pushes integers past 53 bits

inline QString key(qint64 slot)
{
    return QStringLiteral("key-%1").arg(slot, 4, 10, QLatin1Char('0'));
}

inline PreferenceValue valueOfWrite(qint64 i)
{
    switch (i % keyCount % 3) {
    case 0:
        return double(i) + 0.25;
    case 1:
        return i * intFactor;
    default:
        return QStringLiteral("write %1 %2").arg(i).arg(QString(100, QChar(u'ä')));
    }
}

inline qint64 writeOfValue(const PreferenceValue &value)
{
    if (const auto *number = std::get_if<double>(&value))
        return qint64(*number - 0.25);
    if (const auto *integer = std::get_if<qint64>(&value))
        return *integer / intFactor;
    return std::get<QString>(value).section(u' ', 1, 1).toLongLong();
}

// The store's content after the first `writes` writes.
inline PreferenceEntries stateAfter(qint64 writes)
{
    PreferenceEntries entries;
    for (qint64 slot = 0; slot < std::min(writes, keyCount); ++slot) {
        const qint64 last = slot + keyCount * ((writes - 1 - slot) / keyCount);
        entries.order.append(key(slot));
        entries.values.insert(key(slot), valueOfWrite(last));
    }
    return entries;
}

// How many writes led to `entries` (assuming it is one of the states).
inline qint64 writesBehind(const PreferenceEntries &entries)
{
    qint64 newest = -1;
    for (const auto &value : entries.values)
        newest = std::max(newest, writeOfValue(value));
    return newest + 1;
}

} // namespace HammerModel
