#include "live/live_source.h"

#include "live/http_refusal.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/network_failure.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace {
const QString Logger = QStringLiteral("live-source");

// Bytes Qt may buffer between two reads of ours.
constexpr qint64 ReadBufferBytes = 512 * 1024;
// Redirects followed for one request (never from https to http: Qt's
// default policy); a loop ends there.
constexpr int MaxRedirects = 5;

// What head-ends and plain web servers send MPEG-TS as; no header at all is
// taken as TS too.
bool isTransportStreamType(const QString &contentType)
{
    const QString type = contentType.section(u';', 0, 0).trimmed().toLower();
    return type.isEmpty() || type == QLatin1String("video/mp2t") || type == QLatin1String("video/mpeg")
        || type == QLatin1String("video/vnd.dlna.mpeg-tts") || type == QLatin1String("application/octet-stream");
}

// The server is there and says no: a status that refuses, or a redirect
// that is not followed (to another kind of address, from https to http,
// in a loop).
bool isRefusal(const QNetworkReply &reply)
{
    switch (reply.error()) {
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
        return true;
    case QNetworkReply::ProtocolUnknownError: { // after a redirect to file: and the like
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 300 && status < 400;
    }
    default:
        return isRefusalStatus(reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    }
}
} // namespace

// The connection itself, living on the source's thread.
class LiveConnection : public QObject {
public:
    LiveConnection(QUrl url, std::shared_ptr<KeyFrameCache> cache, LiveSource::Timing timing,
                   std::shared_ptr<LiveSource::Status> status)
        : m_url(std::move(url)), m_address(LogSafe::address(m_url)), m_cache(std::move(cache)),
          m_timing(std::move(timing)), m_backoff(m_timing.reconnectDelays), m_status(std::move(status))
    {
        m_retry->setSingleShot(true);
        QObject::connect(m_retry, &QTimer::timeout, this, [this] { connectNow(); });
        QObject::connect(m_progressCheck, &QTimer::timeout, this, [this] { checkProgress(); });
    }

    ~LiveConnection() override { dropReply(); }

