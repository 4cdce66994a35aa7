#pragma once

#include "loopback_stream_server.h"
#include "pulse_fixture.h"
#include "test_streams.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

// What the tests that play live channels with the engine set up once: a
// private sound server, a folder with a red and a blue channel (10 s at 50
// pictures a second, made by ffmpeg) and a loopback server that sends the
// folder's streams live, at their own rate. A test makes further streams
// into the folder as it needs; the server reads them when asked.
//
// start() is called from initTestCase(), which ends when it failed:
//     m_live.start();
//     if (QTest::currentTestFailed())
//         return;
class LiveChannels {
public:
    void start()
    {
        QVERIFY2(m_pulse.start(), qPrintable(m_pulse.log()));
        QVERIFY(m_streams.isValid());
        QVERIFY(TestStreams::makeChannel(m_streams.filePath("red.ts"), "red", 10, 50));
        QVERIFY(TestStreams::makeChannel(m_streams.filePath("blue.ts"), "blue", 10, 50));
        m_server = std::make_unique<LoopbackStreamServer>(m_streams.path(), LoopbackStreamServer::Mode::Live, 10.0);
        QVERIFY(m_server->listen());
    }

    LoopbackStreamServer *server() const { return m_server.get(); }
    QString filePath(const QString &file) const { return m_streams.filePath(file); }

private:
    PulseFixture m_pulse;
    QTemporaryDir m_streams;
    std::unique_ptr<LoopbackStreamServer> m_server;
};
