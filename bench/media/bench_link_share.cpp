// What the prepared neighbours cost the playing channel on a link of
// limited rate (bench/media/link_share.sh limits loopback and runs this in
// a network namespace of its own): five live channels served on 127.0.0.1,
// the real player and channel navigation playing channel 1 with 0, 1 and 2
// prepared neighbours on each side, without and with the neighbour guard.
// Per case, over a window after a warm-up: the playing channel's pictures
// per second (and against the 0-neighbour case of this run), its stalls
// (more than 0.5 s without a new picture), and the bytes per second each
// prepared neighbour takes; with the guard, the pictures per second from
// its first suspension to the end of the window.
//   bench_link_share FOLDER LOOP_SECONDS [WARMUP_S WINDOW_S]
// FOLDER holds channel1.ts .. channel5.ts, each a loop of LOOP_SECONDS.

#include "bench_helpers.h"
#include "live/neighbour_preparer.h"
#include "loopback_stream_server.h"
#include "media/vlc_media_player.h"
#include "model/channel_list.h"
#include "picture/video_frame_source.h"
#include "pulse_fixture.h"
#include "store/preference_store.h"
#include "test_channels.h"
#include "widgets/controls/channel_navigation.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {
struct Case {
    int neighbours;
    bool guarded;
};

struct Result {
    double picturesPerSecond = 0;
    int stalls = 0;           // gaps of more than 0.5 s between pictures
    double longestGapS = 0;
    double neighbourKbitPerS = 0; // per neighbour address, averaged over the window
    int suspensions = 0;
    double firstSuspensionS = -1; // seconds after the first picture
    double picturesPerSecondAfter = -1; // from the first suspension to the end
    bool played = false;
};