    void connectNow()
    {
        if (!m_network)
            m_network = new QNetworkAccessManager(this);
        QNetworkRequest request(m_url);
        request.setTransferTimeout(int(m_timing.stallTimeout.count()));
        request.setMaximumRedirectsAllowed(MaxRedirects);
        m_received = false;
        m_servedKeyFrame = false;
        m_packetsSeen = m_cache->packetsReceived();
        m_status->connections.fetch_add(1);
        m_status->state = LiveSource::State::Connecting;
        m_reply = m_network->get(request);
        m_reply->setReadBufferSize(ReadBufferBytes);
        QObject::connect(m_reply, &QNetworkReply::readyRead, this, [this] { receive(); });
        QObject::connect(m_reply, &QNetworkReply::finished, this, [this] { connectionEnded(); });
        m_progressCheck->start(m_timing.progressTimeout);
    }

private:
    void receive()
    {
        if (!m_received) {
            const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status < 200 || status >= 300) {
                m_reply->readAll(); // an error page: the end of the reply says what failed
                return;
            }
            const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
            if (!isTransportStreamType(type)) {
                Log::record(QStringLiteral("Live stream not prepared (content type \"%1\"): %2")
                                .arg(LogSafe::outsideText(type, 60), m_address),
                            Logger);
                m_status->state = LiveSource::State::Unsupported;
                dropReply();
                return;
            }
            m_received = true;
            m_status->state = LiveSource::State::Receiving;
        }
        const QByteArray bytes = m_reply->readAll();
        m_cache->append(bytes);
        if (!m_servedKeyFrame && m_cache->servable()) {
            // Only a stream that works starts the waits afresh: a server
            // that answers and hangs up at once is not asked ever faster.
            m_servedKeyFrame = true;
            m_backoff.reset();
            m_refusals = 0;
            m_keyFramelessTries = 0;
            if (!m_lastFailure.isEmpty()) {
                Log::record(QStringLiteral("Live stream delivers again: %1").arg(m_address), Logger);
                m_lastFailure.clear();
            }
        }
    }

    // Every progressTimeout while connected: a key frame within the first,
    // then whole packets in each.
    void checkProgress()
    {
        if (!m_reply)
            return;
        const qint64 packets = m_cache->packetsReceived();
        const auto seconds = std::chrono::duration<double>(m_timing.progressTimeout).count();
        QString stalled;
        if (!m_servedKeyFrame)
            stalled = QStringLiteral("no key frame within %1 s").arg(seconds);
        else if (packets == m_packetsSeen)
            stalled = QStringLiteral("no whole packet for %1 s").arg(seconds);
        // Packets that never bring a key frame (a radio channel, or key
        // frames too far apart) can never be served: asking again helps
        // only a server that stalls.
        const bool keyFrameless = !m_servedKeyFrame && packets > m_packetsSeen;
        m_keyFramelessTries = keyFrameless ? m_keyFramelessTries + 1 : 0;
        m_packetsSeen = packets;
        if (stalled.isEmpty())
            return;
        dropReply();
        m_refusals = 0;
        if (m_keyFramelessTries >= m_timing.refusalLimit) {
            giveUp(LiveSource::State::Unsupported,
                   QStringLiteral("brings no key frame within %1 s, %2 times in a row; not prepared")
                       .arg(seconds)
                       .arg(m_keyFramelessTries));
            return;
        }
        retryLater(stalled);
    }

    void connectionEnded()
    {
        if (m_reply && m_reply->bytesAvailable() > 0)
            receive();
        if (!m_reply)
            return; // given up
        const bool refused = isRefusal(*m_reply);
        const QString reason = m_reply->error() == QNetworkReply::NoError
            ? QStringLiteral("the server closed the stream")
            : NetworkFailure::describe(*m_reply);
        dropReply();
        m_refusals = refused ? m_refusals + 1 : 0;
        if (m_refusals >= m_timing.refusalLimit) {
            giveUp(LiveSource::State::Refused,
                   QStringLiteral("refused (%1) %2 times in a row; not asked again").arg(reason).arg(m_refusals));
            return;
        }
        retryLater(reason);
    }

    // No further attempt: the state says why, one log line too.
    void giveUp(LiveSource::State state, const QString &why)
    {
        Log::record(QStringLiteral("Live stream %1: %2").arg(why, m_address), Logger);
        if (m_received)
            m_cache->restart();
        m_status->state = state;
    }

    void retryLater(const QString &reason)
    {
        if (m_received)
            m_cache->restart();
        const std::chrono::milliseconds delay = m_backoff.next();
        if (reason != m_lastFailure) {
            Log::record(QStringLiteral("Live stream broke off (%1); attempt %2 in %3 ms, and again with back-off "
                                       "while the reason stays: %4")
                            .arg(reason)
                            .arg(m_backoff.attempt())
                            .arg(delay.count())
                            .arg(m_address),
                        Logger);
            m_lastFailure = reason;
        }
        m_status->state = LiveSource::State::Waiting;
        m_retry->start(delay);
    }

    void dropReply()
    {
        m_progressCheck->stop();
        if (!m_reply)
            return;
        QNetworkReply *reply = std::exchange(m_reply, nullptr);
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }

    const QUrl m_url;
    const QString m_address; // as logged
    const std::shared_ptr<KeyFrameCache> m_cache;
    const LiveSource::Timing m_timing;
    ReconnectBackoff m_backoff;
    const std::shared_ptr<LiveSource::Status> m_status;
    QNetworkAccessManager *m_network = nullptr;
    QNetworkReply *m_reply = nullptr;
    // Children, so that they move to the source's thread.
    QTimer *m_retry = new QTimer(this);
    QTimer *m_progressCheck = new QTimer(this);
    bool m_received = false;       // the current connection delivered stream bytes
    bool m_servedKeyFrame = false; // ... and the cache could serve them
    qint64 m_packetsSeen = 0;      // the cache's count at the last progress check
    int m_refusals = 0;            // in a row
    int m_keyFramelessTries = 0;   // in a row
    QString m_lastFailure;         // logged; empty once the stream delivers
};

LiveSource::LiveSource(QUrl url, std::shared_ptr<KeyFrameCache> cache, Timing timing)
    : m_url(std::move(url)), m_cache(std::move(cache)), m_timing(std::move(timing))
{
    m_thread.setObjectName(QStringLiteral("live-source"));
}

LiveSource::~LiveSource()
{
    stop();
}

bool LiveSource::canPrepare(const StreamAddress &address)
{
    const QUrl url(address.text());
    const QString &scheme = address.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return !url.path().endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive)
        && !url.path().endsWith(QLatin1String(".m3u"), Qt::CaseInsensitive);
}

void LiveSource::start()
{
    if (m_connection || m_status->state == State::Stopped)
        return;
    m_connection = new LiveConnection(m_url, m_cache, m_timing, m_status);
    m_connection->moveToThread(&m_thread);
    LiveConnection *connection = m_connection;
    QObject::connect(&m_thread, &QThread::started, connection, [connection] { connection->connectNow(); });
    m_thread.start();
}

void LiveSource::stop()
{
    if (m_connection) {
        // The connection is closed on its own thread, which then ends.
        QPointer<LiveConnection> connection = std::exchange(m_connection, nullptr);
        QMetaObject::invokeMethod(connection, [connection = connection.data()] {
            delete connection;
            QThread::currentThread()->quit();
        });
        // A quit that comes before the thread's event loop runs (a stop just
        // after the start) is lost: once the connection is gone, ask again
        // until the thread has ended. It is deleted on its own thread only,
        // whose end then also deletes what it left for later. Without an
        // application object no event arrives any more: then only the thread
        // is ended, and the connection is left to the ending process.
        while (!m_thread.wait(QDeadlineTimer(50)))
            if (!connection || !QCoreApplication::instance())
                m_thread.quit();
    }
    m_status->state = State::Stopped;
}
