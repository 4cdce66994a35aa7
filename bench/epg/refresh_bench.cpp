// What a refresh of the guide costs while the program runs, with the
// reference guide (bench/epg/guide_generator.cpp: 1000 channels, 14 days),
// served over HTTPS on 127.0.0.1 by a child process (so that its copy of
// the guide is not counted) together with a live MPEG-TS stream that every
// channel of the guide plays.
//
//   --memory: no window. The start's load (download, parse, order) into the
//     channel list, then refreshes one after another; for each, resident
//     memory before, at the peak (VmHWM, reset before each step) and after,
//     and the heap in use after (what was really given back, whatever the
//     allocator keeps for later).
//   --frames: the program's root component in a real window with the real
//     player, playing the stored channel; refreshes one after another, each
//     after a quiet stretch. Prints the frame counters of the video path
//     (the same as "vistaro.video.pacing") over each refresh (download to
//     swap) and over the second around each swap, against quiet stretches
//     of the same length, and how long the user interface's thread was
//     held at once (the longest gap of a 5 ms timer) during the swap.
//
//   --frames-guide: the same with the programme guide open over the
//     playback (its rows are made anew by the swap).
//
// Usage: epg_refresh_bench --memory|--frames|--frames-guide <guide file> [refreshes]
// (bench/epg/refresh.sh runs both on an X server of its own.)

#include "bench_helpers.h"
#include "epg/epg_provider.h"
#include "epg/guide_refresh.h"
#include "find_item.h"
#include "loopback_stream_server.h"
#include "media/vlc_media_player.h"
#include "model/channel_list.h"
#include "picture/video_frame_source.h"
#include "platform/render_settings.h"
#include "shell/start_up.h"
#include "store/preference_store.h"
#include "test_certificates.h"
#include "test_guide_server.h"
#include "test_streams.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

Q_IMPORT_QML_PLUGIN(VistaroPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_VideoPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_GuidePlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_MediaPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_PicturePlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_DataPlugin)

using namespace std::chrono_literals;

namespace {
double statusMiB(const char *field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

double residentMiB() { return statusMiB("VmRSS:"); }
double peakMiB() { return statusMiB("VmHWM:"); }

// The peak so far becomes the resident size now.
void resetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

double heapInUseMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1 << 20);
}

// Child: serves the stream; prints its port.
int serveStream(const QString &streamDir)
{
    LoopbackStreamServer streams(streamDir, LoopbackStreamServer::Mode::Live, 10.0);
    if (!streams.listen())
        return 1;
    std::printf("%d\n", streams.port());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Child: serves the guide with every channel's address made the stream's;
// prints its port. Apart from the stream's server, so that sending the
// guide does not hold the stream up.
int serveGuide(const QString &guideFile, const QString &certificateDir, quint16 streamPort)
{
    QFile file(guideFile);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QRegularExpression(QStringLiteral("http://127\\.0\\.0\\.1:8090/live/\\d+\\.ts")),
                 QStringLiteral("http://127.0.0.1:%1/live.ts").arg(streamPort));
    TestGuideServer guide(certificateDir + QStringLiteral("/localhost.pem"), certificateDir + QStringLiteral("/localhost.key"));
    if (!guide.ready())
        return 1;
    guide.script({{200, text.toUtf8(), {}}});
    text.clear();
    std::printf("%d\n", guide.serverPort());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

struct Setup {
    QTemporaryDir work;
    TestCertificates certificates;
    QProcess streamServer;
    QProcess guideServer;
    quint16 guidePort = 0;

    static quint16 startChild(QProcess &child, const QStringList &arguments)
    {
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        if (!child.waitForReadyRead(120000))
            return 0;
        return quint16(child.readLine().trimmed().toInt());
    }

    bool start(const QString &guideFile)
    {
        if (!certificates.create()) {
            std::fprintf(stderr, "certificates: %s\n", qPrintable(certificates.error()));
            return false;
        }
        if (!TestStreams::makeChannel(work.filePath(QStringLiteral("live.ts")), QStringLiteral("0x2060a0"), 10, 50,
                                      QStringLiteral("libx264"), QSize(1280, 720))) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return false;
        }
        const quint16 streamPort = startChild(streamServer, {QStringLiteral("--serve-stream"), work.path()});
        if (streamPort == 0)
            return false;
        guidePort = startChild(guideServer, {QStringLiteral("--serve-guide"), guideFile,
                                             QFileInfo(certificates.caFile()).path(), QString::number(streamPort)});
        return guidePort != 0;
    }
    GuideEndpoint endpoint() const
    {
        return {QUrl(QStringLiteral("https://localhost:%1/iptv/epg").arg(guidePort)), certificates.caFile()};
    }
    ~Setup()
    {
        for (QProcess *child : {&guideServer, &streamServer}) {
            child->kill();
            child->waitForFinished();
        }
    }
};

