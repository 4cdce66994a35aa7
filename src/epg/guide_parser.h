#pragma once

#include "epg/guide_text.h"
#include "model/channel.h"

#include <cstddef>
#include <functional>

// Longest channel name, stream address, programme title or description kept
// from a guide, in UTF-16 code units. No real guide comes near it; a longer text is
// cut at a character boundary, so a hostile guide can neither fill memory
// with one text nor make the overlay lay out megabytes.
inline constexpr qsizetype maxKeptTextLength = 4096;

// What parseGuide builds one at a time, for GuideParseOptions::beforeBuild.
enum class GuideBuildStep { Programme, Channel };

// How parseGuide shares its work between threads. The defaults suit the
// machine; tests and the fuzzer choose.
struct GuideParseOptions {
    // Threads that build programmes while the document is read (0: the
    // channels build their own); the reader keeps one core busy.
    unsigned programmeWorkers = machineProgrammeWorkers();
    // Whether a guide of 64 channels or more builds them on two threads.
    bool channelHelper = machineHasSeveralCores();
    // A test seam, empty in the program: called on the thread that builds,
    // before each programme entry (its index among the programmes that name
    // a channel id, in document order) and each channel (its index in
    // document order) is built. What it throws fails that build as running
    // out of memory there would.
    std::function<void(GuideBuildStep step, std::size_t index)> beforeBuild;

    static unsigned machineProgrammeWorkers();
    static bool machineHasSeveralCores();
};

// Turns a guide document (checked UTF-8) into its channels, sorted by id
// with equal ids kept in document order, each with its programmes sorted by
// start. Throws XmlSyntaxError (xml/strict_xml_reader.h), its text about
// the "Guide", when the text is not a well-formed document, and GuideError
// when the document breaks a guide rule; a failure of the channels'
// programmes is that of the first failing channel in document order.
// Whatever else a build throws (std::bad_alloc) fails the load the same
// way, also when a worker thread threw it. Touches no shared state, so it
// may run on any thread. The text stays the caller's, who frees it when
// that costs the least.
Channels parseGuide(const GuideText &text, const GuideParseOptions &options = {});
