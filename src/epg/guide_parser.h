#pragma once

#include "epg/guide_text.h"
#include "model/channel.h"

// Longest channel name, stream address, programme title or description kept
// from a guide, in UTF-16 code units. No real guide comes near it; a longer text is
// cut at a character boundary, so a hostile guide can neither fill memory
// with one text nor make the overlay lay out megabytes.
inline constexpr qsizetype maxKeptTextLength = 4096;

// Turns a guide document (checked UTF-8) into its channels, sorted by id
// with equal ids kept in document order, each with its programmes sorted by
// start. Throws XmlSyntaxError (a GuideError) when the text is not a
// well-formed document, and GuideError when the document breaks a guide
// rule. Touches no shared state, so it may run on any thread. The text stays
// the caller's, who frees it when that costs the least.
Channels parseGuide(const GuideText &text);
