// Starts a program and reports how long it takes until a picture of the
// benchmark's test stream (a colourful test pattern) is on the X screen.
// Used for every player the media benchmark compares, so that "first picture
// on screen" means the same for all of them: the pixels that the X server
// holds, polled from the outside.
//
// Usage: bench_first_picture [--log FILE] [--timeout SECONDS] [--keep] -- PROGRAM [ARGS...]
// Prints "<milliseconds> <pid>" on success. Without --keep the program is
// ended (SIGTERM, then SIGKILL after 5 s) once the picture is seen; with
// --keep it goes on running and the caller ends it.
// Exit status: 0 picture seen, 1 the program ended or could not start,
// 2 no picture within the time-out, 3 the screen was already colourful.

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/types.h>

namespace {

bool alive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0;
}

void end(qint64 pid)
{
    ::kill(pid_t(pid), SIGTERM);
    QElapsedTimer waited;
    waited.start();
    while (alive(pid) && waited.elapsed() < 5000)
        QThread::msleep(20);
    if (alive(pid))
        ::kill(pid_t(pid), SIGKILL);
}

// Share of strongly coloured pixels in the middle of the screen: the test
// pattern is nearly all saturated colour; black, the loading screen's white
// and grey, and the overlay's dark panels are not.
double colourfulShare(QScreen *screen)
{
    const QRect geometry = screen->geometry();
    const QRect middle(geometry.width() / 4, geometry.height() * 3 / 8, geometry.width() / 2, geometry.height() / 4);
    const QImage image = screen->grabWindow(0, middle.x(), middle.y(), middle.width(), middle.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return 0;
    qint64 colourful = 0, total = 0;
    for (int y = 0; y < image.height(); y += 3) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 3) {
            const QRgb p = line[x];
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            const int spread = std::max({r, g, b}) - std::min({r, g, b});
            colourful += spread > 100;
            ++total;
        }
    }
    return total ? double(colourful) / double(total) : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QString logFile;
    double timeoutSeconds = 30;
    bool keep = false;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc)
            logFile = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc)
            timeoutSeconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else
            break;
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: %s [--log FILE] [--timeout SECONDS] [--keep] -- PROGRAM [ARGS...]\n", argv[0]);
        return 1;
    }
    const QString program = QString::fromLocal8Bit(argv[i]);
    QStringList arguments;
    for (int k = i + 1; k < argc; ++k)
        arguments << QString::fromLocal8Bit(argv[k]);

    int noArgc = 1;
    QGuiApplication app(noArgc, argv);
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "no screen\n");
        return 1;
    }

    // A picture left over from the previous player would be taken for this
    // one's: wait until the screen has none.
    QElapsedTimer settle;
    settle.start();
    while (colourfulShare(screen) >= 0.5) {
        if (settle.elapsed() > 5000) {
            std::fprintf(stderr, "the screen still shows a picture before the start\n");
            return 3;
        }
        QThread::msleep(50);
    }

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!logFile.isEmpty()) {
        QFile(logFile).open(QIODevice::WriteOnly | QIODevice::Truncate);
        process.setStandardOutputFile(logFile, QIODevice::Append);
        process.setStandardErrorFile(logFile, QIODevice::Append);
    }
    qint64 pid = 0;
    QElapsedTimer clock;
    clock.start();
    if (!process.startDetached(&pid)) {
        std::fprintf(stderr, "%s did not start\n", qPrintable(program));
        return 1;
    }
    while (true) {
        if (colourfulShare(screen) >= 0.5)
            break;
        if (!alive(pid)) {
            std::fprintf(stderr, "%s ended before its first picture\n", qPrintable(program));
            return 1;
        }
        if (clock.elapsed() > qint64(timeoutSeconds * 1000)) {
            std::fprintf(stderr, "%s showed no picture within %.0f s\n", qPrintable(program), timeoutSeconds);
            end(pid);
            return 2;
        }
        QThread::msleep(5);
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    std::printf("%.1f %lld\n", ms, qlonglong(pid));
    std::fflush(stdout);
    if (!keep)
        end(pid);
    return 0;
}
