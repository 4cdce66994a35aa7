#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <deque>
#include <mutex>

// What may be written to a log line of what comes from outside.
//
// Operators put credentials into stream and guide addresses (user:password@,
// ?token=, /live/<user>/<password>/<id>.ts), and servers choose texts of
// their own (content types, reason phrases) that could carry line breaks to
// forge log lines. Every line that names either goes through here.
namespace LogSafe {
// Scheme, host, port and the last path part (without ;parameters); the
// user information, the other path parts, the query values and the
// fragment are left out: "https://host:8443/…/42.ts?token=…".
QString address(const QUrl &url);
QString address(const QString &text);

// A text chosen outside: control and format characters (line breaks,
// escapes, direction overrides) removed, at most maxLength characters.
QString outsideText(QStringView text, qsizetype maxLength = 80);
} // namespace LogSafe

// The secrets of the addresses handed to the media engine, to take them out
// of the engine's own messages: those name an address in forms of their own
// (its path alone, "user:password@host" without a scheme, the request's
// lines with its Authorization header), which no pattern finds reliably.
//
// Remembers the secrets of the last few addresses (a stream that ends may
// still report after the next one opened). Thread-safe: the engine writes
// its messages on its own threads.
class SecretScrubber {
public:
    // Secrets shorter than this are not looked for: they would take bits
    // out of every word and protect nothing.
    static constexpr qsizetype MinimumLength = 3;

    void learn(const QUrl &url);
    // Every address redacted, every remembered secret replaced by "…",
    // control characters turned into blanks (one line).
    QString scrub(const QString &text) const;

private:
    static constexpr size_t RememberedAddresses = 8;
    mutable std::mutex m_mutex;
    std::deque<QStringList> m_secrets; // per address, newest last
};
