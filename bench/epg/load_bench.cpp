// Times EpgProvider::load end to end (UTF-8 check, strict parse, channel
// list, saved order) on a guide file and compares it with three bare pugixml
// parses of the same guide with pugixml's default options: the plain call a
// developer writes first (load_file), the same from bytes in memory
// (load_buffer, which copies them) and the in-place parse. Each
// measurement runs in a process of its own, so that its peak memory is known.
// Usage: epg_load_bench <guide file>

#include "epg/epg_provider.h"
#include "epg/guide_text.h"
#include "store/preference_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

namespace {
// Peak resident memory of this process so far, in MiB.
double peakMemoryMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// User and system time of all threads of this process so far, in ms.
double cpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

QByteArray readGuide(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        std::exit(1);
    }
    return file.readAll();
}

enum class Bare { File, Buffer, InPlace };

// Child mode: prints "<milliseconds> <peak MiB> <CPU ms>".
int bareParse(const QString &path, Bare kind)
{
    QByteArray bytes = kind == Bare::File ? QByteArray() : readGuide(path);
    const double cpuBefore = cpuMilliseconds();
    QElapsedTimer timer;
    timer.start();
    pugi::xml_document document;
    pugi::xml_parse_result parsed;
    switch (kind) {
    case Bare::File:
        parsed = document.load_file(QFile::encodeName(path).constData());
        break;
    case Bare::Buffer:
        parsed = document.load_buffer(bytes.constData(), std::size_t(bytes.size()));
        break;
    case Bare::InPlace:
        parsed = document.load_buffer_inplace(bytes.data(), std::size_t(bytes.size()));
        break;
    }
    const qint64 elapsed = timer.elapsed();
    const double cpu = cpuMilliseconds() - cpuBefore;
    if (!parsed) {
        std::fprintf(stderr, "parse failed: %s\n", parsed.description());
        return 1;
    }
    std::printf("%lld %.1f %.0f\n", static_cast<long long>(elapsed), peakMemoryMiB(), cpu);
    return 0;
}

// Child mode: prints "<ms total> <ms UTF-8 check> <channels> <peak MiB> <CPU ms>".
int load(const QString &path)
{
    QTemporaryDir storeDir;
    auto opened = PreferenceStore::open(storeDir.path());
    if (!opened.store) {
        std::fprintf(stderr, "no preference store: %s\n", qPrintable(opened.error));
        return 1;
    }

    QByteArray bytes = readGuide(path);
    const double cpuBefore = cpuMilliseconds();
    QElapsedTimer timer;
    timer.start();
    std::optional<GuideText> text = GuideText::fromUtf8(std::move(bytes));
    const qint64 checked = timer.elapsed();
    if (!text) {
        std::fprintf(stderr, "guide is not UTF-8\n");
        return 1;
    }
    EpgProvider provider(*opened.store);
    const Channels channels = provider.load(std::move(*text));
    const qint64 elapsed = timer.elapsed();
    const double cpu = cpuMilliseconds() - cpuBefore;
    std::printf("%lld %lld %lld %.1f %.0f\n", static_cast<long long>(elapsed), static_cast<long long>(checked),
                static_cast<long long>(channels.size()), peakMemoryMiB(), cpu);
    opened.store->flush();
    return 0;
}

QList<QByteArray> runChild(const QString &mode, const QString &path)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {mode, path});
    if (!child.waitForFinished(600000) || child.exitCode() != 0) {
        std::fprintf(stderr, "%s run failed\n", qPrintable(mode));
        std::exit(1);
    }
    return child.readAllStandardOutput().trimmed().split(' ');
}

// Fastest of several runs, since other work on the machine only slows runs down.
struct Measurement {
    double milliseconds = 1e30;
    QList<QByteArray> fields;
};

void keepFastest(Measurement &best, const QList<QByteArray> &fields)
{
    if (fields.at(0).toDouble() < best.milliseconds)
        best = {fields.at(0).toDouble(), fields};
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QStringLiteral("--bare-file"))
        return bareParse(arguments.at(2), Bare::File);
    if (arguments.size() == 3 && arguments.at(1) == QStringLiteral("--bare"))
        return bareParse(arguments.at(2), Bare::Buffer);
    if (arguments.size() == 3 && arguments.at(1) == QStringLiteral("--bare-inplace"))
        return bareParse(arguments.at(2), Bare::InPlace);
    if (arguments.size() == 3 && arguments.at(1) == QStringLiteral("--load"))
        return load(arguments.at(2));
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: %s <guide file>\n", argv[0]);
        return 2;
    }
    const QString path = arguments.at(1);
    const double guideMiB = double(QFile(path).size()) / (1024.0 * 1024.0);
    constexpr int runs = 3;
    Measurement loaded, bareFile, bare, bareInPlace;
    for (int run = 0; run < runs; ++run) {
        keepFastest(loaded, runChild(QStringLiteral("--load"), path));
        keepFastest(bareFile, runChild(QStringLiteral("--bare-file"), path));
        keepFastest(bare, runChild(QStringLiteral("--bare"), path));
        keepFastest(bareInPlace, runChild(QStringLiteral("--bare-inplace"), path));
    }

    const double loadPeak = loaded.fields.at(3).toDouble();
    const auto printBare = [](const char *label, const Measurement &m) {
        std::printf("%-34s %5.0f ms (CPU %s ms), peak memory %s MiB\n", label, m.milliseconds, m.fields.at(2).constData(),
                    m.fields.at(1).constData());
    };
    std::printf("guide: %.1f MiB, %s channels (fastest of %d runs each)\n", guideMiB, loaded.fields.at(2).constData(),
                runs);
    std::printf("%-34s %5.0f ms (UTF-8 check %s ms, CPU %s ms), peak memory %.1f MiB\n", "load end to end:",
                loaded.milliseconds, loaded.fields.at(1).constData(), loaded.fields.at(4).constData(), loadPeak);
    printBare("pugixml load_file (plain):", bareFile);
    printBare("pugixml load_buffer (copies):", bare);
    printBare("pugixml load_buffer_inplace:", bareInPlace);
    const double plain = std::min(bareFile.milliseconds, bare.milliseconds);
    std::printf("load / plain parse (faster of the two): %.2f (goal <= 1.0)\n", loaded.milliseconds / plain);
    std::printf("load / in-place parse:                  %.2f (goal <= 1.5)\n",
                loaded.milliseconds / bareInPlace.milliseconds);
    std::printf("peak memory / guide size:               %.2f (goal <= 3)\n", loadPeak / guideMiB);
    return 0;
}
