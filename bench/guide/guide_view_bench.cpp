// Times the programme guide view on a big guide in a real window: the guide
// file is loaded as the program loads it (EpgProvider::load), the view is
// pushed onto a page stack as the root component pushes it, and Qt Quick
// draws with its default scene graph. It prints
//   - the open time: from the request to open the guide to the first frame
//     swapped after it, several times, against a plain page opened the same
//     way;
//   - frame times while a key is held (auto-repeat at 30 presses a second:
//     Down, Right, Page Down, Up, Left) and while the wheel turns, against
//     the same held key on the plain page and the same wheel on a plain
//     list as long as the guide (which shows what the list and the render
//     loop cost without the guide's work);
//   - how many rows and cells exist, to see that only what is in view does;
//   - the search: each key press typed into the guide (letters, digits,
//     Backspace), one at a time, from the press to the first frame swapped
//     after it, which shows the rows the typed text leaves; against the same
//     presses on the plain page.
// A frame's time runs from the input that started it (or, when it follows
// another frame at once, from that frame's swap) to its own swap, so it
// covers the view's work, the scene graph's and the drawing.
// Usage: guide_view_bench <guide file> [playing channel number]

#include "epg/epg_provider.h"
#include "epg/guide_text.h"
#include "model/channel_list.h"
#include "platform/render_settings.h"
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
constexpr double searchGoalMs = 50.0;
// Typed into the guide's search of the reference guide, whose channels are
// "Kanal <n> – Österreich": presses that narrow the rows down to one, that
// bring all of them back, and letters that keep them all.
const QStringList searchPresses{"1", "2", "3", "\b", "\b", "\b", "4", "2", "\b", "\b", "9", "9", "9", "\b",
                                "\b", "\b", "o", "s", "t", "e", "r", "\b", "\b", "\b", "\b", "\b", "7", "\b"};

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

// The times of the window's frames: when each began on the user interface's
// thread (after animating, before polishing and synchronising) and when
// each was swapped; the render thread adds the swaps.
class FrameClock {
public:
    explicit FrameClock(QQuickWindow &window)
    {
        QObject::connect(&window, &QQuickWindow::afterAnimating, &window, [this] {
                             std::lock_guard lock(m_mutex);
                             m_starts.push_back(nowMs());
                         }, Qt::DirectConnection);
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] {
                             std::lock_guard lock(m_mutex);
                             m_swaps.push_back(nowMs());
                         }, Qt::DirectConnection);
    }
    std::vector<double> swapsBetween(double from, double to) const
    {
        std::lock_guard lock(m_mutex);
        return between(m_swaps, from, to);
    }
    std::vector<double> startsBetween(double from, double to) const
    {
        std::lock_guard lock(m_mutex);
        return between(m_starts, from, to);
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
    static std::vector<double> between(const std::vector<double> &times, double from, double to)
    {
        std::vector<double> result;
        for (double t : times) {
            if (t > from && t <= to)
                result.push_back(t);
        }
        return result;
    }

    mutable std::mutex m_mutex;
    std::vector<double> m_starts;
    std::vector<double> m_swaps;
};

struct Stats {
    double median = 0, p95 = 0, max = 0;
    int count = 0, over = 0;
};

// A phase's frames: from input to swap, and their work.
struct Phase {
    Stats frames, work;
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
// the swap. They include the render loop's wait for its next tick.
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

// The work of each frame swapped between `from` and `to`: handling the
// inputs sent since the frame before began, then the frame itself, from its
// start on the user interface's thread to its swap. The render loop's wait
// for its next tick is not in it.
std::vector<double> frameWork(const std::vector<double> &starts, const std::vector<double> &swaps,
                              const std::vector<double> &inputs, const std::vector<double> &handling, double from)
{
    std::vector<double> work;
    double previousStart = from;
    for (double swap : swaps) {
        const auto next = std::find_if(starts.rbegin(), starts.rend(), [&](double t) { return t < swap; });
        if (next == starts.rend() || *next <= previousStart)
            continue; // no frame began since the one before: not ours to count
        const double start = *next;
        double handled = 0;
        for (size_t i = 0; i < inputs.size(); ++i) {
            if (inputs[i] > previousStart && inputs[i] <= start)
                handled += handling[i];
        }
        work.push_back(swap - start + handled);
        previousStart = start;
    }
    return work;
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
    struct Inputs {
        std::vector<double> sent, handling;
    };
    // Sends an input `pressesPerSecond` times a second for `holdMs`;
    // `send(first)` sends one and returns when it was sent.
    Inputs sendAtRate(const std::function<double(bool first)> &send);
    Phase hold(const char *name, int key, bool baseline);
    // Turns the wheel over the list named `list`.
    Phase wheel(const char *name, const QString &list, int delta, bool baseline);
    Phase report(const char *name, const Inputs &inputs, double from, double to, bool baseline);
    // Types searchPresses one at a time, each after the window has come to
    // rest; returns each press's time to the first swap after it.
    std::vector<double> typeEach(const char *name, bool baseline);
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

Bench::Inputs Bench::sendAtRate(const std::function<double(bool first)> &send)
{
    Inputs inputs;
    const double from = nowMs();
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(1000 / pressesPerSecond);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (nowMs() - from > holdMs) {
            loop.quit();
            return;
        }
        const double sent = send(inputs.sent.empty());
        inputs.sent.push_back(sent);
        inputs.handling.push_back(nowMs() - sent);
    });
    timer.start();
    loop.exec();
    return inputs;
}

