// Times the programme guide view on a big guide in a real window: the guide
// file is loaded as the program loads it (EpgProvider::load), the view is
// pushed onto a page stack as the root component pushes it, and Qt Quick
// draws with its default scene graph. It prints
//   - the open time: from the request to open the guide to the first frame
//     swapped after it, several times, against a plain page opened the same
//     way;
//   - frame times while a key is held (auto-repeat at 30 presses a second:
//     Down, Right, Page Down) and while the wheel turns, against the same
//     held key on the plain page;
//   - how many rows and cells exist, to see that only what is in view does.
// A frame's time runs from the input that started it (or, when it follows
// another frame at once, from that frame's swap) to its own swap, so it
// covers the view's work, the scene graph's and the drawing.
// Usage: guide_view_bench <guide file> [playing channel number]

#include "epg/epg_provider.h"
#include "epg/guide_text.h"
#include "model/channel_list.h"
#include "store/preference_store.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

Q_IMPORT_QML_PLUGIN(Vistaro_GuidePlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_DataPlugin)

namespace {
constexpr double frameGoalMs = 20.0;
constexpr double openGoalMs = 100.0;
constexpr int opens = 7;
constexpr int pressesPerSecond = 30;
constexpr int holdMs = 3000;

double nowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '));
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The swap times of the window's frames; the render thread adds to it.
class FrameClock {
public:
    explicit FrameClock(QQuickWindow &window)
    {
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] {
                             std::lock_guard lock(m_mutex);
                             m_swaps.push_back(nowMs());
                         }, Qt::DirectConnection);
    }
    std::vector<double> swapsBetween(double from, double to) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<double> result;
        for (double swap : m_swaps) {
            if (swap > from && swap <= to)
                result.push_back(swap);
        }
        return result;
    }
    // The first swap after `from`, waiting up to `timeoutMs`; -1 when none.
    double firstSwapAfter(double from, int timeoutMs) const
    {
        double found = -1;
        waitUntil([&] {
            const std::vector<double> swaps = swapsBetween(from, 1e300);
            if (!swaps.empty())
                found = swaps.front();
            return found >= 0;
        }, timeoutMs);
        return found;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<double> m_swaps;
};

struct Stats {
    double median = 0, p95 = 0, max = 0;
    int count = 0, over = 0;
};

Stats statsOf(std::vector<double> values)
{
    Stats stats;
    stats.count = int(values.size());
    if (values.empty())
        return stats;
    std::sort(values.begin(), values.end());
    const auto rank = [&](double q) { return values.at(std::min(values.size() - 1, size_t(q * double(values.size())))); };
    stats.median = rank(0.5);
    stats.p95 = rank(0.95);
    stats.max = values.back();
    stats.over = int(std::count_if(values.begin(), values.end(), [](double v) { return v >= frameGoalMs; }));
    return stats;
}

// The frame times of the swaps between `from` and `to`: from the first input
// sent after the frame before (or from that frame, when no input came) to
// the swap.
std::vector<double> frameTimes(const std::vector<double> &swaps, const std::vector<double> &inputs, double from)
{
    std::vector<double> times;
    double previous = from;
    for (double swap : swaps) {
        double start = previous;
        const auto input = std::find_if(inputs.begin(), inputs.end(), [&](double t) { return t > previous; });
        if (input != inputs.end() && *input <= swap)
            start = *input;
        times.push_back(swap - start);
        previous = swap;
    }
    return times;
}

void walk(QQuickItem *item, const std::function<void(QQuickItem *)> &visit)
{
    visit(item);
    for (QQuickItem *child : item->childItems())
        walk(child, visit);
}

QQuickItem *findByName(QQuickItem *root, const QString &name)
{
    QQuickItem *found = nullptr;
    walk(root, [&](QQuickItem *item) {
        if (!found && item->objectName() == name)
            found = item;
    });
    return found;
}

class Bench {
public:
    Bench(QQuickWindow &window, const ChannelList &channels, qsizetype programmes)
        : m_window(window), m_clock(window), m_channels(channels), m_programmes(programmes)
    {
    }

    void run();

private:
    bool busy() const { return m_window.property("busy").toBool(); }
    QQuickItem *page() const { return m_window.property("page").value<QQuickItem *>(); }
    void settle()
    {
        waitUntil([&] { return !busy(); }, 5000);
        wait(300);
    }
    // Opens the page with `method` `opens` times; returns each open time.
    std::vector<double> openTimes(const char *method, bool first);
    Stats hold(const char *name, int key, bool baseline);
    Stats wheel(const char *name, int delta);
    Stats report(const char *name, const std::vector<double> &inputs, const std::vector<double> &handling, double from,
                 double to, bool baseline);
    void countItems(const char *when);

    QQuickWindow &m_window;
    FrameClock m_clock;
    const ChannelList &m_channels;
    qsizetype m_programmes;
    int m_mostCells = 0;
    int m_mostRows = 0;
};

