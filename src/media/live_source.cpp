#include "media/live_source.h"

#include "platform/log.h"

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

// What head-ends and plain web servers send MPEG-TS as; no header at all is
// taken as TS too.
bool isTransportStreamType(const QString &contentType)
{
    const QString type = contentType.section(u';', 0, 0).trimmed().toLower();
    return type.isEmpty() || type == QLatin1String("video/mp2t") || type == QLatin1String("video/mpeg")
        || type == QLatin1String("video/vnd.dlna.mpeg-tts") || type == QLatin1String("application/octet-stream");
}
} // namespace

// The connection itself, living on the source's thread.
class LiveConnection : public QObject {
public:
    LiveConnection(QUrl url, std::shared_ptr<KeyFrameCache> cache, LiveSource::Timing timing,
                   std::shared_ptr<LiveSource::Status> status)
        : m_url(std::move(url)), m_cache(std::move(cache)), m_stallTimeout(timing.stallTimeout),
          m_backoff(std::move(timing.reconnectDelays)), m_status(std::move(status))
    {
        m_retry->setSingleShot(true);
        QObject::connect(m_retry, &QTimer::timeout, this, [this] { connectNow(); });
    }

    ~LiveConnection() override { dropReply(); }

    void connectNow()
    {
        if (!m_network)
            m_network = new QNetworkAccessManager(this);
        QNetworkRequest request(m_url);
        request.setTransferTimeout(int(m_stallTimeout.count()));
        m_received = false;
        m_servedKeyFrame = false;
        m_status->connections.fetch_add(1);
        m_status->state = LiveSource::State::Connecting;
        m_reply = m_network->get(request);
        m_reply->setReadBufferSize(ReadBufferBytes);
        QObject::connect(m_reply, &QNetworkReply::readyRead, this, [this] { receive(); });
        QObject::connect(m_reply, &QNetworkReply::finished, this, [this] { connectionEnded(); });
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
                                .arg(type, m_url.toDisplayString()),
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
        }
    }

    void connectionEnded()
    {
        if (m_reply && m_reply->bytesAvailable() > 0)
            receive();
        if (!m_reply)
            return; // given up
        const QString reason = m_reply->error() == QNetworkReply::NoError
            ? QStringLiteral("the server closed the stream")
            : m_reply->errorString();
        dropReply();
        if (m_received)
            m_cache->restart();
        const std::chrono::milliseconds delay = m_backoff.next();
        Log::record(QStringLiteral("Live stream broke off (%1); attempt %2 in %3 ms: %4")
                        .arg(reason)
                        .arg(m_backoff.attempt())
                        .arg(delay.count())
                        .arg(m_url.toDisplayString()),
                    Logger);
        m_status->state = LiveSource::State::Waiting;
        m_retry->start(delay);
    }

    void dropReply()
    {
        if (!m_reply)
            return;
        QNetworkReply *reply = std::exchange(m_reply, nullptr);
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }

    const QUrl m_url;
    const std::shared_ptr<KeyFrameCache> m_cache;
    const std::chrono::milliseconds m_stallTimeout;
    ReconnectBackoff m_backoff;
    const std::shared_ptr<LiveSource::Status> m_status;
    QNetworkAccessManager *m_network = nullptr;
    QNetworkReply *m_reply = nullptr;
    QTimer *m_retry = new QTimer(this); // a child, so it moves to the source's thread
    bool m_received = false;       // the current connection delivered stream bytes
    bool m_servedKeyFrame = false; // ... and the cache could serve them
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

bool LiveSource::canPrepare(const QString &address)
{
    const QUrl url(address.trimmed());
    const QString scheme = url.scheme().toLower();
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
