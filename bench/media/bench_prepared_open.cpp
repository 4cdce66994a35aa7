// First picture of a live channel opened from its key-frame cache against
// the same channel opened by its address: a 2 s GOP channel served live on
// 127.0.0.1 (each open joins it where it is), tries of both kinds taken in
// turn, medians and their ratio printed. The channel is 640x360 with moving
// noise, about 8 Mbit/s like an HD channel.
//   bench_prepared_open [tries]     (default 10)

#include "bench_helpers.h"
#include "checked_address.h"
#include "live/live_source.h"
#include "loopback_stream_server.h"
#include "media/vlc_media_player.h"
#include "picture/video_frame_source.h"
#include "pulse_fixture.h"
#include "test_streams.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Milliseconds from `open` to the first picture of the new stream; -1 when
// none came within 10 s.
double timeToFirstPicture(VlcMediaPlayer &player, const std::function<void()> &open)
{
    VideoFrameSource *frames = player.frameSource();
    const qint64 start = VideoFrameSource::nowNs();
    open();
    const quint64 generation = frames->generation();
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const VideoFrameSource::Frame frame = frames->latestFrame();
        if (!frame.isNull() && frame.generation == generation)
            return (frame.displayedAtNs - start) / 1e6;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int tries = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    PulseFixture pulse;
    QTemporaryDir dir;
    if (!pulse.start() || !dir.isValid()
        || !TestStreams::makeChannel(dir.filePath("channel.ts"), "blue", 20, 50, "libx264", QSize(640, 360))) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    LoopbackStreamServer server(dir.path(), LoopbackStreamServer::Mode::Live, 20.0);
    server.listen();
    const StreamAddress url = checkedAddress(server.url("channel.ts"));
    LiveSource source{QUrl(url.text()), std::make_shared<KeyFrameCache>()};
    source.start();
    VlcMediaPlayer player;
    QDeadlineTimer ready(10000);
    while (!source.cache()->servable() && !ready.hasExpired())
        runFor(20);

    std::vector<double> byAddress, fromCache;
    for (int i = 0; i < tries; ++i) {
        // 730 ms between opens: the joins fall on different points of the GOP.
        player.stop();
        runFor(730);
        byAddress.push_back(timeToFirstPicture(player, [&] { player.open(url); }));
        player.stop();
        runFor(730);
        qsizetype cached = -1; // -1: not servable, opened by address
        fromCache.push_back(timeToFirstPicture(player, [&] {
            if (auto reader = source.cache()->openReader()) {
                cached = reader->available();
                player.openPrepared(reader, url);
            } else {
                player.open(url); // counted as what the user would get
            }
        }));
        std::printf("try %d: address %.0f ms, cache %.0f ms (%lld KiB cached)\n", i + 1, byAddress.back(),
                    fromCache.back(), (long long)(cached / 1024));
    }
    const double address = median(byAddress), cache = median(fromCache);
    std::printf("first picture, median of %d: by address %.0f ms (max %.0f), from the cache %.0f ms (max %.0f), "
                "ratio cache/address %.2f\n",
                tries, address, *std::max_element(byAddress.begin(), byAddress.end()), cache,
                *std::max_element(fromCache.begin(), fromCache.end()), address > 0 ? cache / address : 0.0);
    player.stop();
    source.stop();
    return 0;
}
