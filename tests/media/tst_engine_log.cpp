// The media engine's own messages with the real engine: a normal run's
// terminal stays quiet, and the messages tell what the engine reports no
// other way: a server that refuses the stream (asked again less and less
// often by the watchdog), and a redirect the engine must not follow.

#include "category_log.h"
#include "checked_address.h"
#include "hostile_http_server.h"
#include "media/vlc_media_player.h"
#include "picture/video_frame_source.h"
#include "playback/playback_watchdog.h"
#include "pulse_fixture.h"
#include "test_streams.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <unistd.h>

using namespace std::chrono_literals;
using Answer = HostileHttpServer::Answer;
Q_DECLARE_METATYPE(HostileHttpServer::Script)

class TestEngineLog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The sound server users have: without one the engine falls back
        // to ALSA, whose library leaks as the engine unloads it.
        QVERIFY2(m_pulse.start(), qPrintable(m_pulse.log()));
        QVERIFY(m_files.isValid());
        QVERIFY(TestStreams::makeChannel(m_files.filePath("local.ts"), "red", 10, 25));
        CategoryLog::start("vistaro.log");
        m_player = std::make_unique<VlcMediaPlayer>();
        QVERIFY(m_player->isReady());
    }

    void cleanupTestCase() { m_player.reset(); }

    void init() { CategoryLog::clear(); }

    // With no logging rules set, a failing stream leaves the terminal to the
    // program's own line.
    void terminalStaysQuiet()
    {
        HostileHttpServer server({Answer::Status, 404});
        QTemporaryFile terminal;
        QVERIFY(terminal.open());
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(terminal.handle(), STDERR_FILENO);
        QSignalSpy failed(m_player.get(), &MediaPlayer::errorOccurred);
        m_player->open(checkedAddress(server.url()));
        const bool reported = failed.wait(10000);
        m_player->stop();
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        QVERIFY(reported);
        QFile written(terminal.fileName());
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(written.readAll()).split(u'\n', Qt::SkipEmptyParts);
        for (const QString &line : lines)
            QVERIFY2(line.contains("Stream could not be played"), qPrintable(line));
    }

    void refusalIsRecognised_data()
    {
        QTest::addColumn<HostileHttpServer::Script>("script");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("403") << HostileHttpServer::Script{Answer::Status, 403} << "HTTP 403";
        QTest::newRow("404") << HostileHttpServer::Script{Answer::Status, 404} << "HTTP 404";
        QTest::newRow("410") << HostileHttpServer::Script{Answer::Status, 410} << "HTTP 410";
        QTest::newRow("503: the server's trouble") << HostileHttpServer::Script{Answer::Status, 503} << "";
        QTest::newRow("closes at once") << HostileHttpServer::Script{Answer::CloseAtOnce} << "";
    }

    void refusalIsRecognised()
    {
        QFETCH(HostileHttpServer::Script, script);
        QFETCH(QString, refusal);
        HostileHttpServer server(script);
        QSignalSpy failed(m_player.get(), &MediaPlayer::errorOccurred);
        m_player->open(checkedAddress(server.url()));
        QVERIFY(failed.wait(10000));
        QCOMPARE(m_player->refusal(), refusal);
        QVERIFY(failed.first().first().toString().contains(refusal));
        m_player->stop();
    }

    void redirectNotFollowed_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("to a local file") << "file://" + m_files.filePath("local.ts");
        QTest::newRow("to a device") << QStringLiteral("v4l2:///dev/video0");
    }

    // The engine would play the file it was redirected to; it is stopped
    // before it shows it, and the failure says why.
    void redirectNotFollowed()
    {
        QFETCH(QString, target);
        HostileHttpServer server({Answer::Redirect, 0, target.toUtf8()});
        QSignalSpy failed(m_player.get(), &MediaPlayer::errorOccurred);
        m_player->open(checkedAddress(server.url()));
        QVERIFY(failed.wait(10000));
        QVERIFY2(failed.first().first().toString().contains("not opened"), qPrintable(failed.first().first().toString()));
        QVERIFY2(m_player->refusal().contains("redirect"), qPrintable(m_player->refusal()));
        QTest::qWait(1000); // the file would play by now
        QVERIFY(m_player->frameSource()->latestFrame().isNull());
        m_player->stop();
    }

    // A redirect to another http address is followed.
    void plainRedirectFollowed()
    {
        HostileHttpServer refusing({Answer::Status, 403});
        HostileHttpServer redirecting({Answer::Redirect, 0, refusing.url().toUtf8()});
        QSignalSpy failed(m_player.get(), &MediaPlayer::errorOccurred);
        m_player->open(checkedAddress(redirecting.url()));
        QVERIFY(failed.wait(10000));
        QVERIFY(refusing.requests() >= 1);
        QCOMPARE(m_player->refusal(), QStringLiteral("HTTP 403"));
        m_player->stop();
    }

    void watchdogAsksARefusingServerLessOften_data()
    {
        QTest::addColumn<HostileHttpServer::Script>("script");
        QTest::addColumn<bool>("refused");
        QTest::newRow("403") << HostileHttpServer::Script{Answer::Status, 403} << true;
        QTest::newRow("503") << HostileHttpServer::Script{Answer::Status, 503} << false;
    }

    // The watchdog's waits: quick ones for a server in trouble (its picture
    // must come back soon after it does), growing ones while the server
    // refuses; one log line for all the attempts.
    void watchdogAsksARefusingServerLessOften()
    {
        QFETCH(HostileHttpServer::Script, script);
        QFETCH(bool, refused);
        HostileHttpServer server(script);
        PlaybackWatchdog::Timing timing;
        timing.reopenDelays = {100ms};
        timing.refusedDelays = {100ms, 60s};
        timing.stallTimeout = 60s;
        PlaybackWatchdog watchdog(*m_player, timing);
        QSignalSpy failed(m_player.get(), &MediaPlayer::errorOccurred);
        m_player->open(checkedAddress(server.url()));
        watchdog.watch(QStringLiteral("Kanal\n[forged] line"), [&] { m_player->open(checkedAddress(server.url())); });
        if (refused) {
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, 10000);
            QTest::qWait(2000); // the next wait is a minute
            QCOMPARE(failed.size(), 2);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(failed.size() >= 4, 20000);
        }
        watchdog.cancel();
        m_player->stop();
        const QStringList lines = CategoryLog::lines().filter("Stream of channel");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(refused ? "was refused (HTTP 403)" : "failed"), qPrintable(lines.first()));
        QVERIFY2(lines.first().contains("Kanal[forged] line"), qPrintable(lines.first()));
    }

private:
    PulseFixture m_pulse;
    QTemporaryDir m_files;
    std::unique_ptr<VlcMediaPlayer> m_player;
};

QTEST_MAIN(TestEngineLog)
#include "tst_engine_log.moc"
