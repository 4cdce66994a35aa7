#include "epg/guide_download.h"

#include "build_config.h"
#include "globals/app.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>

#include <future>
#include <mutex>

namespace {
// Read once per process. Never destroyed: the certificates must not outlive
// the TLS backend, which goes away with the application.
std::shared_future<QList<QSslCertificate>> &systemRoots()
{
    static std::mutex mutex;
    static auto *roots = new std::shared_future<QList<QSslCertificate>>;
    const std::lock_guard lock(mutex);
    if (!roots->valid())
        *roots = std::async(std::launch::async, [] { return QSslConfiguration::systemCaCertificates(); }).share();
    return *roots;
}

// The extra root is read where the download is asked for, so that a
// missing one is reported there.
QList<QSslCertificate> extraRoots(const QString &caFile)
{
    if (caFile.isEmpty())
        return {};
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
    if (extra.isEmpty())
        Log::debugLine(QStringLiteral("No certificate found in %1; using the system's roots only").arg(caFile));
    return extra;
}

QSslConfiguration sslConfiguration(const QString &caFile, const QList<QSslCertificate> &extra)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (caFile.isEmpty())
        return configuration;
    configuration.setCaCertificates(systemRoots().get() + extra);
    return configuration;
}

// Downloads run on a thread of their own, so that setting up TLS (waiting
// for the system's roots) and taking in the body never wait for the user
// interface, which is busy loading its window at start-up, nor it for
// them. Downloads still running when the application ends go with the
// thread.
QObject *downloadHome()
{
    static QObject *home = nullptr;
    if (!home) {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("guide download"));
        home = new QObject;
        home->moveToThread(thread);
        QObject::connect(thread, &QThread::finished, home, [object = home] { delete object; }, Qt::DirectConnection);
        thread->start();
        qAddPostRoutine([] {
            QThread *thread = home->thread();
            home = nullptr;
            thread->quit();
            thread->wait();
            delete thread;
        });
    }
    return home;
}

// Error codes for an HTTP status still come with a body, which is the
// result; everything else means the body was not received.
bool transferFailed(const QNetworkReply &reply)
{
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return true;
    switch (reply.error()) {
    case QNetworkReply::NoError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return false;
    default:
        return true;
    }
}

// Qt joins repeated headers with ", "; the first value is what counts.
std::optional<QString> reportedClientAddress(const QNetworkReply &reply)
{
    static const QByteArray header = QByteArrayLiteral("x-kv-client-address");
    if (!reply.hasRawHeader(header))
        return std::nullopt;
    const QByteArray joined = reply.rawHeader(header);
    const qsizetype comma = joined.indexOf(',');
    return QString::fromUtf8(comma < 0 ? joined : joined.first(comma)).trimmed();
}
} // namespace

GuideEndpoint GuideEndpoint::fromBuildConfig()
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromUtf8(BuildConfig::guideHost));
    url.setPort(BuildConfig::guidePort);
    url.setPath(QString::fromUtf8(BuildConfig::guidePath));
    return {url, QString::fromUtf8(BuildConfig::guideCaFile)};
}

QString guideTimeStamp()
{
    using namespace std::chrono;
    const qint64 micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const qint64 millis = micros / 1000;
    const int extraMicros = int(micros % 1000);
    QString text = QDateTime::fromMSecsSinceEpoch(millis).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (extraMicros != 0)
        text += QStringLiteral("%1").arg(extraMicros, 3, 10, QLatin1Char('0'));
    return text;
}

void GuideDownload::preloadSystemRoots()
{
    systemRoots();
}

void GuideDownload::start(const GuideEndpoint &endpoint, const GuideTimings &timings, Done done)
{
    Log::record(QStringLiteral("EPG-download started ") + guideTimeStamp());
    QObject *home = downloadHome();
    QMetaObject::invokeMethod(
        home,
        [home, endpoint, timings, extra = extraRoots(endpoint.caFile), done = std::move(done)]() mutable {
            auto *download = new GuideDownload(std::move(done), timings.maxBodyBytes);
            download->setParent(home);
            download->send(endpoint, extra, timings);
        },
        Qt::QueuedConnection);
}

GuideDownload::GuideDownload(Done done, qint64 maxBodyBytes) : m_done(std::move(done)), m_maxBodyBytes(maxBodyBytes) {}

void GuideDownload::send(const GuideEndpoint &endpoint, const QList<QSslCertificate> &extraRoots,
                         const GuideTimings &timings)
{
    m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(endpoint.url);
    request.setTransferTimeout(int(timings.transferTimeout.count()));
    request.setSslConfiguration(sslConfiguration(endpoint.caFile, extraRoots));
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &GuideDownload::checkAnnouncedSize);
    connect(m_reply, &QNetworkReply::readyRead, this, &GuideDownload::readBody);
    connect(m_reply, &QNetworkReply::finished, this, &GuideDownload::finish);

    const auto seconds = std::chrono::duration<double>(timings.deadline).count();
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this, seconds] {
        abandon(QStringLiteral("The guide download from %1 did not finish within %2 s")
                    .arg(m_reply->url().toString()).arg(seconds));
    });
    m_deadline.start(timings.deadline);
}

void GuideDownload::checkAnnouncedSize()
{
    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced > m_maxBodyBytes) {
        abandon(QStringLiteral("The guide from %1 announces %2 bytes, more than the limit of %3 bytes")
                    .arg(m_reply->url().toString()).arg(announced).arg(m_maxBodyBytes));
        return;
    }
    // Knowing the size up front saves growing a large body step by step.
    if (announced > m_body.capacity())
        m_body.reserve(qsizetype(announced));
}

void GuideDownload::readBody()
{
    if (!m_abandonedBecause.isEmpty())
        return;
    if (m_body.size() + m_reply->bytesAvailable() > m_maxBodyBytes) {
        abandon(QStringLiteral("The guide from %1 grew beyond the limit of %2 bytes")
                    .arg(m_reply->url().toString()).arg(m_maxBodyBytes));
        return;
    }
    m_body += m_reply->readAll();
}

// Aborting makes a running reply finish, which completes the download.
void GuideDownload::abandon(const QString &why)
{
    if (!m_abandonedBecause.isEmpty())
        return;
    m_abandonedBecause = why;
    m_body = {};
    if (!m_reply->isFinished())
        m_reply->abort();
}

void GuideDownload::finish()
{
    if (m_reply->isOpen())
        readBody();
    QString failure = m_abandonedBecause;
    if (failure.isEmpty() && transferFailed(*m_reply))
        failure = m_reply->errorString();
    std::optional<GuideText> text;
    if (failure.isEmpty()) {
        text = GuideText::fromUtf8(std::exchange(m_body, {}));
        if (!text)
            failure = QStringLiteral("The guide from %1 is not valid UTF-8").arg(m_reply->url().toString());
    }
    if (!failure.isEmpty()) {
        complete({}, [failure] { Log::debugLine(failure); });
        return;
    }
    const QString finished = QStringLiteral("EPG-download finished (Size: %1)").arg(text->length()) + guideTimeStamp();
    complete(std::move(*text), [address = reportedClientAddress(*m_reply), finished] {
        setClientAddress(address);
        Log::record(finished);
    });
}

// The result, its log line and the client address go to the main thread.
void GuideDownload::complete(GuideText text, std::function<void()> report)
{
    m_deadline.stop();
    m_reply->disconnect(this);
    deleteLater();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done = std::move(m_done), text = std::move(text), report = std::move(report)]() mutable {
            report();
            done(std::move(text));
        },
        Qt::QueuedConnection);
}
