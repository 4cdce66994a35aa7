// Peak memory of loading hostile guides: the resident memory a load adds
// stays within 3 times the guide, and the load ends normally. Each load runs
// in a child process of this program (a process's peak resident memory only
// ever grows), which generates the guide in memory, loads it the way the
// program does (UTF-8 check, then EpgProvider::load) and prints its figures.

#include "epg/epg_provider.h"
#include "epg/guide_text.h"
#include "epg_test_support.h"
#include "test_data.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

namespace {
const QString childOption = QStringLiteral("--load-generated-guide");

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
qint64 statusBytes(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// Appends `piece` until `out` holds `size` bytes less `reserve` for what follows.
void fill(QByteArray &out, qsizetype size, qsizetype reserve, const QByteArray &piece)
{
    while (out.size() + piece.size() + reserve <= size)
        out += piece;
}

// Generators of guides of about `size` bytes, written into a buffer of
// exactly that capacity so that no growth slack counts against the load.
using Generator = std::function<void(QByteArray &out, qsizetype size)>;

const QByteArray oneChannel = "<channel id=\"1\"><display-name>A</display-name><url>u</url><icon/></channel>";

void nestedUnknownElements(QByteArray &out, qsizetype size)
{
    out += "<tv>";
    const qsizetype depth = (size - 9) / 7;
    for (qsizetype i = 0; i < depth; ++i)
        out += "<x>";
    for (qsizetype i = 0; i < depth; ++i)
        out += "</x>";
    out += "</tv>";
}

void oneLongTitle(QByteArray &out, qsizetype size)
{
    const QByteArray tail = "</title><desc/></programme></tv>";
    out += "<tv>" + oneChannel + "<programme channel=\"1\" start=\"20240301120000\" stop=\"20240301130000\"><title>";
    out.append(size - out.size() - tail.size(), 'a');
    out += tail;
}

void oneLongDescription(QByteArray &out, qsizetype size)
{
    const QByteArray tail = "</desc></programme></tv>";
    out += "<tv>" + oneChannel
           + "<programme channel=\"1\" start=\"20240301120000\" stop=\"20240301130000\"><title>t</title><desc>";
    out.append(size - out.size() - tail.size(), 'a');
    out += tail;
}

// Shaped like a real guide, but with descriptions of 2002 plain characters
// (most of the guide, and twice their bytes as UTF-16), each its own, so
// that none is shared: a hundred channels, each with its programmes, each
// with a title and a description.
void longDescriptions(QByteArray &out, qsizetype size)
{
    out += "<tv>";
    for (int c = 1; c <= 100; ++c)
        out += "<channel id=\"" + QByteArray::number(c) + "\"><display-name>Kanal " + QByteArray::number(c)
               + "</display-name><url>http://127.0.0.1/" + QByteArray::number(c) + "</url><icon/></channel>";
    const QByteArray description = QByteArray("Eine Sendung ").repeated(153);
    for (qsizetype i = 0;; ++i) {
        const QByteArray programme = "<programme start=\"20240301120000 +0100\" stop=\"20240301130000 +0100\" "
                                     "channel=\"" + QByteArray::number(i % 100 + 1)
                                     + "\"><title lang=\"de\">Nachrichten</title><desc lang=\"de\">" + description
                                     + QByteArray::number(i).rightJustified(12, '0') + " </desc></programme>";
        if (out.size() + programme.size() + 5 > size)
            break;
        out += programme;
    }
    out += "</tv>";
}

// A hundred channels with one id, each of which gets every programme.
void sharedId(QByteArray &out, qsizetype size)
{
    out += "<tv>" + oneChannel.repeated(100);
    fill(out, size, 5,
         "<programme channel=\"1\" start=\"20240301120000\" stop=\"20240301130000\"><title>Nachrichten</title>"
         "<desc>Wetter</desc></programme>");
    out += "</tv>";
}

// Guides made of one tiny element repeated: the records a load keeps for
// each must stay smaller than twice the element.
void repeated(QByteArray &out, qsizetype size, const std::function<QByteArray(qsizetype)> &element,
              const QByteArray &head = {})
{
    out += "<tv>" + head;
    for (qsizetype i = 0;; ++i) {
        const QByteArray piece = element(i);
        if (out.size() + piece.size() + 5 > size)
            break;
        out += piece;
    }
    out += "</tv>";
}

void emptyChannels(QByteArray &out, qsizetype size)
{
    repeated(out, size, [](qsizetype) { return QByteArray("<channel/>"); });
}

QByteArray programmeOf(qsizetype channel)
{
    return "<programme channel=\"" + QByteArray::number(channel) + "\"/>";
}

void programmesOfOtherChannels(QByteArray &out, qsizetype size)
{
    repeated(out, size, programmeOf);
}

void programmesOfAMissingChannel(QByteArray &out, qsizetype size)
{
    repeated(out, size, [](qsizetype) { return programmeOf(1); });
}

void incompleteProgrammesOfAChannel(QByteArray &out, qsizetype size)
{
    repeated(out, size, [](qsizetype) { return programmeOf(1); }, oneChannel);
}

// One start tag with distinct attributes of names as short as can be.
void manyAttributes(QByteArray &out, qsizetype size)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    constexpr qsizetype base = sizeof letters - 1;
    out += "<tv";
    for (qsizetype i = 0;; ++i) {
        QByteArray attribute = " ";
        for (qsizetype n = i + 1; n > 0; n = (n - 1) / base)
            attribute += letters[(n - 1) % base];
        attribute += "=\"\"";
        if (out.size() + attribute.size() + 2 > size)
            break;
        out += attribute;
    }
    out += "/>";
}

struct Shape {
    const char *name;
    Generator generate;
};

const Shape shapes[] = {
    {"nested", nestedUnknownElements},
    {"title", oneLongTitle},
    {"description", oneLongDescription},
    {"long-descriptions", longDescriptions},
    {"shared-id", sharedId},
    {"empty-channels", emptyChannels},
    {"attributes", manyAttributes},
    {"other-channels", programmesOfOtherChannels},
    {"missing-channel", programmesOfAMissingChannel},
    {"incomplete-programmes", incompleteProgrammesOfAChannel},
};

// Child mode: prints "<baseline> <peak> <size> <outcome>", memory in bytes.
int loadGeneratedGuide(const QString &shapeName, qsizetype size)
{
    const Shape *shape = nullptr;
    for (const Shape &candidate : shapes) {
        if (shapeName == QLatin1String(candidate.name))
            shape = &candidate;
    }
    if (!shape)
        return 2;
    TestData data;
    const qint64 baseline = statusBytes("VmRSS");
    QByteArray bytes;
    bytes.reserve(size);
    shape->generate(bytes, size);
    const qsizetype generated = bytes.size();
    QString outcome;
    std::optional<GuideText> text = GuideText::fromUtf8(std::move(bytes));
    if (!text) {
        outcome = QStringLiteral("not UTF-8");
    } else {
        try {
            const Channels channels = EpgProvider(data.store()).load(std::move(*text));
            qsizetype longest = 0;
            QSet<const ProgramEntry *> listsSeen; // channels with equal ids share one
            for (const ChannelPtr &channel : channels) {
                const QList<ProgramEntry> &programs = channel->programs;
                longest = std::max({longest, channel->name.size(), channel->url.size()});
                if (!listsSeen.contains(programs.constData())) {
                    listsSeen.insert(programs.constData());
                    for (const ProgramEntry &entry : programs)
                        longest = std::max({longest, entry.title.size(), entry.descriptionText().size()});
                }
            }
            outcome = QStringLiteral("loaded %1 channels, longest text %2").arg(channels.size()).arg(longest);
        } catch (const std::exception &error) {
            outcome = QStringLiteral("failed: ") + QString::fromUtf8(error.what()).left(200);
        }
    }
    std::printf("%lld %lld %lld %s\n", static_cast<long long>(baseline), static_cast<long long>(statusBytes("VmHWM")),
                static_cast<long long>(generated), qPrintable(outcome));
    return 0;
}
} // namespace