std::vector<double> Bench::openTimes(const char *method, bool first)
{
    std::vector<double> times;
    for (int i = 0; i < opens; ++i) {
        settle();
        const double start = nowMs();
        QMetaObject::invokeMethod(&m_window, method);
        const double pushed = nowMs();
        const double shown = m_clock.firstSwapAfter(pushed, 10000);
        if (shown < 0 || !page()) {
            std::printf("  %s: no frame within 10 s\n", method);
            std::exit(1);
        }
        times.push_back(shown - start);
        std::printf("  %s %d: %.1f ms (push %.1f ms)%s\n", method, i + 1, shown - start, pushed - start,
                    first && i == 0 ? " (first, with loading the view's code)" : "");
        if (i + 1 < opens) {
            settle();
            QMetaObject::invokeMethod(&m_window, "closePage");
        }
    }
    return times;
}

void Bench::countItems(const char *when)
{
    QQuickItem *rows = findByName(m_window.contentItem(), QStringLiteral("guideRows"));
    if (!rows) {
        std::printf("  items %s: no guide rows\n", when);
        return;
    }
    const double top = rows->property("contentY").toDouble();
    const double bottom = top + rows->height();
    int rowCount = 0, rowsInView = 0, cells = 0;
    walk(rows, [&](QQuickItem *item) {
        if (item->objectName().startsWith(QLatin1String("guideRow_"))) {
            ++rowCount;
            if (item->isVisible() && item->y() + item->height() > top && item->y() < bottom)
                ++rowsInView;
        } else if (item->objectName() == QLatin1String("guideCell") || item->objectName() == QLatin1String("focusedCell")) {
            ++cells;
        }
    });
    m_mostRows = std::max(m_mostRows, rowCount);
    m_mostCells = std::max(m_mostCells, cells);
    std::printf("  items %s: %d row items (%d in view) of %lld channels, %d cell items of %lld programmes\n", when,
                rowCount, rowsInView, static_cast<long long>(m_channels.size()), cells,
                static_cast<long long>(m_programmes));
}

Stats Bench::hold(const char *name, int key, bool baseline)
{
    settle();
    std::vector<double> inputs, handling;
    const double from = nowMs();
    QEventLoop loop;
    QTimer presses;
    presses.setInterval(1000 / pressesPerSecond);
    QObject::connect(&presses, &QTimer::timeout, &loop, [&] {
        if (nowMs() - from > holdMs) {
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
            QCoreApplication::sendEvent(&m_window, &release);
            loop.quit();
            return;
        }
        // Held down: the first press, then the keyboard's repeats.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), !inputs.empty());
        const double sent = nowMs();
        press.setTimestamp(ulong(sent));
        inputs.push_back(sent);
        QCoreApplication::sendEvent(&m_window, &press);
        handling.push_back(nowMs() - sent);
    });
    presses.start();
    loop.exec();
    wait(500);
    return report(name, inputs, handling, from, nowMs(), baseline);
}

