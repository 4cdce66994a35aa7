/*
 * Splits the scheme off a trimmed address and accepts the address only if that scheme is listed
 * and something follows the colon.
 */
#include "model/stream_address.h"

const QStringList StreamAddress::allowedSchemes{
    QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("udp"),
    QStringLiteral("rtp"),  QStringLiteral("rtsp"),  QStringLiteral("rtmp"),
};

namespace {
// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) before the colon.
QString schemeOf(const QString &address)
{
    const qsizetype colon = address.indexOf(QLatin1Char(':'));
    // Covers a missing colon (-1) and a leading one (0), so the scheme has a first character to
    // test below.
    if (colon <= 0)
        return {};
    const QStringView scheme = QStringView(address).first(colon);
    if (!(scheme.front().isLetter() && scheme.front().unicode() < 128))
        return {};
    for (QChar c : scheme) {
        const bool allowed = (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char('+')
            || c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!allowed)
            return {};
    }
    return scheme.toString().toLower();
}
} // namespace

StreamAddress StreamAddress::check(const QString &text)
{
    StreamAddress result;
    result.m_address = text.trimmed();
    result.m_scheme = schemeOf(result.m_address);
    // "scheme:" alone, or "http:" followed by nothing, names no stream.
    const bool hasRest = result.m_address.size() > result.m_scheme.size() + 1;
    result.m_accepted = hasRest && allowedSchemes.contains(result.m_scheme);
    return result;
}
