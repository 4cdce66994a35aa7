#pragma once

#include "store/preference_entries.h"

#include <QString>
#include <QStringList>

class PreferenceStore;

// The short one-line form of the stored settings that the diagnosis page
// shows, e.g. (device: vistaro_b, last_channel: 7, last_volume: 0.5).
namespace StoredSettingsText {

// "key: value" for every stored key, in the store's key order, shortened as
// shortList() does.
QString of(const PreferenceStore &store);

// A value as text: texts as they are, integers in decimal, floating-point
// numbers in their shortest form that reads back to the same number, with
// at least one digit after the point (0.5, 1.0) and in exponent form below
// 1e-6 and from 1e21 on (1e-7, 1e+21).
QString valueText(const PreferenceValue &value);

// The entries joined with ", " in parentheses. Long lists lose their middle:
// at least the first three and always the last two entries stay, further
// leading ones only while the text stays within about 80 characters, and
// "..." stands for the rest. Only the first 100 entries are looked at; a
// longer list ends in "..." after as many leading entries as fit.
QString shortList(const QStringList &entries);

} // namespace StoredSettingsText
