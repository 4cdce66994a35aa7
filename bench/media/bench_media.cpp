// Channel switch time: from ChannelNavigation::switchChannel() to the first
// picture of the new stream in the texture item, against a bare libVLC player with video callbacks (the
// floor). Also the CPU seconds per second of 1080p25 playback for both.
//
// Streams: two 1080p25 MPEG-TS files made with ffmpeg, served as endless live
// streams on 127.0.0.1 by a child process (so serving costs no CPU here).
// Audio goes to a private PulseAudio daemon with null sinks.

#include "globals/app.h"
#include "loopback_stream_server.h"
#include "media/video_frame_source.h"
#include "media/video_texture_item.h"
#include "media/vlc_media_player.h"
#include "pulse_fixture.h"
#include "store/preference_store.h"
#include "test_streams.h"
#include "widgets/controls/control_state.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <vlc/vlc.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

// Lets the event loop run (and sleep) for a while, so that CPU time taken
// meanwhile is the players' own.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The process-wide state that the overlay's channel switching works on: a
// settings store in `dir` and one channel per stream address.
Channels setUpChannels(const QString &dir, const QStringList &urls)
{
    App::setPreferences(PreferenceStore::open(dir).store);
    Channels channels;
    for (qsizetype i = 0; i < urls.size(); ++i)
        channels.append(std::make_shared<Channel>(Channel{i + 1, QStringLiteral("Kanal %1").arg(i + 1), urls[i], {}}));
    auto list = std::make_unique<ChannelList>();
    list->replaceAll(channels);
    App::setChannels(std::move(list));
    return channels;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// libVLC with nothing around it: same engine arguments, frames into memory.
class BarePlayer {
public:
    BarePlayer()
    {
        const QByteArray arg = VlcMediaPlayer::engineArguments().first().toUtf8();
        const char *argv[] = {arg.constData()};
        m_instance = libvlc_new(1, argv);
        m_player = libvlc_media_player_new(m_instance);
        libvlc_video_set_format_callbacks(m_player, &BarePlayer::format, nullptr);
        libvlc_video_set_callbacks(m_player, &BarePlayer::lock, nullptr, &BarePlayer::display, this);
    }
    ~BarePlayer()
    {
        libvlc_media_player_stop(m_player);
        libvlc_media_player_release(m_player);
        libvlc_release(m_instance);
    }
    void open(const QString &url)
    {
        libvlc_media_t *media = libvlc_media_new_location(m_instance, url.toUtf8().constData());
        libvlc_media_player_set_media(m_player, media);
        libvlc_media_release(media);
        m_firstFrameNs = 0;
        m_waiting = true;
        libvlc_media_player_play(m_player);
    }
    void stop() { libvlc_media_player_stop(m_player); }
    qint64 firstFrameNs() const { return m_firstFrameNs.load(); }

private:
    static unsigned format(void **opaque, char *chroma, unsigned *width, unsigned *height,
                           unsigned *pitches, unsigned *lines)
    {
        auto *self = static_cast<BarePlayer *>(*opaque);
        std::memcpy(chroma, "RV32", 4);
        pitches[0] = *width * 4;
        lines[0] = *height;
        self->m_buffer.resize(size_t(*width) * *height * 4);
        return 1;
    }
    static void *lock(void *opaque, void **planes)
    {
        planes[0] = static_cast<BarePlayer *>(opaque)->m_buffer.data();
        return nullptr;
    }
    static void display(void *opaque, void *)
    {
        auto *self = static_cast<BarePlayer *>(opaque);
        if (self->m_waiting.exchange(false))
            self->m_firstFrameNs = VideoFrameSource::nowNs();
    }

    libvlc_instance_t *m_instance = nullptr;
    libvlc_media_player_t *m_player = nullptr;
    std::vector<unsigned char> m_buffer;
    std::atomic<bool> m_waiting{false};
    std::atomic<qint64> m_firstFrameNs{0};
};

int serve(const QString &folder)
{
    LoopbackStreamServer server(folder, LoopbackStreamServer::Mode::Live, 10.0);
    if (!server.listen())
        return 1;
    std::printf("%d\n", server.port());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) {
        QCoreApplication app(argc, argv);
        return serve(QString::fromLocal8Bit(argv[2]));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    const int switches = std::max(20, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20);

    PulseFixture pulse;
    if (!pulse.start()) {
        std::fprintf(stderr, "PulseAudio did not start\n");
        return 1;
    }
    QTemporaryDir dir;
    std::printf("Making two 1080p25 streams...\n");
    std::fflush(stdout);
    if (!TestStreams::make(dir.filePath("one.ts"), 1920, 1080, 10, 25, 440)
        || !TestStreams::make(dir.filePath("two.ts"), 1920, 1080, 10, 25, 660)) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {"--serve", dir.path()});
    if (!server.waitForReadyRead(5000))
        return 1;
    const int port = server.readLine().trimmed().toInt();
    const QStringList urls = {QStringLiteral("http://127.0.0.1:%1/one.ts").arg(port),
                              QStringLiteral("http://127.0.0.1:%1/two.ts").arg(port)};

    QTemporaryDir storeDir;
    const Channels channels = setUpChannels(storeDir.path(), urls);

    QQuickWindow window;
    window.resize(960, 540);
    VlcMediaPlayer player;
    VideoTextureItem item(window.contentItem());
    item.setSize(QSizeF(1920, 1080));
    item.setTransformOrigin(QQuickItem::TopLeft);
    item.setScale(0.5);
    item.setFrameSource(player.frameSource());
    window.show();
    ControlState overlay;
    overlay.setPlayer(&player); // starts playback of the first channel

    const int dwellMs = 700; // the new channel plays a while before the next switch
    std::vector<double> ours, bare;
    for (int i = 0; i < switches; ++i) {
        const qint64 start = VideoFrameSource::nowNs();
        overlay.channels()->switchChannel(channels[(i + 1) % 2]);
        const quint64 generation = player.frameSource()->generation();
        if (!waitFor([&] { return item.lastPresentedGeneration() == generation; }, 10000)) {
            std::fprintf(stderr, "switch %d: no picture\n", i);
            continue;
        }
        ours.push_back((item.lastPresentedAtNs() - start) / 1e6);
        runFor(dwellMs);
    }
    runFor(1000);
    const double ourCpuStart = cpuSeconds();
    runFor(10000);
    const double ourCpu = (cpuSeconds() - ourCpuStart) / 10.0;
    player.stop();

    {
        BarePlayer floor;
        for (int i = 0; i < switches; ++i) {
            const qint64 start = VideoFrameSource::nowNs();
            floor.open(urls[(i + 1) % 2]);
            if (!waitFor([&] { return floor.firstFrameNs() != 0; }, 10000)) {
                std::fprintf(stderr, "bare switch %d: no picture\n", i);
                continue;
            }
            bare.push_back((floor.firstFrameNs() - start) / 1e6);
            runFor(dwellMs);
        }
        runFor(1000);
        const double bareCpuStart = cpuSeconds();
        runFor(10000);
        const double bareCpu = (cpuSeconds() - bareCpuStart) / 10.0;
        floor.stop();

        const double ourMedian = median(ours), bareMedian = median(bare);
        std::printf("switches: %zu ours, %zu bare\n", ours.size(), bare.size());
        std::printf("switch to first picture, median: ours %.1f ms, bare libVLC %.1f ms, ratio %.2f (goal <= 1.2)\n",
                    ourMedian, bareMedian, bareMedian > 0 ? ourMedian / bareMedian : 0.0);
        std::printf("CPU seconds per second of 1080p25 playback: ours %.2f, bare libVLC %.2f\n", ourCpu, bareCpu);
    }
    server.terminate();
    server.waitForFinished(2000);
    return 0;
}
