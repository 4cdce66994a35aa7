#pragma once

#include <QString>
#include <QStringList>

// A channel's stream address as the guide gives it, checked before the media
// engine sees it. The engine opens whatever it is handed: local files, the
// screen, cameras and microphones, network shares. Only the schemes that an
// operator's head-end uses for live TV are let through; blanks and line
// breaks around the address (pretty-printed guides) are dropped.
class StreamAddress {
public:
    // http and https carry MPEG-TS and HLS; udp and rtp multicast are how
    // managed IPTV networks deliver channels; rtsp and rtmp are the other
    // live protocols head-ends serve.
    static const QStringList allowedSchemes;

    static StreamAddress check(const QString &text);

    bool accepted() const { return m_accepted; }
    // The trimmed address to open; empty when refused.
    QString address() const { return m_accepted ? m_address : QString(); }
    // The scheme as written (lower case), empty when the address has none.
    QString scheme() const { return m_scheme; }

private:
    QString m_address;
    QString m_scheme;
    bool m_accepted = false;
};
