#pragma once

#include "model/channel.h"

#include <QByteArray>

// Turns a guide document (UTF-8 bytes) into its channels, sorted by id with
// equal ids kept in document order, each with its programmes sorted by
// start. Throws XmlSyntaxError (a GuideError) when the bytes are not a
// well-formed document, and GuideError when the document breaks a guide
// rule. Touches no shared state, so it may run on any thread.
Channels parseGuide(QByteArray utf8);