LoadedGuide loadAtStart(EpgProvider &provider)
{
    std::optional<LoadedGuide> loaded;
    provider.loadRemote([&loaded](LoadedGuide guide) { loaded = std::move(guide); });
    if (!waitFor([&] { return loaded.has_value(); }, 300000))
        qFatal("the start's load did not end");
    return std::move(*loaded);
}

// Runs one refresh to its end; whether it replaced the list.
bool refreshOnce(GuideRefresh &refresh)
{
    std::optional<bool> replaced;
    const QMetaObject::Connection connection =
        QObject::connect(&refresh, &GuideRefresh::finished, [&replaced](bool done) { replaced = done; });
    refresh.refreshNow();
    if (!waitFor([&] { return replaced.has_value(); }, 300000))
        qFatal("a refresh did not end");
    QObject::disconnect(connection);
    return *replaced;
}

std::unique_ptr<GuideRefresh> makeRefresh(ChannelList &list, EpgProvider &provider)
{
    // Planned far ahead: the benchmark asks for each refresh itself.
    return std::make_unique<GuideRefresh>(
        list, [&provider](std::function<void(LoadedGuide)> done) { provider.refreshRemote(std::move(done)); },
        GuideRefreshTimings{24h, 24h, 24h});
}

int memory(const QString &guideFile, int refreshes)
{
    Setup setup;
    if (!setup.start(guideFile))
        return 1;
    QTemporaryDir storeDir;
    std::unique_ptr<PreferenceStore> store = PreferenceStore::open(storeDir.path()).store;
    EpgProvider provider(*store, setup.endpoint(), GuideTimings{30000ms, 1000ms});
    ChannelList list;
    const auto row = [](const char *what, double before, double peak, double after, double heap) {
        std::printf("%-12s resident before %6.1f MiB, peak %6.1f MiB (+%6.1f), after %6.1f MiB; heap in use after %6.1f MiB\n",
                    what, before, peak, peak - before, after, heap);
    };

    const double baseline = residentMiB();
    const double heapBaseline = heapInUseMiB();
    resetPeak();
    list.replaceAll(loadAtStart(provider).channels);
    runFor(200); // the guide text goes after the list is handed over
    row("start:", baseline, peakMiB(), residentMiB(), heapInUseMiB());
    const double listMiB = heapInUseMiB() - heapBaseline;
    std::printf("channels %lld; the list on the heap %.1f MiB\n", static_cast<long long>(list.size()), listMiB);
    const double startPeakAbove = peakMiB() - baseline;

    const std::unique_ptr<GuideRefresh> refresh = makeRefresh(list, provider);
    double worst = 0;
    for (int i = 1; i <= refreshes; ++i) {
        const double before = residentMiB();
        resetPeak();
        if (!refreshOnce(*refresh)) {
            std::fprintf(stderr, "refresh %d kept the old guide\n", i);
            return 1;
        }
        runFor(500); // the refresh gives back what it freed on a worker
        const double peak = peakMiB();
        const QByteArray label = "refresh " + QByteArray::number(i) + ":";
        row(label.constData(), before, peak, residentMiB(), heapInUseMiB());
        worst = std::max(worst, peak - baseline);
    }
    std::printf("peak above the baseline: start %.1f MiB, refresh at most %.1f MiB; goal: start + old list = %.1f MiB\n",
                startPeakAbove, worst, startPeakAbove + listMiB);
    malloc_trim(0);
    std::printf("after malloc_trim: resident %.1f MiB, heap in use %.1f MiB\n", residentMiB(), heapInUseMiB());
    return worst <= startPeakAbove + listMiB ? 0 : 3;
}

struct Sample {
    double atMs;
    VideoFrameSource::Pacing pacing;
};

// What the counters did from `from` to `to` (ms), from the samples there.
struct Window {
    qint64 delivered = 0, presented = 0, repeated = 0;
    double longestGapMs = 0; // between two frames presented
};

Window countersOver(const std::vector<Sample> &samples, double from, double to)
{
    Window w;
    const Sample *first = nullptr, *last = nullptr;
    double lastPresentedAt = 0;
    for (const Sample &s : samples) {
        if (s.atMs < from || s.atMs > to)
            continue;
        if (first && s.pacing.presented > last->pacing.presented) {
            if (lastPresentedAt > 0)
                w.longestGapMs = std::max(w.longestGapMs, s.atMs - lastPresentedAt);
            lastPresentedAt = s.atMs;
        }
        if (!first)
            first = &s;
        last = &s;
    }
    if (first) {
        w.delivered = qint64(last->pacing.delivered) - qint64(first->pacing.delivered);
        w.presented = qint64(last->pacing.presented) - qint64(first->pacing.presented);
        w.repeated = qint64(last->pacing.repeated) - qint64(first->pacing.repeated);
    }
    return w;
}

