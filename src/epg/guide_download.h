#pragma once

#include "epg/guide_text.h"

#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// Where the guide comes from: its address and an optional extra trusted
// root certificate (PEM) besides the system's.
struct GuideEndpoint {
    QUrl url;
    QString caFile;

    static GuideEndpoint fromBuildConfig();
};

// One GET of the guide. Completes with the body, or with empty text after a
// debug line when the transfer, TLS or the UTF-8 check failed. A body that
// was read to its end also sets clientAddress from the server's header.
class GuideDownload : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(GuideText)>;

    static void start(const GuideEndpoint &endpoint, std::chrono::milliseconds transferTimeout, Done done);

private:
    explicit GuideDownload(Done done);
    void send(const GuideEndpoint &endpoint, std::chrono::milliseconds transferTimeout);
    void finish();
    void complete(GuideText text);

    Done m_done;
    QNetworkAccessManager *m_network = nullptr;
    QNetworkReply *m_reply = nullptr;
    QByteArray m_body;
};

// Local date and time as "yyyy-MM-dd HH:mm:ss.zzz", followed by three more
// digits of microseconds unless they are zero.
QString guideTimeStamp();