Phase Bench::hold(const char *name, int key, bool baseline)
{
    settle();
    const double from = nowMs();
    const Inputs inputs = sendAtRate([&](bool first) {
        // Held down: the first press, then the keyboard's repeats.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), !first);
        const double sent = nowMs();
        press.setTimestamp(ulong(sent));
        QCoreApplication::sendEvent(&m_window, &press);
        return sent;
    });
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&m_window, &release);
    wait(500);
    return report(name, inputs, from, nowMs(), baseline);
}

Phase Bench::wheel(const char *name, const QString &list, int delta, bool baseline)
{
    settle();
    QQuickItem *rows = findByName(m_window.contentItem(), list);
    const QPointF at = rows->mapToScene(QPointF(rows->width() / 2, rows->height() / 2));
    const double startY = rows->property("contentY").toDouble();
    const double from = nowMs();
    const Inputs inputs = sendAtRate([&](bool) {
        QWheelEvent event(at, m_window.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        const double sent = nowMs();
        event.setTimestamp(ulong(sent)); // the list's scrolling speed is worked out from these
        QCoreApplication::sendEvent(&m_window, &event);
        return sent;
    });
    wait(1500); // the list may glide on after the last notch
    std::printf("  %-22s the list moved %.0f px\n", name, rows->property("contentY").toDouble() - startY);
    return report(name, inputs, from, nowMs(), baseline);
}

Phase Bench::report(const char *name, const Inputs &inputs, double from, double to, bool baseline)
{
    const std::vector<double> swaps = m_clock.swapsBetween(from, to);
    Phase phase;
    phase.frames = statsOf(frameTimes(swaps, inputs.sent, from));
    phase.work = statsOf(frameWork(m_clock.startsBetween(from, to), swaps, inputs.sent, inputs.handling, from));
    const Stats handled = statsOf(inputs.handling);
    std::printf("  %-22s %3d inputs, %3d frames: input to swap median %5.1f ms, p95 %5.1f ms, max %5.1f ms, %d over"
                " %.0f ms; work median %5.1f ms, p95 %5.1f ms, max %5.1f ms, %d over %.0f ms"
                " (input handling median %.1f ms, max %.1f ms)\n",
                name, int(inputs.sent.size()), phase.frames.count, phase.frames.median, phase.frames.p95,
                phase.frames.max, phase.frames.over, frameGoalMs, phase.work.median, phase.work.p95, phase.work.max,
                phase.work.over, frameGoalMs, handled.median, handled.max);
    if (!baseline)
        countItems(name);
    return phase;
}

std::vector<double> Bench::typeEach(const char *name, bool baseline)
{
    settle();
    std::vector<double> times;
    QStringList shown;
    for (const QString &typed : searchPresses) {
        wait(150);
        const QChar c = typed.at(0);
        const int key = c == u'\b' ? int(Qt::Key_Backspace) : int(c.toUpper().unicode());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, typed);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, typed);
        const double sent = nowMs();
        QCoreApplication::sendEvent(&m_window, &press);
        QCoreApplication::sendEvent(&m_window, &release);
        const double swapped = m_clock.firstSwapAfter(sent, 5000);
        if (swapped < 0) {
            std::printf("  %s: no frame within 5 s of a press\n", name);
            std::exit(1);
        }
        times.push_back(swapped - sent);
        if (!baseline) {
            QQuickItem *rows = findByName(m_window.contentItem(), QStringLiteral("guideRows"));
            shown << QString::number(rows ? rows->property("count").toInt() : -1);
        }
    }
    const Stats stats = statsOf(times);
    std::printf("  %-22s %d presses, press to swap: median %5.1f ms, max %5.1f ms%s%s\n", name, stats.count,
                stats.median, stats.max, baseline ? "" : "; rows after each: ", qPrintable(shown.join(' ')));
    if (!baseline)
        countItems(name);
    return times;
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
    const Phase baselineKeys = hold("baseline Down", Qt::Key_Down, true);
    settle();
    QMetaObject::invokeMethod(&m_window, "closePage");
    const std::vector<double> moreGuideOpens = openTimes("openGuide", false);
    guideOpens.insert(guideOpens.end(), moreGuideOpens.begin(), moreGuideOpens.end());
    const double coldOpen = guideOpens.front();
    std::vector<double> warmOpens(guideOpens.begin() + 1, guideOpens.end());

    std::printf("held keys (%d presses/s for %.1f s) and the wheel:\n", pressesPerSecond, holdMs / 1000.0);
    std::vector<Phase> phases;
    phases.push_back(hold("guide Down", Qt::Key_Down, false));
    phases.push_back(hold("guide Right", Qt::Key_Right, false));
    phases.push_back(hold("guide Page Down", Qt::Key_PageDown, false));
    phases.push_back(hold("guide Up", Qt::Key_Up, false));
    phases.push_back(hold("guide Left", Qt::Key_Left, false));
    const QString guideRows = QStringLiteral("guideRows");
    phases.push_back(wheel("guide wheel up", guideRows, 120, false));
    phases.push_back(wheel("guide wheel down", guideRows, -120, false));
    const std::vector<Phase> guideWheel(phases.end() - 2, phases.end());
    std::printf("the search, one press at a time:\n");
    const Stats search = statsOf(typeEach("guide search", false));
    settle();
    QMetaObject::invokeMethod(&m_window, "closePage");
    settle();
    QMetaObject::invokeMethod(&m_window, "openBaseline");
    const Stats plainTyping = statsOf(typeEach("baseline typing", true));
    settle();
    QMetaObject::invokeMethod(&m_window, "closePage");
    settle();
    QMetaObject::invokeMethod(&m_window, "openBaselineList");
    const QString plainRows = QStringLiteral("baselineRows");
    const std::vector<Phase> baselineWheel{wheel("baseline wheel up", plainRows, 120, true),
                                           wheel("baseline wheel down", plainRows, -120, true)};

    const Stats open = statsOf(warmOpens);
    const Stats baseOpen = statsOf(baselineOpens);
    std::printf("load average at end: %s\n", qPrintable(loadAverage()));
    std::printf("open: median %.1f ms of %d (max %.1f ms), the first %.1f ms; plain page %.1f ms: %.2f x the plain"
                " page; goal <= %.0f ms: %s\n",
                open.median, open.count, open.max, coldOpen, baseOpen.median, open.median / baseOpen.median,
                openGoalMs, open.median <= openGoalMs ? "met" : "MISSED");
    // The worst of `from` and their frames at or over the goal.
    const auto combined = [](const std::vector<Phase> &from, Stats Phase::*measure) {
        Stats worst;
        for (const Phase &phase : from) {
            const Stats &stats = phase.*measure;
            worst.max = std::max(worst.max, stats.max);
            worst.p95 = std::max(worst.p95, stats.p95);
            worst.median = std::max(worst.median, stats.median);
            worst.over += stats.over;
            worst.count += stats.count;
        }
        return worst;
    };
    const auto summarise = [&](const char *what, Stats Phase::*measure) {
        const Stats worst = combined(phases, measure);
        const Stats &plain = baselineKeys.*measure;
        const Stats wheelOnGuide = combined(guideWheel, measure);
        const Stats plainWheel = combined(baselineWheel, measure);
        std::printf("%s: worst phase median %.1f ms, p95 %.1f ms, max %.1f ms; %d of %d frames >= %.0f ms;"
                    " plain page median %.1f ms, max %.1f ms: %.2f x the plain page's median; the wheel: guide %d of"
                    " %d frames >= %.0f ms (max %.1f ms), plain list %d of %d (max %.1f ms); goal every frame < %.0f"
                    " ms: %s\n",
                    what, worst.median, worst.p95, worst.max, worst.over, worst.count, frameGoalMs, plain.median,
                    plain.max, worst.median / plain.median, wheelOnGuide.over, wheelOnGuide.count, frameGoalMs,
                    wheelOnGuide.max, plainWheel.over, plainWheel.count, plainWheel.max, frameGoalMs,
                    worst.over == 0 ? "met" : "MISSED");
    };
    summarise("frames, input to swap (with the render loop's wait for its tick)", &Phase::frames);
    summarise("frames, work (input handling, then the frame from its start to its swap)", &Phase::work);
    std::printf("search: a press to the filtered rows drawn, median %.1f ms, max %.1f ms of %d presses; plain page"
                " median %.1f ms, max %.1f ms: %.2f x the plain page's median; goal every press < %.0f ms: %s\n",
                search.median, search.max, search.count, plainTyping.median, plainTyping.max,
                search.median / plainTyping.median, searchGoalMs, search.max < searchGoalMs ? "met" : "MISSED");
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
    applyRenderSettings();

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