int frames(const QString &guideFile, int refreshes, bool guideOpen)
{
    Setup setup;
    if (!setup.start(guideFile))
        return 1;
    QTemporaryDir storeDir;
    std::unique_ptr<PreferenceStore> store = PreferenceStore::open(storeDir.path()).store;
    store->setInt(QStringLiteral("last_channel"), 500);
    EpgProvider provider(*store, setup.endpoint(), GuideTimings{30000ms, 1000ms});
    ChannelList list;
    list.replaceAll(loadAtStart(provider).channels);

    auto *player = new VlcMediaPlayer;
    VideoFrameSource *source = player->frameSource();
    StartUp startUp;
    startUp.finish({std::nullopt, store.get(), &list, std::nullopt});
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral(":/"));
    engine.setInitialProperties({{QStringLiteral("player"), QVariant::fromValue<QObject *>(player)},
                                 {QStringLiteral("startUp"), QVariant::fromValue<QObject *>(&startUp)}});
    engine.load(QUrl(QStringLiteral("qrc:/Vistaro/Vistaro.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    if (!waitFor([&] { return source->pacing().presented > 100; }, 60000)) {
        std::fprintf(stderr, "the channel shows no pictures\n");
        return 1;
    }
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (guideOpen && window) {
        window->requestActivate();
        waitFor([&] { return window->activeFocusItem() != nullptr; }, 10000);
        // G, as the user opens the programme guide over the playback.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_G, Qt::NoModifier, QStringLiteral("g"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_G, Qt::NoModifier, QStringLiteral("g"));
        QCoreApplication::sendEvent(window, &press);
        QCoreApplication::sendEvent(window, &release);
        runFor(2000);
        QQuickItem *rows = findItem(window->contentItem(), QStringLiteral("guideRows"));
        if (!rows || !rows->isVisible()) {
            std::fprintf(stderr, "the programme guide did not open\n");
            return 1;
        }
        // For comparison: what a move of the focus does to the counters.
        const quint64 repeatedBefore = source->pacing().repeated;
        for (int i = 0; i < 3; ++i) {
            QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            QKeyEvent up(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
            QCoreApplication::sendEvent(window, &down);
            QCoreApplication::sendEvent(window, &up);
            runFor(500);
        }
        std::printf("three moves of the guide's focus: frames shown twice %llu\n",
                    static_cast<unsigned long long>(source->pacing().repeated - repeatedBefore));
    }

    QElapsedTimer clock;
    clock.start();
    std::vector<Sample> samples;
    double lastTick = 0, longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = clock.nsecsElapsed() / 1e6;
        if (lastTick > 0)
            longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
        samples.push_back({now, source->pacing()});
    });
    ticker.start(5);

    const std::unique_ptr<GuideRefresh> refresh = makeRefresh(list, provider);
    double swapAt = 0;
    QObject::connect(&list, &QAbstractItemModel::modelAboutToBeReset, [&] { swapAt = clock.nsecsElapsed() / 1e6; });
    struct Round {
        double start, swap, end, swapGap;
    };
    std::vector<Round> rounds;
    const int quietMs = 5000;
    runFor(quietMs);
    for (int i = 0; i < refreshes; ++i) {
        const double start = clock.nsecsElapsed() / 1e6;
        if (!refreshOnce(*refresh)) {
            std::fprintf(stderr, "refresh %d kept the old guide\n", i + 1);
            return 1;
        }
        const double end = clock.nsecsElapsed() / 1e6;
        // The swap and what the program does at once after it.
        longestGap = 0;
        runFor(1000);
        rounds.push_back({start, swapAt, end, 0});
        runFor(quietMs - 1000);
    }
    ticker.stop();

    // The gap that held the swap: the longest tick gap in the second around it.
    for (Round &round : rounds) {
        double previous = 0;
        for (const Sample &s : samples) {
            if (s.atMs < round.swap - 500 || s.atMs > round.swap + 1000) {
                previous = s.atMs;
                continue;
            }
            if (previous > 0)
                round.swapGap = std::max(round.swapGap, s.atMs - previous);
            previous = s.atMs;
        }
    }
    const auto print = [](const char *what, const Window &w, double ms) {
        std::printf("  %-34s %5.0f ms: delivered %3lld presented %3lld not shown %3lld repeated %3lld, "
                    "longest gap between frames shown %5.1f ms\n",
                    what, ms, static_cast<long long>(w.delivered), static_cast<long long>(w.presented),
                    static_cast<long long>(std::max<qint64>(0, w.delivered - w.presented)),
                    static_cast<long long>(w.repeated), w.longestGapMs);
    };
    std::printf("channels %lld, playing number %d, a frame every 40 ms%s\n", static_cast<long long>(list.size()), 500,
                guideOpen ? ", the programme guide open" : "");
    qint64 notShown = 0, shownTwice = 0;
    double worstHold = 0, worstGap = 0, worstQuietGap = 0;
    for (size_t i = 0; i < rounds.size(); ++i) {
        const Round &r = rounds[i];
        std::printf("refresh %zu: download and parse %.0f ms, the swap held the UI thread %.1f ms at most\n", i + 1,
                    r.swap - r.start, r.swapGap);
        print("whole refresh (request to swap):", countersOver(samples, r.start, r.end + 20), r.end + 20 - r.start);
        const Window swap = countersOver(samples, r.swap - 500, r.swap + 1000);
        print("around the swap (-0.5 s, +1 s):", swap, 1500);
        const Window quiet = countersOver(samples, r.start - 2000, r.start - 500);
        print("quiet, before the refresh:", quiet, 1500);
        notShown += std::max<qint64>(0, swap.delivered - swap.presented);
        shownTwice += swap.repeated;
        // When a frame was shown twice, counted from the swap.
        QStringList repeats;
        for (size_t k = 1; k < samples.size(); ++k)
            if (samples[k].pacing.repeated > samples[k - 1].pacing.repeated && samples[k].atMs > r.start - 500
                && samples[k].atMs < r.swap + 1000)
                repeats << QString::number(samples[k].atMs - r.swap, 'f', 0);
        if (!repeats.isEmpty())
            std::printf("  frames shown twice at (ms from the swap): %s\n", qPrintable(repeats.join(u' ')));
        worstHold = std::max(worstHold, r.swapGap);
        worstGap = std::max(worstGap, swap.longestGapMs);
        worstQuietGap = std::max(worstQuietGap, quiet.longestGapMs);
    }
    // Both ends quiet: nothing in flight between the engine and the screen.
    const VideoFrameSource::Pacing &first = samples.front().pacing, &last = samples.back().pacing;
    std::printf("the whole run (%.0f s): delivered %llu presented %llu dropped %llu repeated %llu\n",
                (samples.back().atMs - samples.front().atMs) / 1000, static_cast<unsigned long long>(last.delivered - first.delivered),
                static_cast<unsigned long long>(last.presented - first.presented),
                static_cast<unsigned long long>(last.dropped - first.dropped),
                static_cast<unsigned long long>(last.repeated - first.repeated));
    // A frame shown twice is a redraw of the window between two of the
    // stream's frames (the guide's rows drawn anew), not a late frame: a
    // move of the guide's focus counts one as well.
    std::printf("frames dropped over the whole run: %llu (goal 0); around the swaps %lld not shown by the end of "
                "their window, %lld shown twice; longest gap between frames shown %.1f ms around the swaps, %.1f ms "
                "when quiet; longest hold of the UI thread %.1f ms\n",
                static_cast<unsigned long long>(last.dropped - first.dropped), static_cast<long long>(notShown),
                static_cast<long long>(shownTwice), worstGap, worstQuietGap, worstHold);
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--serve-stream") == 0) {
        QCoreApplication app(argc, argv);
        return serveStream(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 5 && std::strcmp(argv[1], "--serve-guide") == 0) {
        QCoreApplication app(argc, argv);
        return serveGuide(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), quint16(std::atoi(argv[4])));
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--memory") == 0) {
        QCoreApplication app(argc, argv);
        return memory(QString::fromLocal8Bit(argv[2]), argc == 4 ? std::atoi(argv[3]) : 3);
    }
    const bool guideOpen = argc >= 2 && std::strcmp(argv[1], "--frames-guide") == 0;
    if ((argc == 3 || argc == 4) && (std::strcmp(argv[1], "--frames") == 0 || guideOpen)) {
        QGuiApplication::setApplicationName(QStringLiteral("Vistaro"));
        QGuiApplication app(argc, argv);
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        applyRenderSettings();
        return frames(QString::fromLocal8Bit(argv[2]), argc == 4 ? std::atoi(argv[3]) : 5, guideOpen);
    }
    std::fprintf(stderr, "usage: %s --memory|--frames|--frames-guide <guide file> [refreshes]\n(bench/epg/refresh.sh runs both)\n",
                 argv[0]);
    return 2;
}
