#include "picture/picture_sizes.h"

#include <QTest>

// Which size the engine is asked for, given its decoder's padded buffer.
class TestPictureSizes : public QObject {
    Q_OBJECT
private slots:
    void guessesTheHeightHiddenInThePadding_data()
    {
        QTest::addColumn<QSize>("buffer");
        QTest::addColumn<QSize>("asked");
        // libavcodec's H.264 buffers: coded height rounded up to 32, plus 2.
        QTest::newRow("1080p") << QSize(1920, 1090) << QSize(1920, 1080);
        QTest::newRow("1080 anamorphic") << QSize(1440, 1090) << QSize(1440, 1080);
        QTest::newRow("720p") << QSize(1280, 738) << QSize(1280, 720);
        QTest::newRow("576i") << QSize(720, 578) << QSize(720, 576);
        QTest::newRow("480i") << QSize(720, 482) << QSize(720, 480);
        QTest::newRow("2160p") << QSize(3840, 2162) << QSize(3840, 2160);
        // Other decoders pad less, or not at all.
        QTest::newRow("MPEG-2 1080i") << QSize(1920, 1088) << QSize(1920, 1080);
        QTest::newRow("unpadded") << QSize(1280, 720) << QSize(1280, 720);
        // No common height within the padding: the buffer as it is.
        QTest::newRow("unusual") << QSize(320, 194) << QSize(320, 194);
        QTest::newRow("just beyond the padding") << QSize(1920, 1114) << QSize(1920, 1114);
        QTest::newRow("below every common height") << QSize(64, 66) << QSize(64, 66);
    }
    void guessesTheHeightHiddenInThePadding()
    {
        QFETCH(QSize, buffer);
        QFETCH(QSize, asked);
        QCOMPARE(PictureSizes().forBuffer(buffer), asked);
    }

    void reportedSizesWinOverTheGuess()
    {
        PictureSizes sizes;
        sizes.learn(QSize(480, 290), QSize(480, 270)); // the guess would be 288
        sizes.learn(QSize(1920, 1090), QSize(1920, 1088));
        QCOMPARE(sizes.forBuffer(QSize(480, 290)), QSize(480, 270));
        QCOMPARE(sizes.forBuffer(QSize(1920, 1090)), QSize(1920, 1088));
        QCOMPARE(sizes.forBuffer(QSize(1280, 738)), QSize(1280, 720)); // other buffers still guessed

        sizes.learn(QSize(480, 290), QSize(472, 266)); // the latest report holds
        QCOMPARE(sizes.forBuffer(QSize(480, 290)), QSize(472, 266));
    }

    void reportsThatCannotBelongToTheBufferAreIgnored_data()
    {
        QTest::addColumn<QSize>("visible");
        QTest::newRow("taller") << QSize(720, 600);
        QTest::newRow("wider") << QSize(1280, 576);
        QTest::newRow("empty") << QSize(0, 0);
    }
    void reportsThatCannotBelongToTheBufferAreIgnored()
    {
        QFETCH(QSize, visible);
        PictureSizes sizes;
        sizes.learn(QSize(720, 578), visible);
        QCOMPARE(sizes.forBuffer(QSize(720, 578)), QSize(720, 576));
    }
};

QTEST_APPLESS_MAIN(TestPictureSizes)
#include "tst_picture_sizes.moc"
