// The frame source across streams and stalls, driven as the engine drives
// it: the engine draws its last picture again while no new one comes (after
// a switch too, before the new stream's first picture), and those redraws
// are neither the new stream's first picture nor changed pictures. The
// engine writes a picture and displays it at its time stamp; a new stream's
// first picture is shown once written.

#include "picture/video_frame_source.h"

#include <QTest>

#include <cstring>
#include <utility>

class TestFrameSourceStreams : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_frames = std::make_unique<VideoFrameSource>();
        char chroma[5] = "I420";
        m_frames->setFormat(PictureFormat::forEngine(chroma, QSize(64, 36)));
    }

    void redrawsAreNotNewPictures_data()
    {
        // Pictures drawn by the engine, by their fill byte; "|" is a switch.
        QTest::addColumn<QString>("drawn");
        QTest::addColumn<int>("latestFill"); // -1: no frame (black)
        QTest::addColumn<int>("changed");
        QTest::newRow("a stream") << "abc" << int('c') << 3;
        QTest::newRow("a stall: the last picture drawn again") << "abbbb" << int('b') << 2;
        QTest::newRow("switch, the previous picture drawn again") << "ab|bb" << -1 << 2;
        QTest::newRow("switch, redraw, then the new stream") << "ab|bbc" << int('c') << 3;
        QTest::newRow("switch, the new stream's first picture") << "ab|c" << int('c') << 3;
        // Up to a limit a picture equal to the previous one is taken for a
        // redraw of it; past the limit it is the new stream's own.
        QTest::newRow("switch, the previous picture drawn again up to the limit")
            << QStringLiteral("b|") + QString(50, u'b') << -1 << 1;
        QTest::newRow("switch to a stream showing the same picture")
            << QStringLiteral("b|") + QString(51, u'b') << int('b') << 2;
        QTest::newRow("two switches, the second stream's picture drawn again")
            << "a|b|b" << -1 << 2;
    }

    void redrawsAreNotNewPictures()
    {
        QFETCH(QString, drawn);
        QFETCH(int, latestFill);
        QFETCH(int, changed);
        for (const QChar c : drawn) {
            if (c == u'|')
                m_frames->startGeneration();
            else
                draw(uchar(c.toLatin1()));
        }
        const VideoFrameSource::Frame latest = m_frames->latestFrame();
        QCOMPARE(latest.isNull() ? -1 : int(latest.picture->planes[0][0]), latestFill);
        QCOMPARE(m_frames->picturesChanged(), quint64(changed));
    }

    void newStreamShowsItsFirstPictureOnceWritten_data()
    {
        // As above; "+x" writes x and the engine holds it until its time
        // stamp, "!" displays the picture held.
        QTest::addColumn<QString>("drawn");
        QTest::addColumn<int>("latestFill");
        QTest::addColumn<int>("changed");
        QTest::addColumn<int>("displayed");
        QTest::newRow("switch, first picture written") << "ab|+c" << int('c') << 3 << 3;
        QTest::newRow("switch, first picture written, then displayed") << "ab|+c!" << int('c') << 3 << 3;
        QTest::newRow("then the stream goes on") << "ab|+c!d" << int('d') << 4 << 4;
        QTest::newRow("switch, second picture written") << "ab|+c!+d" << int('c') << 3 << 3;
        QTest::newRow("within a stream a picture waits for its time") << "ab+c" << int('b') << 2 << 2;
        QTest::newRow("switch, the previous picture written again") << "ab|+b" << -1 << 2 << 2;
        QTest::newRow("switch, the previous picture drawn again") << "ab|+b!" << -1 << 2 << 2;
        QTest::newRow("stopped: written before the next stream") << "ab|+c|" << -1 << 3 << 3;
    }

    void newStreamShowsItsFirstPictureOnceWritten()
    {
        QFETCH(QString, drawn);
        QFETCH(int, latestFill);
        QFETCH(int, changed);
        QFETCH(int, displayed);
        void *held = nullptr;
        for (qsizetype i = 0; i < drawn.size(); ++i) {
            const QChar c = drawn[i];
            if (c == u'|')
                m_frames->startGeneration();
            else if (c == u'+')
                held = write(uchar(drawn[++i].toLatin1()));
            else if (c == u'!')
                m_frames->display(std::exchange(held, nullptr));
            else
                draw(uchar(c.toLatin1()));
        }
        const VideoFrameSource::Frame latest = m_frames->latestFrame();
        QCOMPARE(latest.isNull() ? -1 : int(latest.picture->planes[0][0]), latestFill);
        QCOMPARE(m_frames->picturesChanged(), quint64(changed));
        QCOMPARE(m_frames->framesDisplayed(), quint64(displayed));
    }

private:
    void *write(uchar fill)
    {
        void *planes[3] = {};
        void *id = m_frames->beginWrite(planes);
        const PictureFormat format = m_frames->format();
        for (int i = 0; i < format.planeCount(); ++i)
            std::memset(planes[i], fill, size_t(format.pitches[i]) * size_t(format.lines[i]));
        m_frames->finishWrite(id);
        return id;
    }

    void draw(uchar fill)
    {
        m_frames->display(write(fill));
    }

    std::unique_ptr<VideoFrameSource> m_frames;
};

QTEST_GUILESS_MAIN(TestFrameSourceStreams)
#include "tst_frame_source_streams.moc"