Stats Bench::wheel(const char *name, int delta)
{
    settle();
    QQuickItem *rows = findByName(m_window.contentItem(), QStringLiteral("guideRows"));
    const QPointF at = rows->mapToScene(QPointF(rows->width() / 2, rows->height() / 2));
    const double startY = rows->property("contentY").toDouble();
    std::vector<double> inputs, handling;
    const double from = nowMs();
    QEventLoop loop;
    QTimer notches;
    notches.setInterval(1000 / pressesPerSecond);
    QObject::connect(&notches, &QTimer::timeout, &loop, [&] {
        if (nowMs() - from > holdMs) {
            loop.quit();
            return;
        }
        QWheelEvent event(at, m_window.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        const double sent = nowMs();
        event.setTimestamp(ulong(sent)); // the list's scrolling speed is worked out from these
        inputs.push_back(sent);
        QCoreApplication::sendEvent(&m_window, &event);
        handling.push_back(nowMs() - sent);
    });
    notches.start();
    loop.exec();
    wait(1500); // the list may glide on after the last notch
    std::printf("  %-22s the list moved %.0f px\n", name, rows->property("contentY").toDouble() - startY);
    return report(name, inputs, handling, from, nowMs(), false);
}

Stats Bench::report(const char *name, const std::vector<double> &inputs, const std::vector<double> &handling,
                    double from, double to, bool baseline)
{
    const Stats frames = statsOf(frameTimes(m_clock.swapsBetween(from, to), inputs, from));
    const Stats handled = statsOf(handling);
    std::printf("  %-22s %3d inputs, %3d frames: median %5.1f ms, p95 %5.1f ms, max %5.1f ms, %d over %.0f ms"
                " (input handling median %.1f ms, max %.1f ms)\n",
                name, int(inputs.size()), frames.count, frames.median, frames.p95, frames.max, frames.over,
                frameGoalMs, handled.median, handled.max);
    if (!baseline)
        countItems(name);
    return frames;
}

void Bench::run()
{
    std::printf("load average at start: %s\n", qPrintable(loadAverage()));
    std::printf("graphics API: %d (see QSGRendererInterface::GraphicsApi), platform %s\n",
                int(m_window.rendererInterface()->graphicsApi()), qPrintable(QGuiApplication::platformName()));

    std::printf("open, %d times each, taking turns in blocks:\n", opens);
    std::vector<double> guideOpens = openTimes("openGuide", true);
    countItems("after opening");
    settle();
    QMetaObject::invokeMethod(&m_window, "closePage");
    std::vector<double> baselineOpens = openTimes("openBaseline", false);
    const Stats baselineKeys = hold("baseline Down", Qt::Key_Down, true);
    settle();
    QMetaObject::invokeMethod(&m_window, "closePage");
    const std::vector<double> moreGuideOpens = openTimes("openGuide", false);
    guideOpens.insert(guideOpens.end(), moreGuideOpens.begin(), moreGuideOpens.end());
    const double coldOpen = guideOpens.front();
    std::vector<double> warmOpens(guideOpens.begin() + 1, guideOpens.end());

    std::printf("held keys (%d presses/s for %.1f s) and the wheel:\n", pressesPerSecond, holdMs / 1000.0);
    std::vector<Stats> phases;
    phases.push_back(hold("guide Down", Qt::Key_Down, false));
    phases.push_back(hold("guide Right", Qt::Key_Right, false));
    phases.push_back(hold("guide Page Down", Qt::Key_PageDown, false));
    phases.push_back(hold("guide Up", Qt::Key_Up, false));
    phases.push_back(hold("guide Left", Qt::Key_Left, false));
    phases.push_back(wheel("guide wheel up", 120));
    phases.push_back(wheel("guide wheel down", -120));

    const Stats open = statsOf(warmOpens);
    const Stats baseOpen = statsOf(baselineOpens);
    Stats worst;
    int over = 0, frames = 0;
    for (const Stats &phase : phases) {
        worst.max = std::max(worst.max, phase.max);
        worst.p95 = std::max(worst.p95, phase.p95);
        worst.median = std::max(worst.median, phase.median);
        over += phase.over;
        frames += phase.count;
    }
    std::printf("load average at end: %s\n", qPrintable(loadAverage()));
    std::printf("open: median %.1f ms of %d (max %.1f ms), the first %.1f ms; plain page %.1f ms: %.2f x the plain"
                " page; goal <= %.0f ms: %s\n",
                open.median, open.count, open.max, coldOpen, baseOpen.median, open.median / baseOpen.median,
                openGoalMs, open.median <= openGoalMs ? "met" : "MISSED");
    std::printf("frames: worst phase median %.1f ms, p95 %.1f ms, max %.1f ms; %d of %d frames >= %.0f ms;"
                " plain page median %.1f ms, max %.1f ms: %.2f x the plain page's median; goal every frame < %.0f"
                " ms: %s\n",
                worst.median, worst.p95, worst.max, over, frames, frameGoalMs, baselineKeys.median, baselineKeys.max,
                worst.median / baselineKeys.median, frameGoalMs, over == 0 ? "met" : "MISSED");
    std::printf("virtualised: at most %d row items and %d cell items of %lld channels and %lld programmes: %s\n",
                m_mostRows, m_mostCells, static_cast<long long>(m_channels.size()),
                static_cast<long long>(m_programmes), m_mostRows < 60 && m_mostCells < 600 ? "yes" : "NO");
}
} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <guide file> [playing channel number]\n", argv[0]);
        return 2;
    }
    // As the program sets them.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    qputenv("QSG_NO_DEPTH_BUFFER", "1");

    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    QTemporaryDir storeDir;
    auto opened = PreferenceStore::open(storeDir.path());
    if (!opened.store) {
        std::fprintf(stderr, "no preference store: %s\n", qPrintable(opened.error));
        return 1;
    }
    QElapsedTimer loading;
    loading.start();
    std::optional<GuideText> text = GuideText::fromUtf8(file.readAll());
    if (!text) {
        std::fprintf(stderr, "guide is not UTF-8\n");
        return 1;
    }
    ChannelList channels;
    {
        EpgProvider provider(*opened.store);
        channels.replaceAll(provider.load(std::move(*text)));
    }
    qsizetype programmes = 0;
    for (const ChannelPtr &channel : channels.items())
        programmes += channel->programs.size();
    std::printf("guide: %lld channels, %lld programmes, loaded in %lld ms\n", static_cast<long long>(channels.size()),
                static_cast<long long>(programmes), static_cast<long long>(loading.elapsed()));
    if (channels.isEmpty())
        return 1;

    const int playing = argc > 2 ? std::atoi(argv[2]) : 1;
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral(":/"));
    engine.setInitialProperties({{QStringLiteral("channels"), QVariant::fromValue<QObject *>(&channels)},
                                 {QStringLiteral("playingNumber"), playing}});
    engine.load(QUrl(QStringLiteral("qrc:/bench/GuideBenchWindow.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return 1;
    if (!waitUntil([&] { return window->isExposed(); }, 10000)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    Bench bench(*window, channels, programmes);
    bench.run();
    return 0;
}