// One case: a fresh player and navigation on the shared server.
Result run(const Case &c, const QStringList &urls, int warmupS, int windowS)
{
    Result result;
    QTemporaryDir storeDir;
    const std::unique_ptr<PreferenceStore> store = PreferenceStore::open(storeDir.path()).store;
    ChannelList list;
    list.replaceAll(channelsAt(urls));

    // Every cache a neighbour connection fills, with the address it belongs to.
    std::vector<std::pair<QString, std::shared_ptr<KeyFrameCache>>> caches;
    ChannelPlayback playback;
    playback.preparedNeighbours = c.neighbours;
    playback.prepare = [&caches](const StreamAddress &address) {
        auto channel = std::make_unique<LivePreparedChannel>(address);
        caches.emplace_back(address.text(), channel->cache());
        return channel;
    };
    if (!c.guarded)
        playback.neighbourGuard.reset();

    VlcMediaPlayer player;
    VideoFrameSource *frames = player.frameSource();
    auto navigation = std::make_unique<ChannelNavigation>();
    int suspensions = 0;
    qint64 firstPictureNs = 0;
    qint64 suspendedAtNs = 0;
    quint64 framesAtSuspension = 0;
    navigation->start(list, *store, player, playback);
    if (NeighbourGuard *guard = navigation->neighbourGuard()) {
        QObject::connect(guard, &NeighbourGuard::suspendedChanged, [&, guard] {
            if (!guard->suspended())
                return;
            ++suspensions;
            if (result.firstSuspensionS < 0 && firstPictureNs) {
                suspendedAtNs = VideoFrameSource::nowNs();
                framesAtSuspension = frames->framesDisplayed();
                result.firstSuspensionS = (suspendedAtNs - firstPictureNs) / 1e9;
            }
        });
    }

    QDeadlineTimer firstPicture(30000);
    while (frames->framesDisplayed() == 0 && !firstPicture.hasExpired())
        runFor(20);
    if (frames->framesDisplayed() == 0)
        return result;
    result.played = true;
    firstPictureNs = VideoFrameSource::nowNs();
    runFor(warmupS * 1000);

    std::map<const KeyFrameCache *, qint64> bytesBefore;
    for (const auto &[address, cache] : caches)
        bytesBefore[cache.get()] = cache->bytesReceived();
    const quint64 framesBefore = frames->framesDisplayed();
    const qint64 startNs = VideoFrameSource::nowNs();
    // A reopened stream has no latest picture until its first: the gap
    // runs from the last picture seen.
    qint64 lastPictureNs = frames->latestFrame().isNull() ? startNs : frames->latestFrame().displayedAtNs;
    quint64 lastSerial = frames->latestFrame().serial;
    auto noteGap = [&](qint64 gapNs) {
        if (gapNs > 500'000'000)
            ++result.stalls;
        result.longestGapS = std::max(result.longestGapS, gapNs / 1e9);
    };
    QDeadlineTimer window(windowS * 1000);
    while (!window.hasExpired()) {
        runFor(10);
        const VideoFrameSource::Frame frame = frames->latestFrame();
        if (!frame.isNull() && frame.serial != lastSerial) {
            noteGap(frame.displayedAtNs - lastPictureNs);
            lastSerial = frame.serial;
            lastPictureNs = frame.displayedAtNs;
        }
    }
    const qint64 endNs = VideoFrameSource::nowNs();
    noteGap(endNs - lastPictureNs); // a freeze still on at the end counts too
    const double seconds = (endNs - startNs) / 1e9;
    result.picturesPerSecond = (frames->framesDisplayed() - framesBefore) / seconds;
    result.suspensions = suspensions; // the warm-up's too
    if (suspendedAtNs)
        result.picturesPerSecondAfter = (frames->framesDisplayed() - framesAtSuspension) / ((endNs - suspendedAtNs) / 1e9);

    QStringList addresses;
    qint64 neighbourBytes = 0;
    for (const auto &[address, cache] : caches) {
        const auto before = bytesBefore.find(cache.get());
        neighbourBytes += cache->bytesReceived() - (before == bytesBefore.end() ? 0 : before->second);
        if (!addresses.contains(address))
            addresses.append(address);
    }
    if (!addresses.isEmpty())
        result.neighbourKbitPerS = neighbourBytes * 8.0 / 1000.0 / seconds / addresses.size();

    navigation.reset(); // the neighbours' connections end on the pool
    player.stop();
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s FOLDER LOOP_SECONDS [WARMUP_S WINDOW_S]  (run by bench/media/link_share.sh)\n",
                     argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const double loopSeconds = std::atof(argv[2]);
    const int warmupS = argc == 5 ? std::atoi(argv[3]) : 5;
    const int windowS = argc == 5 ? std::atoi(argv[4]) : 20;

    PulseFixture pulse;
    if (!pulse.start()) {
        std::fprintf(stderr, "the sound server did not start\n");
        return 1;
    }
    LoopbackStreamServer server(folder, LoopbackStreamServer::Mode::Live, loopSeconds);
    if (!server.listen()) {
        std::fprintf(stderr, "the stream server did not start\n");
        return 1;
    }
    QStringList urls;
    for (int i = 1; i <= 5; ++i)
        urls.append(server.url(QStringLiteral("channel%1.ts").arg(i)));

    const std::vector<Case> cases{{0, false}, {1, false}, {2, false}, {1, true}, {2, true}};
    std::optional<double> baseline;
    std::printf("%-10s %-6s %8s %6s %7s %8s %14s %12s %s\n", "neighbours", "guard", "pics/s", "ratio", "stalls",
                "longest", "kbit/s/neighb", "after", "suspensions");
    std::fflush(stdout);
    for (const Case &c : cases) {
        const Result r = run(c, urls, warmupS, windowS);
        if (!r.played) {
            std::printf("%-10d %-6s no picture within 30 s\n", c.neighbours, c.guarded ? "on" : "off");
            std::fflush(stdout);
            continue;
        }
        if (c.neighbours == 0)
            baseline = r.picturesPerSecond;
        const QString ratio = baseline && *baseline > 0 ? QString::number(r.picturesPerSecond / *baseline, 'f', 2)
                                                        : QStringLiteral("n/a");
        const QString suspended = !c.guarded ? QStringLiteral("-")
            : r.firstSuspensionS < 0         ? QString::number(r.suspensions)
                                             : QStringLiteral("%1 (first %2 s)").arg(r.suspensions).arg(r.firstSuspensionS, 0, 'f', 1);
        const QString after = r.picturesPerSecondAfter < 0 ? QStringLiteral("-")
                                                           : QString::number(r.picturesPerSecondAfter, 'f', 1);
        std::printf("%-10d %-6s %8.1f %6s %7d %7.1fs %14.0f %12s %s\n", c.neighbours, c.guarded ? "on" : "off",
                    r.picturesPerSecond, qPrintable(ratio), r.stalls, r.longestGapS, r.neighbourKbitPerS,
                    qPrintable(after), qPrintable(suspended));
        std::fflush(stdout);
        runFor(2000); // the ended connections leave the link
    }
    return 0;
}
