#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// A channel's stream address that may be handed to the media engine. The
// engine opens whatever it is handed: local files, the screen, cameras and
// microphones, network shares. Only the schemes that an operator's head-end
// uses for live TV are let through; blanks and line breaks around the
// address (pretty-printed guides) are dropped. Only checked addresses
// exist: whoever holds one need not check it again.
class StreamAddress {
public:
    // http and https carry MPEG-TS and HLS; udp and rtp multicast are how
    // managed IPTV networks deliver channels; rtsp and rtmp are the other
    // live protocols head-ends serve.
    static const QStringList allowedSchemes;

    // The address a guide's text names, or none when it names none that
    // may be opened.
    static std::optional<StreamAddress> from(const QString &text);
    // The scheme a text names (lower case, blanks around dropped), empty
    // when it has none: what a refusal's log line says.
    static QString schemeOf(const QString &text);

    // The trimmed address to open.
    const QString &text() const { return m_text; }
    // Its scheme, lower case.
    const QString &scheme() const { return m_scheme; }

    bool operator==(const StreamAddress &) const = default;

private:
    StreamAddress(QString text, QString scheme) : m_text(std::move(text)), m_scheme(std::move(scheme)) {}

    QString m_text;
    QString m_scheme;
};
