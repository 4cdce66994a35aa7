#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <variant>

using PreferenceValue = std::variant<double, qint64, QString>;

// The whole content of the store: values by key plus the key order that
// keys() reports. Cheap to copy (implicitly shared), so the writer thread
// gets its own snapshot of each state.
struct PreferenceEntries {
    QStringList order;
    QHash<QString, PreferenceValue> values;

    bool operator==(const PreferenceEntries &) const = default;
};
