// The start-up wiring of the guide refresh: the program's app objects, made
// once per process as the program entry makes them, against an HTTPS guide
// server on 127.0.0.1 with a short refresh interval.

#include "epg/guide_refresh.h"
#include "fake_media_player.h"
#include "globals/app.h"
#include "shell/app_objects.h"
#include "test_certificates.h"
#include "test_guide_server.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
QByteArray guideOf(const QList<int> &ids)
{
    QByteArray text = "<?xml version=\"1.0\"?><tv>";
    for (int id : ids)
        text += QStringLiteral("<channel id=\"%1\"><display-name>Kanal %1</display-name>"
                               "<url>http://127.0.0.1:9/%1.ts</url><icon/></channel>")
                    .arg(id)
                    .toUtf8();
    return text + "</tv>";
}
} // namespace

class TestAppGuideRefresh : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(m_certificates.create(), qPrintable(m_certificates.error())); }
    void refreshStartsAfterTheStartUp();

private:
    TestCertificates m_certificates;
};

// A start-up that fails starts no refresh; one that succeeds starts it on
// the list it handed to the screens, which the refresh then refills.
void TestAppGuideRefresh::refreshStartsAfterTheStartUp()
{
    TestGuideServer server(m_certificates.certificate("localhost"), m_certificates.key("localhost"));
    QVERIFY(server.ready());
    server.script({{200, guideOf({1}), {}}, {200, guideOf({1, 2}), {}}});
    QTemporaryDir dir;
    const auto options = [&](const QString &storeDirectory) {
        AppObjects::Options options;
        options.endpoint = GuideEndpoint{server.url(), m_certificates.caFile()};
        options.timings = GuideTimings{20000ms, 20ms};
        // Guides without programmes: the first refresh after the interval,
        // long enough that it is still planned when the test looks.
        options.refreshTimings = GuideRefreshTimings{2s, 0ms, 100ms};
        options.storeDirectory = storeDirectory;
        options.makePlayer = [] { return new FakeMediaPlayer; };
        return options;
    };

    // A store directory below a plain file cannot be made.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    {
        AppObjects failing(options(blocker.fileName() + QStringLiteral("/data")));
        QTRY_VERIFY(failing.startUp()->finished());
        QVERIFY(failing.startUp()->failure());
        QCOMPARE(failing.guideRefresh(), nullptr);
    }
    QCOMPARE(server.requests(), 0);

    AppObjects working(options(dir.filePath(QStringLiteral("app"))));
    QCOMPARE(working.guideRefresh(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(working.startUp()->finished(), 20000);
    QVERIFY(!working.startUp()->failure());
    ChannelList *shown = working.startUp()->channels();
    QCOMPARE(shown, &App::channels());
    QCOMPARE(shown->size(), 1);
    GuideRefresh *refresh = working.guideRefresh();
    QVERIFY(refresh);
    QCOMPARE(refresh->plannedIn(), std::optional(std::chrono::milliseconds(2s)));

    QSignalSpy finished(refresh, &GuideRefresh::finished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(shown->size(), 2);
    QCOMPARE(App::preferences().getString(QStringLiteral("channel_order")), QStringLiteral("[1,2]"));
}

QTEST_GUILESS_MAIN(TestAppGuideRefresh)
#include "tst_app_guide_refresh.moc"
