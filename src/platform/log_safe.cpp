/*
 * Prepares addresses and foreign texts for log lines. LogSafe::address() builds its output from
 * chosen parts of the address, so whatever is not picked stays out. SecretScrubber works the other
 * way round: learn() stores the secrets of an address, and scrub() looks for them in free text
 * after shortening the addresses it recognises. Both split query items with the same function. An
 * address has to be learned before the messages about it are scrubbed.
 */
#include "platform/log_safe.h"

#include <QRegularExpression>

#include <algorithm>

namespace {
const QString Left = QStringLiteral("…");

bool isInvisible(char32_t codePoint)
{
    switch (QChar::category(codePoint)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// A query item "key=value" whose key is a plain name; anything else (a
// value written without a key, Base64 with its "=" padding) is a value.
struct QueryItem {
    QString key; // empty: the whole item is a value
    QString value;
};

QueryItem splitQueryItem(const QString &item)
{
    const qsizetype equals = item.indexOf(u'=');
    // A key has 1 to 20 characters; with a longer text before the first "=", or none, the whole
    // item counts as a value.
    if (equals <= 0 || equals > 20)
        return {{}, item};
    const QStringView key = QStringView(item).first(equals);
    const QStringView value = QStringView(item).sliced(equals + 1);
    const bool plainKey = std::all_of(key.begin(), key.end(), [](QChar c) {
        return c.unicode() < 128 && (c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.');
    });
    // "YWJjZA==" splits into "YWJjZA" and "="; without this check the encoded text would pass for
    // a key and be shown.
    const bool padding = !value.isEmpty() && std::all_of(value.begin(), value.end(), [](QChar c) { return c == u'='; });
    if (!plainKey || padding)
        return {{}, item};
    return {key.toString(), value.toString()};
}

QString redactedQuery(const QString &query)
{
    QStringList items;
    for (const QString &item : query.split(u'&', Qt::SkipEmptyParts)) {
        const QueryItem split = splitQueryItem(item);
        // "token=abc&x/y" becomes "token=…&…".
        items << (split.key.isEmpty() ? Left : split.key + u'=' + Left);
    }
    return items.join(u'&');
}
} // namespace

QString LogSafe::address(const QUrl &url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        return QStringLiteral("(not an address)");
    QString host = url.host(QUrl::FullyEncoded);
    // QUrl returns an IPv6 host without its brackets; they are put back so that the port can be
    // told from the host.
    if (host.contains(u':'))
        host = u'[' + host + u']';
    QString out = url.scheme().toLower() + QStringLiteral("://") + outsideText(host, 255);
    if (url.port() >= 0)
        out += u':' + QString::number(url.port());
    const QStringList parts = url.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts);
    if (!parts.isEmpty()) {
        // "/live/bob/pw12/42.ts;a=1" becomes "/…/42.ts", while "/42.ts" stays as it is.
        out += parts.size() > 1 ? QStringLiteral("/…/") : QStringLiteral("/");
        out += outsideText(parts.last().section(u';', 0, 0), 64);
    }
    if (url.hasQuery())
        out += u'?' + redactedQuery(url.query(QUrl::FullyEncoded));
    return out;
}

QString LogSafe::address(const QString &text)
{
    return address(QUrl(text.trimmed(), QUrl::TolerantMode));
}

QString LogSafe::outsideText(QStringView text, qsizetype maxLength)
{
    QString out;
    qsizetype kept = 0;
    for (const char32_t codePoint : text.toUcs4()) {
        if (isInvisible(codePoint))
            continue;
        // Counts code points, not UTF-16 units, and only those kept. The mark comes on top of the
        // limit: "abcdef" with a limit of 4 gives "abcd…".
        if (kept == maxLength) {
            out += Left;
            break;
        }
        out += QString::fromUcs4(&codePoint, 1);
        ++kept;
    }
    return out;
}

void SecretScrubber::learn(const QUrl &url)
{
    QStringList secrets;
    const auto add = [&](const QString &encoded) {
        // Messages may hold either form, so "p%40ss" is stored as "p@ss" too. The length check
        // also keeps out empty strings, which replace() would match everywhere.
        for (const QString &form : {encoded, QUrl::fromPercentEncoding(encoded.toUtf8())})
            if (form.size() >= MinimumLength && !secrets.contains(form))
                secrets << form;
    };
    // Values written "key=value", or alone.
    const auto addValues = [&](const QString &items, QChar separator) {
        for (const QString &item : items.split(separator, Qt::SkipEmptyParts))
            add(splitQueryItem(item).value);
    };
    add(url.userName(QUrl::FullyEncoded));
    add(url.password(QUrl::FullyEncoded));
    if (!url.userName().isEmpty()) // as the engine sends it: Authorization: Basic …
        add(QString::fromLatin1((url.userName() + u':' + url.password()).toUtf8().toBase64()));
    const QStringList parts = url.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts);
    // Leaves out the last part, which address() shows. A plain folder cannot be told from a user
    // name, so "live" is learned like the rest and vanishes from messages too.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        add(parts[i]);
    if (!parts.isEmpty())
        addValues(parts.last().section(u';', 1), u';');
    addValues(url.query(QUrl::FullyEncoded), u'&');
    add(url.fragment(QUrl::FullyEncoded));
    // An address without secrets must not push a remembered one out of the list.
    if (secrets.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    m_secrets.push_back(std::move(secrets));
    if (m_secrets.size() > RememberedAddresses)
        m_secrets.pop_front();
}

QString SecretScrubber::scrub(const QString &text) const
{
    static const QRegularExpression addressPattern(QStringLiteral(R"([A-Za-z][A-Za-z0-9+.-]{1,15}://[^\s'"<>`]+)"));
    QString out;
    qsizetype copiedUntil = 0;
    // Addresses are shortened while still intact; replacing secrets first would alter the text
    // that QUrl has to parse.
    for (const QRegularExpressionMatch &match : addressPattern.globalMatch(text)) {
        out += QStringView(text).sliced(copiedUntil, match.capturedStart() - copiedUntil);
        out += LogSafe::address(match.captured());
        copiedUntil = match.capturedEnd();
    }
    out += QStringView(text).sliced(copiedUntil);
    QStringList secrets;
    {
        // Held only for the copy, so that learn() need not wait for the searching below.
        std::lock_guard lock(m_mutex);
        for (const QStringList &known : m_secrets)
            secrets += known;
    }
    // The longer first, so that one secret inside another goes with it.
    std::stable_sort(secrets.begin(), secrets.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &secret : std::as_const(secrets))
        out.replace(secret, Left);
    // A character outside the 16-bit range is two surrogates here, and isInvisible() is true for
    // each; without the exception an emoji would turn into blanks.
    for (QChar &c : out)
        if (!c.isSurrogate() && isInvisible(c.unicode()))
            c = u' ';
    return out.simplified();
}
