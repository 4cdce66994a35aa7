#pragma once

#include "epg/guide_text.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QSslCertificate;

// Where the guide comes from: its address and an optional extra trusted
// root certificate (PEM) besides the system's.
struct GuideEndpoint {
    QUrl url;
    QString caFile;

    static GuideEndpoint fromBuildConfig();
};

// Durations and the size limit of the guide download; tests shrink them.
struct GuideTimings {
    std::chrono::milliseconds transferTimeout{30000}; // no bytes for this long fails a try
    std::chrono::milliseconds retryPause{1000};       // after each failed try
    // A server that sends a byte now and then never trips the time-out above;
    // two minutes carry the largest real guide (about 110 MB) over 8 Mbit/s.
    std::chrono::milliseconds deadline{120000};
    // Several times the largest real guide; a body beyond it is no guide.
    qint64 maxBodyBytes = qint64(512) << 20;
};

// One GET of the guide. Completes with the body, or with empty text after a
// debug line when the transfer, TLS or the UTF-8 check failed, or when the
// body outgrew the size limit or the deadline passed. A body that
// was read to its end also sets clientAddress from the server's header.
// The transfer runs on a thread of its own; the result, its log line and
// the client address arrive on the main thread.
class GuideDownload : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(GuideText)>;

    static void start(const GuideEndpoint &endpoint, const GuideTimings &timings, Done done);

    // Reading the system's trusted root certificates (hundreds of them)
    // takes long; this starts it on a worker thread, so that it runs while
    // the program starts up. The first download (on its own thread) waits
    // for it if it is not done yet; later downloads reuse it.
    static void preloadSystemRoots();

private:
    GuideDownload(Done done, qint64 maxBodyBytes);
    void send(const GuideEndpoint &endpoint, const QList<QSslCertificate> &extraRoots, const GuideTimings &timings);
    void checkAnnouncedSize();
    void readBody();
    void abandon(const QString &why);
    void finish();
    void complete(GuideText text, std::function<void()> report);

    Done m_done;
    const qint64 m_maxBodyBytes;
    QNetworkAccessManager *m_network = nullptr;
    QNetworkReply *m_reply = nullptr;
    QTimer m_deadline;
    QByteArray m_body;
    QString m_abandonedBecause; // set when we cut the transfer short
};

// Local date and time as "yyyy-MM-dd HH:mm:ss.zzz", followed by three more
// digits of microseconds unless they are zero.
QString guideTimeStamp();
