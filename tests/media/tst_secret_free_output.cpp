// Operators put credentials into stream and guide addresses. Whatever the
// program and the media engine write while those addresses fail against
// refusing, broken and hostile servers, through every way an address is
// opened (by the engine, from a prepared connection, the guide download),
// holds none of them: neither the log records and debug lines, nor the
// engine's own messages (asked for at their most detailed here), nor
// anything written to the terminal.

#include "checked_address.h"
#include "epg/guide_download.h"
#include "hostile_http_server.h"
#include "live/live_source.h"
#include "media/vlc_media_player.h"
#include "pulse_fixture.h"
#include "test_certificates.h"
#include "ts_packets.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

#include <unistd.h>

#include <mutex>

namespace {
// Every message of every category, from any thread.
std::mutex linesLock;
QStringList lines;
QtMessageHandler previousHandler = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        std::lock_guard lock(linesLock);
        lines << QStringLiteral("%1: %2").arg(QLatin1String(context.category ? context.category : "-"), message);
    }
    previousHandler(type, context, message);
}

QStringList takeLines()
{
    std::lock_guard lock(linesLock);
    return std::exchange(lines, {});
}

using Answer = HostileHttpServer::Answer;
struct ServerKind {
    const char *name;
    HostileHttpServer::Script script;
    bool closed = false; // nobody listens
};
const ServerKind serverKinds[] = {
    {"closed port", {}, true},
    {"401", {Answer::Status, 401}},
    {"403", {Answer::Status, 403}},
    {"404", {Answer::Status, 404}},
    {"random bytes", {Answer::RandomBytes}},
    {"closes at once", {Answer::CloseAtOnce}},
};

// The address on `hostAndPort` with the row's credentials.
QUrl withCredentials(const QString &scheme, const QString &hostAndPort, const QString &credentials)
{
    return QUrl(scheme + QStringLiteral("://") + credentials.arg(hostAndPort));
}

// Each secret as it may appear: as written, decoded, and in the engine's
// Authorization header.
QStringList formsOf(const QStringList &secrets, const QUrl &url)
{
    QStringList forms;
    for (const QString &secret : secrets)
        forms << secret << QString::fromLatin1(QUrl::toPercentEncoding(secret));
    if (!url.password().isEmpty())
        forms << QString::fromLatin1((url.userName() + u':' + url.password()).toUtf8().toBase64());
    return forms;
}
} // namespace

