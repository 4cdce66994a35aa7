// The in-process parts of the media benchmark (run.sh drives them):
//   --serve DIR SECONDS     serves the files of DIR on 127.0.0.1 as endless
//                           live streams (each file plays SECONDS); prints the port
//   --engine-arguments      prints the program's media engine arguments, so
//                           the engine's own player runs with the same ones
//   --zap URL1 URL2 [N]     channel switch time: N switches (at least 20)
//                           from ChannelNavigation::switchChannel() to the
//                           first picture of the new stream drawn by the
//                           texture item in a real window (the X server of
//                           DISPLAY, Qt Quick's default scene graph), against
//                           a bare libVLC player with video callbacks (the
//                           floor). Prints "zap <ours ms> <bare ms> <n ours> <n bare>"
//                           (medians). Sound goes to the server of PULSE_SERVER.

#include "bench_helpers.h"
#include "loopback_stream_server.h"
#include "media/vlc_media_player.h"
#include "model/channel_list.h"
#include "picture/video_frame_source.h"
#include "picture/video_texture_item.h"
#include "store/preference_store.h"
#include "test_channels.h"
#include "widgets/controls/control_state.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <vlc/vlc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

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

int serve(const QString &folder, double seconds)
{
    LoopbackStreamServer server(folder, LoopbackStreamServer::Mode::Live, seconds);
    if (!server.listen())
        return 1;
    std::printf("%d\n", server.port());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int zap(const QStringList &urls, int switches)
{
    QTemporaryDir storeDir;
    const std::unique_ptr<PreferenceStore> store = PreferenceStore::open(storeDir.path()).store;
    if (!store)
        return 1;
    const Channels channels = channelsAt(urls);
    ChannelList list;
    list.replaceAll(channels);

    QQuickWindow window;
    window.setTitle(QStringLiteral("bench_media"));
    window.setColor(Qt::black);
    window.resize(1280, 720);
    VlcMediaPlayer player;
    VideoTextureItem item(window.contentItem());
    item.setSize(QSizeF(1920, 1080));
    item.setTransformOrigin(QQuickItem::TopLeft);
    item.setScale(1280.0 / 1920.0);
    item.setFrameSource(player.frameSource());
    window.show();
    ControlState overlay;
    overlay.setChannels(&list);
    overlay.setPreferences(store.get());
    overlay.setPlayer(&player); // starts playback of the first channel

    const int dwellMs = 700; // the new channel plays a while before the next switch
    std::vector<double> ours, bare;
    for (int i = 0; i < switches; ++i) {
        const qint64 start = VideoFrameSource::nowNs();
        overlay.navigation()->switchChannel(channels[(i + 1) % 2]);
        const quint64 generation = player.frameSource()->generation();
        if (!waitFor([&] { return item.lastPresentedGeneration() == generation; }, 10000)) {
            std::fprintf(stderr, "switch %d: no picture\n", i);
            continue;
        }
        ours.push_back((item.lastPresentedAtNs() - start) / 1e6);
        runFor(dwellMs);
    }
    player.stop();
    window.hide();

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
        floor.stop();
    }
    std::printf("zap %.1f %.1f %zu %zu\n", median(ours), median(bare), ours.size(), bare.size());
    return ours.empty() || bare.empty() ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--serve") == 0) {
        QCoreApplication app(argc, argv);
        return serve(QString::fromLocal8Bit(argv[2]), std::atof(argv[3]));
    }
    if (argc == 2 && std::strcmp(argv[1], "--engine-arguments") == 0) {
        std::printf("%s\n", qPrintable(VlcMediaPlayer::engineArguments().join(u' ')));
        return 0;
    }
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--zap") == 0) {
        QGuiApplication app(argc, argv);
        const int switches = std::max(20, argc == 5 ? std::atoi(argv[4]) : 20);
        return zap({QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])}, switches);
    }
    std::fprintf(stderr, "usage: %s --serve DIR SECONDS | --engine-arguments | --zap URL1 URL2 [SWITCHES]\n"
                         "(bench/media/run.sh runs the whole benchmark)\n", argv[0]);
    return 2;
}
