#pragma once

#include "epg/guide_records.h"
#include "xml/xml_text.h"

#include <QDateTime>

#include <string>
#include <string_view>
#include <unordered_map>

namespace GuideParsing {

// Times are "yyyyMMddHHmmss" local time; anything after that (a zone
// offset) is ignored. Guides repeat the same times across channels, so the
// local time conversion is done once per distinct value. Each thread that
// builds programmes has its own.
class TimeReader {
public:
    // `channel` is the programme's, for the failure. Inline: it runs twice
    // for every programme, and mostly returns the time before.
    QDateTime read(const RawAttribute &raw, const char *attributeName, qint64 channel)
    {
        if (!raw)
            fail(QStringLiteral("%1 has no \"%2\" attribute")
                     .arg(programmePlace(channel), QLatin1String(attributeName)));
        const std::string decoded = xml::isPlainAttributeValue(*raw) ? std::string() : xml::attributeValue(*raw);
        const std::string_view text = decoded.empty() ? *raw : std::string_view(decoded);
        const auto bad = [&] { failBadTime(text, attributeName, channel); };
        if (text.size() < 14)
            bad();
        qint64 key = 0;
        for (int i = 0; i < 14; ++i) {
            if (text[i] < '0' || text[i] > '9')
                bad();
            key = key * 10 + (text[i] - '0');
        }
        if (key == m_lastKey)
            return m_last;
        auto cached = m_cache.find(key);
        if (cached == m_cache.end()) {
            const QDateTime time = toLocalTime(key);
            if (!time.isValid())
                bad();
            cached = m_cache.emplace(key, time).first;
        }
        m_lastKey = key;
        m_last = cached->second;
        return m_last;
    }

private:
    // The local time of the digits read as yyyyMMddHHmmss; invalid when
    // they name no date or time.
    static QDateTime toLocalTime(qint64 digits);
    [[noreturn]] static void failBadTime(std::string_view text, const char *attributeName, qint64 channel);

    std::unordered_map<qint64, QDateTime> m_cache;
    // A programme's stop is mostly the next one's start.
    qint64 m_lastKey = -1;
    QDateTime m_last;
};

} // namespace GuideParsing
