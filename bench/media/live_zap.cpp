// The in-process parts of the live channel switch benchmark (live_zap.sh
// drives them; run that):
//   --ours NEIGHBOURS DWELL_MS SWITCHES URL...
//       the program's channel switching (ChannelNavigation with NEIGHBOURS
//       channels kept ready on each side) in a real window: Up, then the
//       time until the new channel's first picture is presented, the
//       channel played DWELL_MS before the next Up. Prints
//       "switch <ms>" per switch.
//   --cpu NEIGHBOURS SECONDS URL...
//       plays the first channel (the others beside it kept ready) for a
//       warm-up, then prints "cpu <CPU s per s> <received bytes per s>" over
//       SECONDS: the process's own CPU time and the bytes it read from
//       sockets and files (/proc/self/io rchar).
//   --engine RC_PORT DWELL_MS SWITCHES COLOUR...
//       the engine's own player (cvlc) already plays a playlist of the
//       channels, COLOUR naming each one's flat colour: "next" on its rc
//       interface, then the time until the middle of the X screen shows the
//       next channel's colour. Prints "switch <ms>" per switch.

#include "bench_helpers.h"
#include "media/vlc_media_player.h"
#include "model/channel_list.h"
#include "picture/video_frame_source.h"
#include "picture/video_texture_item.h"
#include "store/preference_store.h"
#include "test_channels.h"
#include "widgets/controls/channel_navigation.h"

#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QQuickWindow>
#include <QScreen>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// The program's player and switching, drawing into a real window.
class Program {
public:
    Program(const QStringList &urls, int neighbours) : m_channels(channelsAt(urls))
    {
        m_store = PreferenceStore::open(m_storeDir.path()).store;
        m_list.replaceAll(m_channels);
        m_window.setColor(Qt::black);
        m_window.resize(1280, 720);
        m_item = new VideoTextureItem(m_window.contentItem());
        m_item->setSize(QSizeF(1280, 720));
        m_item->setFrameSource(m_player.frameSource());
        m_window.show();
        ChannelPlayback playback;
        playback.preparedNeighbours = neighbours;
        m_navigation.start(m_list, *m_store, m_player, std::move(playback));
    }
    ~Program() { m_player.stop(); }

    // Milliseconds from `change` to the first presented picture of the
    // stream it opened; -1 when none came.
    double timeToPicture(const std::function<void()> &change)
    {
        const qint64 start = VideoFrameSource::nowNs();
        change();
        const quint64 generation = m_player.frameSource()->generation();
        if (!waitFor([&] { return m_item->lastPresentedGeneration() == generation; }, 10000))
            return -1;
        return (m_item->lastPresentedAtNs() - start) / 1e6;
    }
    ChannelNavigation &navigation() { return m_navigation; }
    bool ready() const { return m_store && m_player.isReady(); }

private:
    Channels m_channels;
    QTemporaryDir m_storeDir;
    std::unique_ptr<PreferenceStore> m_store;
    ChannelList m_list;
    QQuickWindow m_window;
    VideoTextureItem *m_item = nullptr;
    VlcMediaPlayer m_player;
    ChannelNavigation m_navigation;
};

int ours(int neighbours, int dwellMs, int switches, const QStringList &urls)
{
    Program program(urls, neighbours);
    if (!program.ready())
        return 1;
    // The first channel started with the navigation.
    if (program.timeToPicture([] {}) < 0)
        std::fprintf(stderr, "the first channel showed no picture\n");
    runFor(dwellMs);
    for (int i = 0; i < switches; ++i) {
        const double ms = program.timeToPicture([&] { program.navigation().nextChannel(); });
        if (ms < 0)
            std::fprintf(stderr, "switch %d: no picture\n", i);
        else
            std::printf("switch %.1f\n", ms);
        std::fflush(stdout);
        runFor(dwellMs);
    }
    return 0;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return 0;
}

