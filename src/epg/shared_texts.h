#pragma once

#include "epg/guide_parser.h"
#include "epg/time_reader.h"
#include "xml/xml_text.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string_view>
#include <unordered_map>

namespace GuideParsing {

// Guides repeat titles and descriptions (a daily programme, a series'
// text, "no details"): equal texts as the guide writes them share one
// decoded copy, which saves decoding them again and holding them twice.
// Only short texts are looked up, and the table is emptied when full, so a
// guide of distinct texts costs a lookup each and nothing more.
template <typename Text, Text (*decodeText)(std::string_view, qsizetype)>
class SharedTexts {
public:
    Text decode(std::string_view raw)
    {
        if (raw.size() > longestLookedUp)
            return decodeText(raw, maxKeptTextLength);
        const auto found = m_seen.find(raw);
        if (found != m_seen.end())
            return found->second;
        Text decoded = decodeText(raw, maxKeptTextLength);
        if (m_seen.size() >= capacity)
            m_seen.clear();
        m_seen.emplace(raw, decoded);
        return decoded;
    }

private:
    static constexpr std::size_t longestLookedUp = 2048;
    static constexpr std::size_t capacity = 4096;
    std::unordered_map<std::string_view, Text> m_seen; // views into the document
};

// What each thread that builds channels keeps for itself.
struct BuildCaches {
    TimeReader times;
    SharedTexts<QString, xml::textContent> titles;
    SharedTexts<QByteArray, xml::textContentUtf8> descriptions;
};

} // namespace GuideParsing
