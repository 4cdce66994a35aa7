/*
 * Cuts the scheme off the trimmed text and looks it up in a fixed list; a StreamAddress is built
 * only on a match. Both public functions read the scheme through the same helper, so a logged
 * refusal names the scheme that was judged.
 */
#include "model/stream_address.h"

const QStringList StreamAddress::allowedSchemes{
    QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("udp"),
    QStringLiteral("rtp"),  QStringLiteral("rtsp"),  QStringLiteral("rtmp"),
};

namespace {
// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) before the colon.
QString schemeIn(const QString &address)
{
    const qsizetype colon = address.indexOf(QLatin1Char(':'));
    // Covers a missing colon (-1) and a leading one (0), so front() below is not called on an
    // empty view.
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

std::optional<StreamAddress> StreamAddress::from(const QString &text)
{
    QString address = text.trimmed();
    QString scheme = schemeIn(address);
    // "scheme:" alone, or "http:" followed by nothing, names no stream.
    const bool hasRest = address.size() > scheme.size() + 1;
    if (!hasRest || !allowedSchemes.contains(scheme))
        return std::nullopt;
    return StreamAddress(std::move(address), std::move(scheme));
}

QString StreamAddress::schemeOf(const QString &text)
{
    return schemeIn(text.trimmed());
}