class TestGuideMemory : public QObject {
    Q_OBJECT
private slots:
    void staysWithinThreeTimesTheGuide_data();
    void staysWithinThreeTimesTheGuide();
};

void TestGuideMemory::staysWithinThreeTimesTheGuide_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<QString>("outcome"); // the start of what the child reports

    QTest::newRow("40 MB of nested unknown elements") << "nested" << qsizetype(40'000'000)
                                                      << "failed: Guide nests elements too deeply";
    QTest::newRow("one title of 100 MB") << "title" << qsizetype(100'000'000) << "loaded 1 channels, longest text 4096";
    QTest::newRow("one description of 100 MB") << "description" << qsizetype(100'000'000)
                                               << "loaded 1 channels, longest text 4096";
    QTest::newRow("50 MB of programmes with long descriptions") << "long-descriptions" << qsizetype(50'000'000)
                                                                << "loaded 100 channels, longest text 2002";
    QTest::newRow("10 MB of programmes for 100 channels with one id") << "shared-id" << qsizetype(10'000'000)
                                                                      << "loaded 100 channels";
    QTest::newRow("10 MB of empty channels") << "empty-channels" << qsizetype(10'000'000)
                                             << "failed: Channel -1 has no \"display-name\" element";
    QTest::newRow("one start tag with 10 MB of attributes") << "attributes" << qsizetype(10'000'000)
                                                            << "loaded 0 channels";
    QTest::newRow("10 MB of programmes, each of another missing channel")
        << "other-channels" << qsizetype(10'000'000) << "loaded 0 channels";
    QTest::newRow("10 MB of programmes of one missing channel") << "missing-channel" << qsizetype(10'000'000)
                                                                 << "loaded 0 channels";
    QTest::newRow("10 MB of programmes without title of one channel")
        << "incomplete-programmes" << qsizetype(10'000'000)
        << "failed: A programme of channel 1 has no \"title\" element";
}

void TestGuideMemory::staysWithinThreeTimesTheGuide()
{
    QFETCH(QString, shape);
    QFETCH(qsizetype, size);
    QFETCH(QString, outcome);

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {childOption, shape, QString::number(size)});
    QVERIFY(child.waitForFinished(-1));
    // The load must end normally: a guide never takes the player down.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    QVERIFY(fields.size() >= 4);
    const qint64 baseline = fields.at(0).toLongLong();
    const qint64 peak = fields.at(1).toLongLong();
    const qint64 generated = fields.at(2).toLongLong();
    const QString reported = QString::fromUtf8(fields.mid(3).join(' '));
    qInfo("%s: guide %.1f MB, baseline %.1f MB, peak %.1f MB, (peak - baseline) / guide %.2f; %s", qPrintable(shape),
          generated / 1e6, baseline / 1e6, peak / 1e6, double(peak - baseline) / double(generated),
          qPrintable(reported));
    QVERIFY2(reported.startsWith(outcome), qPrintable(reported));
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's allocator inflates resident memory; the load itself ran");
#else
    QVERIFY(peak - baseline <= 3 * generated);
#endif
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 4 && QString::fromLocal8Bit(argv[1]) == childOption)
        return loadGeneratedGuide(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong());
    TestGuideMemory test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_guide_memory.moc"
