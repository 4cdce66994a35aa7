#pragma once

#include "model/stream_address.h"

#include <QtGlobal>

// The stream address of a test's own server: one that may be opened. A
// test that names one that may not is wrong itself, so it ends at once.
inline StreamAddress checkedAddress(const QString &text)
{
    const std::optional<StreamAddress> address = StreamAddress::from(text);
    if (!address)
        qFatal("not a stream address that may be opened: %s", qPrintable(text));
    return *address;
}
