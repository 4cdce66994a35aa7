#pragma once

#include "store/preference_entries.h"

#include <optional>

// Reads the stored entries at start. A file that is there but holds no store
// is moved aside under a "damaged" name (the user's bytes are kept) and the
// store starts empty; only a folder or file that cannot be reached at all is
// an error.
namespace PreferenceLoader {

struct Result {
    std::optional<PreferenceEntries> entries; // empty when loading failed
    QString error;                            // what failed and where
};

Result load(const QString &directory, const QString &fileName);

// Where a damaged `filePath` is moved: next to it, e.g.
// "preferences.damaged-20240131-235959.json"; never an existing file.
QString damagedFilePath(const QString &filePath);

} // namespace PreferenceLoader