class TestSecretFreeOutput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The sound server users have: without one the engine falls back
        // to ALSA, whose library leaks as the engine unloads it.
        QVERIFY2(m_pulse.start(), qPrintable(m_pulse.log()));
        QVERIFY2(m_certificates.create(), qPrintable(m_certificates.error()));
        // What reaches the terminal, Qt's default output and the engine's
        // own writes alike, goes to a file that is read as well.
        QVERIFY(m_terminal.open());
        m_savedStderr = ::dup(STDERR_FILENO);
        QVERIFY(::dup2(m_terminal.handle(), STDERR_FILENO) >= 0);
        previousHandler = qInstallMessageHandler(collect);
        QLoggingCategory::setFilterRules(QStringLiteral("vistaro.engine.debug=true\nvistaro.engine.info=true"));
        m_player = std::make_unique<VlcMediaPlayer>();
        QVERIFY(m_player->isReady());
        GuideDownload::preloadSystemRoots(); // as the program does, so that no case waits for them
    }

    void cleanupTestCase()
    {
        m_player.reset();
        qInstallMessageHandler(previousHandler);
        if (m_savedStderr >= 0)
            ::dup2(m_savedStderr, STDERR_FILENO);
    }

    void noSecretInAnyOutput_data()
    {
        QTest::addColumn<QString>("credentials"); // the address behind the scheme; %1: host and port
        QTest::addColumn<QStringList>("secrets");
        QTest::newRow("user and password") << "viewer9x:Pa55-word9@%1/live/42.ts" << QStringList{"viewer9x", "Pa55-word9"};
        QTest::newRow("token query") << "%1/live/42.ts?token=T0ken-4711" << QStringList{"T0ken-4711"};
        QTest::newRow("auth query") << "%1/live/42.ts?channel=42&auth=Auth-0815x" << QStringList{"Auth-0815x"};
        QTest::newRow("credential path") << "%1/live/subscriber7/PathPass-33/42.ts"
                                         << QStringList{"subscriber7", "PathPass-33"};
        QTest::newRow("all of them") << "user8x:AllPass-11@%1/live/user8x/AllPath-22/42.ts?token=AllTok-33&auth=AllAuth-44"
                                     << QStringList{"user8x", "AllPass-11", "AllPath-22", "AllTok-33", "AllAuth-44"};
    }

    void noSecretInAnyOutput()
    {
        QFETCH(QString, credentials);
        QFETCH(QStringList, secrets);
        for (const ServerKind &kind : serverKinds) {
            HostileHttpServer stream(kind.script);
            HostileHttpServer guide(kind.script);
            QVERIFY(guide.useTls(m_certificates.certificate("localhost"), m_certificates.key("localhost")));
            const quint16 streamPort = stream.serverPort(), guidePort = guide.serverPort();
            if (kind.closed) {
                stream.close();
                guide.close();
            }
            const QUrl streamUrl = withCredentials("http", QStringLiteral("127.0.0.1:%1").arg(streamPort), credentials);
            const QUrl guideUrl = withCredentials("https", QStringLiteral("localhost:%1").arg(guidePort), credentials);
            const QStringList forms = formsOf(secrets, streamUrl);
            takeLines();

            // The three ways at once: a prepared connection, the guide, the engine.
            LiveSource::Timing quick;
            quick.reconnectDelays = {std::chrono::milliseconds(20)};
            quick.stallTimeout = std::chrono::milliseconds(300);
            LiveSource prepared(streamUrl, std::make_shared<KeyFrameCache>(), quick);
            prepared.start();
            bool guideDone = false;
            GuideTimings timings;
            timings.transferTimeout = std::chrono::milliseconds(1000);
            GuideDownload::start(this, GuideEndpoint{guideUrl, m_certificates.caFile()}, timings,
                                 [&](DownloadedGuide) { guideDone = true; });
            QSignalSpy failed(m_player.get(), &MediaPlayer::errorOccurred);
            m_player->open(checkedAddress(streamUrl.toString()));

            QTRY_VERIFY_WITH_TIMEOUT(guideDone, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(prepared.connections() >= 2 || prepared.state() == LiveSource::State::Refused,
                                     30000);
            // The engine may take noise for a stream it cannot decode yet
            // and wait: then its messages up to here are what counts.
            const bool noise = kind.script.answer == Answer::RandomBytes;
            QDeadlineTimer engineDone(noise ? 2000 : 30000);
            while (failed.isEmpty() && !engineDone.hasExpired())
                QTest::qWait(20);
            QVERIFY2(noise || !failed.isEmpty(), kind.name);
            prepared.stop();
            // The engine playing a prepared stream is told the address for
            // its log lines only.
            KeyFrameCache cache;
            cache.append(TsPackets::pat() + TsPackets::pmt(0x1b) + TsPackets::picture({0x09, 0x67, 0x68, 0x65}, true)
                         + TsPackets::continuation());
            m_player->openPrepared(cache.openReader(), checkedAddress(streamUrl.toString()));
            QTest::qWait(100);
            m_player->stop();

            QStringList written = takeLines();
            // The failures were written, with the addresses they concern.
            const bool named = !written.filter("[live-source]").filter("127.0.0.1").isEmpty()
                && (noise || !written.filter("Stream could not be played: http://127.0.0.1").isEmpty());
            QVERIFY2(named, qPrintable(QStringLiteral("%1: the failures are not written:\n%2").arg(kind.name, written.join(u'\n'))));
            written += newTerminalLines();
            for (const QString &line : std::as_const(written))
                for (const QString &secret : forms)
                    QVERIFY2(!line.contains(secret),
                             qPrintable(QStringLiteral("%1, \"%2\" in: %3").arg(kind.name, secret, line)));
        }
    }

private:
    PulseFixture m_pulse;

    QStringList newTerminalLines()
    {
        QFile file(m_terminal.fileName());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_terminalRead))
            return {};
        const QByteArray bytes = file.readAll();
        m_terminalRead += bytes.size();
        return QString::fromUtf8(bytes).split(u'\n');
    }

    TestCertificates m_certificates;
    std::unique_ptr<VlcMediaPlayer> m_player;
    QTemporaryFile m_terminal;
    qint64 m_terminalRead = 0;
    int m_savedStderr = -1;
};

QTEST_MAIN(TestSecretFreeOutput)
#include "tst_secret_free_output.moc"
