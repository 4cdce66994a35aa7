#pragma once

#include "epg/guide_text.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QObject;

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

// What one download of the guide gives.
//
// A response counts as read to its end when its whole body arrived and
// passed the UTF-8 check. Only such a response says anything about the
// client's address: `clientAddress` is then the first value of the
// server's "x-kv-client-address" header, or absent when the header is
// missing, which means the server no longer reports an address. A download
// that was not read to its end (no connection, TLS, a transfer cut short,
// a body that is not UTF-8, too large or too slow) has `readToEnd` false,
// empty text and no address, and says nothing about the address: whoever
// keeps it keeps the value it had.
struct DownloadedGuide {
    GuideText text; // empty when the download failed, or the body was empty
    bool readToEnd = false;
    std::optional<QString> clientAddress;
};

// One GET of the guide. The transfer runs on a worker thread with an event
// loop of its own; the result and its log lines arrive on the thread of the
// receiver given to start(), and nothing arrives once the receiver is gone.
// A failure (transfer, TLS, the UTF-8 check, the size limit or the
// deadline) gives one debug line and empty text.
namespace GuideDownload {
using Done = std::function<void(DownloadedGuide)>;

// Called on the application's main thread, like preloadSystemRoots().
void start(QObject *receiver, const GuideEndpoint &endpoint, const GuideTimings &timings, Done done);

// Reading the system's trusted root certificates (hundreds of them) takes
// long; this starts it on a worker thread, so that it runs while the
// program starts up. A download with an extra root waits for it (starting
// it if nobody has); later downloads reuse what it read.
void preloadSystemRoots();
} // namespace GuideDownload

// Local date and time as "yyyy-MM-dd HH:mm:ss.zzz", followed by three more
// digits of microseconds unless they are zero.
QString guideTimeStamp();
