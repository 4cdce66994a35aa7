#pragma once

#include "store/preference_entries.h"

#include <QByteArray>

#include <optional>

// The file format of the store: a JSON object
//   {"format":"vistaro-preferences","version":1,
//    "entries":[{"key":"last_volume","type":"double","value":0.5}, ...]}
// Entries are listed in key order. "type" is "double", "int" or "string".
// Integers are written as decimal text so that all 64 bits survive; doubles
// as JSON numbers in their shortest exact form ("NaN", "Infinity",
// "-Infinity" and "-0" as text, which JSON numbers cannot hold).
namespace PreferenceFile {

QByteArray encode(const PreferenceEntries &entries);

struct Decoded {
    std::optional<PreferenceEntries> entries; // empty when the data is no store
    QString problem;                          // why not, for the log
};
Decoded decode(const QByteArray &data);

} // namespace PreferenceFile