int cpu(int neighbours, int seconds, const QStringList &urls)
{
    Program program(urls, neighbours);
    if (!program.ready() || program.timeToPicture([] {}) < 0)
        return 1;
    runFor(5000); // the neighbours connect and fill their caches
    const double cpu0 = cpuSeconds();
    const qint64 bytes0 = bytesRead();
    const qint64 t0 = VideoFrameSource::nowNs();
    runFor(seconds * 1000);
    const double elapsed = (VideoFrameSource::nowNs() - t0) / 1e9;
    std::printf("cpu %.3f %.0f\n", (cpuSeconds() - cpu0) / elapsed, (bytesRead() - bytes0) / elapsed);
    return 0;
}

// The flat colour in the middle of the screen, as the nearest of `colours`;
// empty while the middle is not one flat colour (black, a picture in change).
QString colourOnScreen(QScreen *screen, const QStringList &colours)
{
    const QRect g = screen->geometry();
    const QImage image = screen->grabWindow(0, g.width() / 2 - 32, g.height() / 2 - 32, 64, 64)
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return {};
    qint64 r = 0, gr = 0, b = 0, n = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4, ++n) {
            const QRgb p = image.pixel(x, y);
            r += qRed(p), gr += qGreen(p), b += qBlue(p);
        }
    const QColor mean(int(r / n), int(gr / n), int(b / n));
    QString best;
    int bestDistance = 80 * 80 * 3; // farther than this from all: none of them
    for (const QString &name : colours) {
        const QColor c = QColor::fromString(name);
        const int d = (c.red() - mean.red()) * (c.red() - mean.red())
                    + (c.green() - mean.green()) * (c.green() - mean.green())
                    + (c.blue() - mean.blue()) * (c.blue() - mean.blue());
        if (d < bestDistance)
            bestDistance = d, best = name;
    }
    return best;
}

int engine(quint16 rcPort, int dwellMs, int switches, const QStringList &colours)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    QTcpSocket rc;
    rc.connectToHost(QStringLiteral("127.0.0.1"), rcPort);
    if (!screen || !rc.waitForConnected(5000))
        return 1;
    // The playlist starts at the first channel.
    int playing = 0;
    if (!waitFor([&] { return colourOnScreen(screen, colours) == colours[0]; }, 20000)) {
        std::fprintf(stderr, "the engine's player shows no first channel\n");
        return 1;
    }
    runFor(dwellMs);
    for (int i = 0; i < switches; ++i) {
        const int next = (playing + 1) % int(colours.size());
        const qint64 start = VideoFrameSource::nowNs();
        rc.write("next\n");
        rc.flush();
        if (waitFor([&] { return colourOnScreen(screen, colours) == colours[next]; }, 10000))
            std::printf("switch %.1f\n", (VideoFrameSource::nowNs() - start) / 1e6);
        else
            std::fprintf(stderr, "engine switch %d: no picture of %s\n", i, qPrintable(colours[next]));
        std::fflush(stdout);
        rc.readAll();
        playing = next;
        runFor(dwellMs);
    }
    return 0;
}

QStringList rest(int argc, char **argv, int from)
{
    QStringList list;
    for (int i = from; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const auto is = [&](const char *mode, int minArgs) { return argc >= minArgs && std::strcmp(argv[1], mode) == 0; };
    if (is("--ours", 7))
        return ours(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), rest(argc, argv, 5));
    if (is("--cpu", 5))
        return cpu(std::atoi(argv[2]), std::atoi(argv[3]), rest(argc, argv, 4));
    if (is("--engine", 7))
        return engine(quint16(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]), rest(argc, argv, 5));
    std::fprintf(stderr, "usage: %s --ours NEIGHBOURS DWELL_MS SWITCHES URL... | --cpu NEIGHBOURS SECONDS URL... |"
                         " --engine RC_PORT DWELL_MS SWITCHES COLOUR...\n(bench/media/live_zap.sh runs the benchmark)\n",
                 argv[0]);
    return 2;
}
