// Addresses and texts from outside as log lines show them: no secret of an
// address survives, in any of the forms the engine writes them, and no text
// a server chose can start a line of its own.

#include "platform/log_safe.h"

#include <QTest>

class TestLogSafe : public QObject {
    Q_OBJECT

private slots:
    void addressKeepsWhatTellsChannelsApart_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plain") << "http://127.0.0.1:8090/live/1.ts" << "http://127.0.0.1:8090/…/1.ts";
        QTest::newRow("one path part") << "http://tv.example/1.ts" << "http://tv.example/1.ts";
        QTest::newRow("no path") << "https://tv.example" << "https://tv.example";
        QTest::newRow("user and password") << "http://anna:geheim99@tv.example:8080/ch/7.ts"
                                           << "http://tv.example:8080/…/7.ts";
        QTest::newRow("token and auth queries") << "https://tv.example/live/7.ts?token=abc123def&auth=zz9_xx&x"
                                                << "https://tv.example/…/7.ts?token=…&auth=…&…";
        QTest::newRow("credential path") << "http://tv.example/live/anna/geheim99/7.ts" << "http://tv.example/…/7.ts";
        QTest::newRow("path parameter") << "http://tv.example/7.ts;jsessionid=S3ss10n" << "http://tv.example/7.ts";
        QTest::newRow("fragment") << "http://tv.example/7.ts#k=s3cr3t" << "http://tv.example/7.ts";
        QTest::newRow("a query value as key") << "http://tv.example/7.ts?Zm9vYmFyLXNlY3JldA==" << "http://tv.example/7.ts?…";
        QTest::newRow("everything") << "HTTP://anna:geheim99@TV.example:81/live/bob/pw77/7.ts;sid=1?token=t0k&auth=a1#f"
                                    << "http://tv.example:81/…/7.ts?token=…&auth=…";
        QTest::newRow("multicast") << "udp://@239.0.0.1:1234" << "udp://239.0.0.1:1234";
        QTest::newRow("IPv6") << "http://[::1]:8090/a.ts" << "http://[::1]:8090/a.ts";
        QTest::newRow("line break in the file name") << "http://tv.example/a%0Ab.ts" << "http://tv.example/a%0Ab.ts";
        QTest::newRow("not an address") << "channel one" << "(not an address)";
        QTest::newRow("blanks around") << "  http://tv.example/1.ts\n" << "http://tv.example/1.ts";
    }

    void addressKeepsWhatTellsChannelsApart()
    {
        QFETCH(QString, address);
        QFETCH(QString, logged);
        QCOMPARE(LogSafe::address(address), logged);
    }

    void outsideTextIsOneShortLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "video/mp2t" << "video/mp2t";
        QTest::newRow("forged line") << "video/mp2t\r\n[live-source] Live stream delivers again"
                                     << "video/mp2t[live-source] Live stream delivers again";
        QTest::newRow("escape sequence") << "a\x1b[31mred" << "a[31mred";
        QTest::newRow("direction override") << QString::fromUtf8("ab\u202Edc") << "abdc";
        QTest::newRow("line separator") << QString::fromUtf8("a\u2028b") << "ab";
        QTest::newRow("umlauts stay") << QString::fromUtf8("Käse") << QString::fromUtf8("Käse");
        QTest::newRow("long") << QString(100, u'x') << QString(80, u'x') + QString::fromUtf8("…");
    }

    void outsideTextIsOneShortLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(LogSafe::outsideText(text), shown);
    }

    // The engine's own forms of an address, as libVLC 3 writes them.
    void engineMessagesLoseEverySecret_data()
    {
        QTest::addColumn<QString>("message");
        const QString mrl = "http://alice:s3cretpw@127.0.0.1:18403/live/alice/pathpw99/42.ts?token=tok123456&auth=auth7890";
        QTest::newRow("whole address") << "VLC is unable to open the MRL '" + mrl + "'. Check the log for details.";
        QTest::newRow("without scheme") << "creating demux: access='http' demux='any' location='"
                                               + mrl.mid(7) + "' file='(null)'";
        QTest::newRow("path and query only") << "Creating an input for '42.ts?token=tok123456&auth=auth7890'";
        QTest::newRow("request") << "GET /live/alice/pathpw99/42.ts?token=tok123456&auth=auth7890 HTTP/1.1\r\n"
                                    "Host: 127.0.0.1:18403\r\nAuthorization: Basic YWxpY2U6czNjcmV0cHc=\r\n";
        QTest::newRow("decoded") << "file='/live/alice/pathpw99/42.ts'";
    }

    void engineMessagesLoseEverySecret()
    {
        QFETCH(QString, message);
        SecretScrubber scrubber;
        scrubber.learn(QUrl("http://alice:s3cretpw@127.0.0.1:18403/live/alice/pathpw99/42.ts?token=tok123456&auth=auth7890"));
        const QString scrubbed = scrubber.scrub(message);
        for (const char *secret : {"alice", "s3cretpw", "pathpw99", "tok123456", "auth7890", "YWxpY2U6czNjcmV0cHc"})
            QVERIFY2(!scrubbed.contains(QLatin1String(secret)), qPrintable(scrubbed));
        QVERIFY2(!scrubbed.contains(u'\n') && !scrubbed.contains(u'\r'), qPrintable(scrubbed));
        QVERIFY2(scrubbed.contains("42.ts"), qPrintable(scrubbed)); // still says which stream
    }

    // A stream that ends may report after the next one opened; the oldest
    // addresses are forgotten after a while.
    void secretsOfEarlierAddressesStay()
    {
        SecretScrubber scrubber;
        scrubber.learn(QUrl("http://127.0.0.1/7.ts?token=first-token"));
        scrubber.learn(QUrl("http://127.0.0.1/8.ts?token=second-token"));
        QCOMPARE(scrubber.scrub("first-token second-token"), QString::fromUtf8("… …"));
        // Secrets too short to look for are no secrets worth the name.
        scrubber.learn(QUrl("http://127.0.0.1/9.ts?k=ab"));
        QCOMPARE(scrubber.scrub("about"), QStringLiteral("about"));
    }
};

QTEST_GUILESS_MAIN(TestLogSafe)
#include "tst_log_safe.moc"
