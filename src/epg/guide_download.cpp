#include "epg/guide_download.h"

#include "build_config.h"
#include "platform/background_task.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/network_failure.h"
#include "platform/start_timeline.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

namespace {
using Roots = QList<QSslCertificate>;

// What is reserved for a body before any of it arrived.
constexpr qint64 FirstReserveBytes = qint64(4) << 20;
using RootsReady = std::function<void(const Roots &)>;

// The system's roots, read once per process on the main thread's behalf.
// Never destroyed: the certificates must not outlive the TLS backend, which
// goes away with the application.
struct SystemRoots {
    Roots *roots = nullptr;       // set once read
    bool loading = false;
    QList<RootsReady> waiting;    // downloads that asked before they were read
};

SystemRoots &systemRoots()
{
    static auto *state = new SystemRoots;
    return *state;
}

void loadSystemRoots()
{
    SystemRoots &state = systemRoots();
    if (state.roots || state.loading)
        return;
    state.loading = true;
    const auto delivered = [](Roots roots) {
        SystemRoots &state = systemRoots();
        state.loading = false;
        state.roots = new Roots(std::move(roots));
        for (const RootsReady &ready : std::exchange(state.waiting, {}))
            ready(*state.roots);
    };
    BackgroundTask::run(
        QCoreApplication::instance(), [] { return QSslConfiguration::systemCaCertificates(); }, delivered,
        [delivered](const QString &failure) {
            Log::debugLine(QStringLiteral("Reading the system's root certificates failed: ") + failure);
            delivered({});
        });
}

// Calls `ready` with the system's roots, at once when they have been read.
void withSystemRoots(RootsReady ready)
{
    SystemRoots &state = systemRoots();
    if (state.roots) {
        ready(*state.roots);
        return;
    }
    state.waiting.append(std::move(ready));
    loadSystemRoots();
}

// The extra root is read where the download is asked for, so that a
// missing one is reported there.
Roots extraRoots(const QString &caFile)
{
    if (caFile.isEmpty())
        return {};
    const Roots extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
    if (extra.isEmpty())
        Log::debugLine(QStringLiteral("No certificate found in %1; using the system's roots only").arg(caFile));
    return extra;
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

// What the worker hands back: a failure's description, or the text with
// the address and the "finished" record, timed when the body was complete.
struct TransferOutcome {
    QString failure;
    GuideText text;
    std::optional<QString> clientAddress;
    QString finishedRecord;
};

// One GET, made and run to its end on the worker thread that creates it.
class Transfer {
public:
    Transfer(const GuideEndpoint &endpoint, const Roots &caCertificates, const GuideTimings &timings)
        : m_url(endpoint.url), m_maxBodyBytes(timings.maxBodyBytes)
    {
        QNetworkRequest request(endpoint.url);
        request.setTransferTimeout(int(timings.transferTimeout.count()));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        if (!endpoint.caFile.isEmpty())
            configuration.setCaCertificates(caCertificates);
        request.setSslConfiguration(configuration);
        m_reply = m_network.get(request);
        QObject::connect(m_reply, &QNetworkReply::metaDataChanged, &m_loop, [this] { checkAnnouncedSize(); });
        QObject::connect(m_reply, &QNetworkReply::readyRead, &m_loop, [this] { readBody(); });
        QObject::connect(m_reply, &QNetworkReply::finished, &m_loop, &QEventLoop::quit);
        QObject::connect(m_reply, &QNetworkReply::sslErrors, &m_loop,
                         [this](const QList<QSslError> &errors) { m_sslErrors = errors; });

        const auto seconds = std::chrono::duration<double>(timings.deadline).count();
        m_deadline.setSingleShot(true);
        QObject::connect(&m_deadline, &QTimer::timeout, &m_loop, [this, seconds] {
            abandon(QStringLiteral("The guide download from %1 did not finish within %2 s")
                        .arg(LogSafe::address(m_url)).arg(seconds));
        });
        m_deadline.start(timings.deadline);
    }

    // Runs this thread's event loop until the reply has finished, or until
    // the thread is told to quit because the program ends.
    TransferOutcome run()
    {
        if (!m_reply->isFinished())
            m_loop.exec();
        m_deadline.stop();
        if (!m_reply->isFinished())
            return {QStringLiteral("The guide download from %1 ended with the program").arg(LogSafe::address(m_url)),
                    {}, {}, {}};
        return finish();
    }

private:
    void checkAnnouncedSize()
    {
        m_announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (m_announced > m_maxBodyBytes) {
            abandon(QStringLiteral("The guide from %1 announces %2 bytes, more than the limit of %3 bytes")
                        .arg(LogSafe::address(m_url)).arg(m_announced).arg(m_maxBodyBytes));
            return;
        }
        makeRoomFor(std::min<qint64>(m_announced, FirstReserveBytes));
    }

    // Grows the body in doubling steps, the last one to the announced size
    // exactly, so that a large guide is not copied step by step. What is
    // reserved stays within twice what arrived: a server that announces
    // hundreds of megabytes and sends a few bytes costs nothing.
    void makeRoomFor(qint64 needed)
    {
        if (needed <= m_body.capacity())
            return;
        qint64 room = std::max<qint64>(needed, 2 * qint64(m_body.capacity()));
        if (m_announced >= needed)
            room = std::min(room, m_announced);
        m_body.reserve(qsizetype(room));
    }

    void readBody()
    {
        if (!m_abandonedBecause.isEmpty())
            return;
        if (m_body.size() + m_reply->bytesAvailable() > m_maxBodyBytes) {
            abandon(QStringLiteral("The guide from %1 grew beyond the limit of %2 bytes")
                        .arg(LogSafe::address(m_url)).arg(m_maxBodyBytes));
            return;
        }
        makeRoomFor(m_body.size() + m_reply->bytesAvailable());
        m_body += m_reply->readAll();
    }

    // Aborting makes a running reply finish, which ends the loop.
    void abandon(const QString &why)
    {
        if (!m_abandonedBecause.isEmpty())
            return;
        m_abandonedBecause = why;
        m_body = {};
        if (!m_reply->isFinished())
            m_reply->abort();
    }

    TransferOutcome finish()
    {
        if (m_reply->isOpen())
            readBody();
        QString failure = m_abandonedBecause;
        if (failure.isEmpty() && transferFailed(*m_reply))
            failure = QStringLiteral("The guide download from %1 failed: %2")
                          .arg(LogSafe::address(m_url), NetworkFailure::describe(*m_reply, m_sslErrors));
        std::optional<GuideText> text;
        if (failure.isEmpty()) {
            StartTimeline::mark("guide body received");
            text = GuideText::fromUtf8(std::exchange(m_body, {}));
            if (!text)
                failure = QStringLiteral("The guide from %1 is not valid UTF-8").arg(LogSafe::address(m_url));
        }
        if (!failure.isEmpty())
            return {failure, {}, {}, {}};
        StartTimeline::mark("download finished");
        QString finished = QStringLiteral("EPG-download finished (Size: %1)").arg(text->length()) + guideTimeStamp();
        return {{}, std::move(*text), reportedClientAddress(*m_reply), std::move(finished)};
    }

    const QUrl m_url;
    const qint64 m_maxBodyBytes;
    QTimer m_deadline;
    QNetworkAccessManager m_network; // owns the reply; deleting it aborts a running one
    QNetworkReply *m_reply = nullptr;
    QByteArray m_body;
    qint64 m_announced = -1; // the Content-Length, -1 when there is none
    QList<QSslError> m_sslErrors;
    QString m_abandonedBecause; // set when we cut the transfer short
    // The context of every connection above: declared last, so that it goes
    // first and nothing reaches this object while the network goes.
    QEventLoop m_loop;
};

void transferInBackground(QObject *receiver, const GuideEndpoint &endpoint, const Roots &caCertificates,
                          const GuideTimings &timings, GuideDownload::Done done)
{
    BackgroundTask::run(
        receiver,
        [endpoint, caCertificates, timings] { return Transfer(endpoint, caCertificates, timings).run(); },
        [done](TransferOutcome outcome) {
            if (!outcome.failure.isEmpty()) {
                Log::debugLine(outcome.failure);
                done({});
                return;
            }
            Log::record(outcome.finishedRecord);
            StartTimeline::mark("text handed over");
            done({std::move(outcome.text), true, std::move(outcome.clientAddress)});
        },
        [done](const QString &failure) {
            Log::debugLine(failure);
            done({});
        });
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
    loadSystemRoots();
}

void GuideDownload::start(QObject *receiver, const GuideEndpoint &endpoint, const GuideTimings &timings, Done done)
{
    Log::record(QStringLiteral("EPG-download started ") + guideTimeStamp());
    if (endpoint.caFile.isEmpty()) {
        transferInBackground(receiver, endpoint, {}, timings, std::move(done));
        return;
    }
    // An extra root is trusted beside the system's, which must be read first.
    withSystemRoots([receiver = QPointer(receiver), endpoint, timings, extra = extraRoots(endpoint.caFile),
                     done = std::move(done)](const Roots &roots) {
        if (receiver)
            transferInBackground(receiver, endpoint, roots + extra, timings, done);
    });
}
