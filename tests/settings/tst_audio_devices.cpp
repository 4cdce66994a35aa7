// The audio output page against the real libVLC player and a private
// PulseAudio with two null sinks, in a window: rows, highlight, and a tap
// that moves the playing stream to the chosen sink at the stored volume.

#include "checked_address.h"
#include "find_item.h"
#include "loopback_stream_server.h"
#include "media/vlc_media_player.h"
#include "pulse_fixture.h"
#include "store/user_settings.h"
#include "test_data.h"
#include "test_streams.h"
#include "widgets/settings/audio_devices_state.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cmath>
#include <limits>

// Works the audio output page in a real window while a stream sounds, and checks the result from
// outside the player by asking PulseAudio where this process plays and how loud. The sound server
// and the stream server start once and are shared; store, player, engine, window and page are made
// anew for each test. A test writes the store and starts its stream before showPage, which also
// takes the device list that the rows are compared with. Taps are mouse clicks sent to the window,
// and what player, sound server or page do later is polled.
Q_IMPORT_QML_PLUGIN(Vistaro_MediaPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_DataPlugin)

Q_DECLARE_METATYPE(std::optional<double>)

namespace {
const QString blueColor = QStringLiteral("#2196f3");
const QString blueGreyColor = QStringLiteral("#607d8b");

// The sink input that belongs to this process, or nothing unless there is exactly one. While a
// stream starts or ends, the conditions built on it stay false and are polled again, so no test
// judges by the wrong one of two streams.
std::optional<PulseFixture::SinkInput> ownSinkInput()
{
    const auto inputs = PulseFixture::sinkInputs(QCoreApplication::applicationPid());
    return inputs.size() == 1 ? std::optional(inputs.first()) : std::nullopt;
}
} // namespace

class TestAudioDevices : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rowsShowTheEngineDevices();
    void tapChoosesTheDevice_data();
    void tapChoosesTheDevice();
    void shrunkListLeavesEverythingAsItWas();

private:
    void showPage();
    void startStream(const QString &sink);
    QQuickItem *row(int i) const
    {
        // Rows are named by position, so the third device is device_2. Null as long as no item has
        // that name.
        return findItem(m_window->contentItem(), QStringLiteral("device_%1").arg(i));
    }
    int rowOf(const QString &id);
    void tap(int i);
    QStringList chosenRows() const;

    // Members are destroyed in reverse order, so even without cleanup the page goes before its
    // window and engine, the player before the store, and the sound server last.
    PulseFixture m_pulse;
    QTemporaryDir m_streams;
    std::unique_ptr<LoopbackStreamServer> m_server;
    std::unique_ptr<TestData> m_data;
    std::unique_ptr<VlcMediaPlayer> m_player;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<QQuickItem> m_page;
    QList<OutputDevice> m_devices; // as the engine listed them when the page was built
};

void TestAudioDevices::initTestCase()
{
    // A style has to be set before the first Qt Quick Controls type is loaded, so this is done
    // once here and not in showPage.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QVERIFY2(m_pulse.start(), qPrintable(m_pulse.log()));
    QVERIFY(m_streams.isValid());
    QVERIFY(TestStreams::make(m_streams.filePath("tone.ts"), 320, 180, 30));
    m_server = std::make_unique<LoopbackStreamServer>(m_streams.path());
    QVERIFY(m_server->listen());
}

void TestAudioDevices::init()
{
    m_data = std::make_unique<TestData>();
    m_player = std::make_unique<VlcMediaPlayer>();
    QVERIFY(m_player->isReady());
}

void TestAudioDevices::cleanup()
{
    // The page was given the player and the store as plain pointers, so it goes before both, and
    // before the engine that made it.
    m_page.reset();
    m_window.reset();
    m_engine.reset();
    m_player.reset();
    // The sound server may list the old stream for a moment after the player is gone. Without this
    // wait the next test could find that stream, or two at once, for which ownSinkInput gives
    // nothing.
    QTRY_VERIFY_WITH_TIMEOUT(PulseFixture::sinkInputs(QCoreApplication::applicationPid()).isEmpty(), 5000);
    m_data.reset();
}

void TestAudioDevices::showPage()
{
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(QStringLiteral(":/"));
    m_window = std::make_unique<QQuickWindow>();
    m_window->resize(500, 400);
    QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/Vistaro/Settings/AudioDevices.qml")));
    // Read just before the page is created and not refreshed afterwards.
    // shrunkListLeavesEverythingAsItWas relies on this: the list here stays one longer than the
    // engine's.
    m_devices = m_player->outputDevices();
    m_page.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{QStringLiteral("player"), QVariant::fromValue<QObject *>(m_player.get())},
         {QStringLiteral("preferences"), QVariant::fromValue<QObject *>(&m_data->store())}})));
    QVERIFY2(m_page, qPrintable(component.errorString()));
    // This sets the visual parent only; m_page still owns the item.
    m_page->setParentItem(m_window->contentItem());
    m_page->setSize(m_window->size());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The delegates may come after the window is exposed. With two devices this waits for
    // device_1; with none there is no row to wait for.
    QTRY_VERIFY(m_devices.isEmpty() || row(int(m_devices.size()) - 1));
}

// Plays the test stream on `sink` and waits until it sounds there.
void TestAudioDevices::startStream(const QString &sink)
{
    m_player->setOutputDevice(sink, sink);
    m_player->open(checkedAddress(m_server->url("tone.ts")));
    // The stream has to be fetched and decoded before PulseAudio lists it, hence the long limit;
    // the poll ends as soon as the wanted sink is reported.
    QTRY_VERIFY_WITH_TIMEOUT(ownSinkInput() && ownSinkInput()->sink == sink, 10000);
}

// Searches the list taken by showPage, not the engine's present one, so the index still fits the
// rows on screen after a sink has gone. An unknown id gives -1, and tap(-1) then fails because
// there is no row device_-1.
int TestAudioDevices::rowOf(const QString &id)
{
    for (int i = 0; i < m_devices.size(); ++i)
        if (m_devices[i].id == id)
            return i;
    return -1;
}

// Clicks the middle of the row in window coordinates: a row 500 wide and 40 high whose top left
// corner is at (0, 80) is hit at (250, 100).
void TestAudioDevices::tap(int i)
{
    QQuickItem *item = row(i);
    QVERIFY(item);
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// The ids of the highlighted rows; every row is either blue or blue-grey.
QStringList TestAudioDevices::chosenRows() const
{
    // On a mismatch the result is a sentence about the row instead of ids. The caller's comparison
    // then fails and prints that sentence as the reason.
    QStringList chosen;
    for (int i = 0; i < m_devices.size(); ++i) {
        QQuickItem *device = row(i);
        QQuickItem *card = device ? findItem(device, QStringLiteral("card")) : nullptr;
        if (!card)
            return {QStringLiteral("row %1 has no card").arg(i)};
        // QColor::name() gives lower case #rrggbb, the form in which both constants are written.
        const QString color = card->property("color").value<QColor>().name();
        if (device->property("chosen").toBool()) {
            chosen.append(m_devices[i].id);
            if (color != blueColor)
                return {QStringLiteral("row %1 is chosen but %2").arg(i).arg(color)};
        } else if (color != blueGreyColor) {
            return {QStringLiteral("row %1 is not chosen but %2").arg(i).arg(color)};
        }
    }
    return chosen;
}

void TestAudioDevices::rowsShowTheEngineDevices()
{
    showPage();
    // The engine may list further devices; only the two null sinks are required.
    QVERIFY(rowOf("vistaro_a") >= 0 && rowOf("vistaro_b") >= 0);
    for (int i = 0; i < m_devices.size(); ++i) {
        QVERIFY(row(i));
        QCOMPARE(row(i)->property("name").toString(), m_devices[i].name);
    }
    // The page shows the description of a sink, not its id: vistaro_b appears as Vistaro_B.
    QCOMPARE(row(rowOf("vistaro_b"))->property("name").toString(), QStringLiteral("Vistaro_B"));
    // Nothing is stored, so no row is chosen, although both sinks could play. Showing the page
    // must not store a device by itself either.
    QCOMPARE(chosenRows(), QStringList());
    QVERIFY(!UserSettings(m_data->store()).device());
}

void TestAudioDevices::tapChoosesTheDevice_data()
{
    QTest::addColumn<QString>("storedDevice");               // empty: none
    QTest::addColumn<std::optional<double>>("storedVolume"); // as hand-edited, unchecked
    QTest::addColumn<double>("volume");                      // the level the player gets
    QTest::addColumn<QString>("target");
    // A column takes only values of its exact type, so the empty optional needs a typed constant.
    const std::optional<double> none;
    QTest::newRow("nothing stored: b at 0.5") << "" << none << 0.5 << "vistaro_b";
    QTest::newRow("stored volume 0.3: b") << "" << std::optional(0.3) << 0.3 << "vistaro_b";
    QTest::newRow("b chosen before, tap a at 0.8") << "vistaro_b" << std::optional(0.8) << 0.8 << "vistaro_a";
    QTest::newRow("a chosen before, tap a again") << "vistaro_a" << std::optional(0.4) << 0.4 << "vistaro_a";
    QTest::newRow("stored device unknown: b") << "gone" << std::optional(0.6) << 0.6 << "vistaro_b";
    QTest::newRow("stored volume not a number: b at 0.5")
        << "" << std::optional(std::numeric_limits<double>::quiet_NaN()) << 0.5 << "vistaro_b";
}

void TestAudioDevices::tapChoosesTheDevice()
{
    QFETCH(QString, storedDevice);
    QFETCH(std::optional<double>, storedVolume);
    QFETCH(double, volume);
    QFETCH(QString, target);
    PreferenceStore &store = m_data->store();
    // An empty text in the data means that the key is not written at all, which is not the same as
    // storing an empty id.
    if (!storedDevice.isEmpty())
        store.setString("device", storedDevice);
    if (storedVolume)
        store.setDouble("last_volume", *storedVolume);
    // The stream plays on the other sink at full volume until the tap.
    startStream(target == "vistaro_a" ? "vistaro_b" : "vistaro_a");

    showPage();
    // The highlight follows the stored choice, not the stream: with vistaro_a stored, the stream
    // sounds on vistaro_b and yet row a is highlighted. A stored id that the engine does not list
    // highlights nothing.
    QCOMPARE(chosenRows(), storedDevice == "gone" || storedDevice.isEmpty() ? QStringList() : QStringList{storedDevice});

    tap(rowOf(target));
    // Read without waiting, as the choice has to be stored by the time the click returns.
    // Highlight, sink and volume may follow later and are polled.
    QCOMPARE(store.getString("device"), std::optional<QString>(target));
    QTRY_COMPARE(chosenRows(), QStringList{target});
    QTRY_VERIFY_WITH_TIMEOUT(ownSinkInput() && ownSinkInput()->sink == target, 10000);
    // PulseAudio's level is compared in whole percent, so a volume of 0.3 is expected as 30.
    QTRY_COMPARE_WITH_TIMEOUT(ownSinkInput()->volumePercent, qRound(volume * 100), 10000);
    QCOMPARE(m_player->volume(), volume);
    // The volume is set, not stored: what was stored stays as it was.
    const std::optional<double> after = store.getDouble("last_volume");
    QCOMPARE(after.has_value(), storedVolume.has_value());
    // NaN is not equal to itself, so that row needs isnan on both sides; the others must match
    // exactly.
    if (storedVolume)
        QVERIFY(std::isnan(*storedVolume) ? std::isnan(*after) : *after == *storedVolume);
}

// The engine loses the device of the last row after the page was built: a
// tap on that row changes nothing.
void TestAudioDevices::shrunkListLeavesEverythingAsItWas()
{
    startStream("vistaro_a");
    // 0.7 differs from the 0.5 that a tap sets when no volume is stored, so a tap that took effect
    // would show in the volume.
    m_player->setVolume(0.7);
    QTRY_COMPARE_WITH_TIMEOUT(ownSinkInput()->volumePercent, 70, 10000);
    showPage();
    const int last = int(m_devices.size()) - 1;
    const OutputDevice lost = m_devices[last];
    // Removing the sink that plays would disturb the stream without any tap, so the last row must
    // be another one.
    QVERIFY2(lost.id != "vistaro_a", qPrintable(lost.id));

    const auto modules = PulseFixture::pactl({"list", "short", "modules"});
    QVERIFY(modules);
    QString module;
    // pactl prints one module per line with tabs between the fields and the index first. For a
    // line with 23, module-null-sink and sink_name=vistaro_b, section 0 is 23, which is what
    // unload-module takes.
    for (const QString &line : modules->split(u'\n'))
        if (line.contains("sink_name=" + lost.id))
            module = line.section(u'\t', 0, 0);
    QVERIFY2(!module.isEmpty(), qPrintable(*modules));
    QVERIFY(PulseFixture::pactl({"unload-module", module}));
    // The engine must have noticed the loss before the tap, or the tap would be an ordinary choice
    // of a device that is still listed.
    QTRY_COMPARE_WITH_TIMEOUT(m_player->outputDevices().size(), m_devices.size() - 1, 10000);

    tap(last);
    QCoreApplication::processEvents();
    QVERIFY(!UserSettings(m_data->store()).device());
    QCOMPARE(chosenRows(), QStringList());
    QCOMPARE(m_player->volume(), 0.7);
    // A change that must not happen cannot be polled for, so a late move of the stream gets some
    // time to show.
    QTest::qWait(300);
    QCOMPARE(ownSinkInput()->sink, QStringLiteral("vistaro_a"));
    QCOMPARE(ownSinkInput()->volumePercent, 70);

    // Put the sink back for whatever runs next.
    QVERIFY(PulseFixture::pactl({"load-module", "module-null-sink", "sink_name=" + lost.id,
                                 "sink_properties=device.description=" + lost.name}));
}

// The class with Q_OBJECT is declared in this .cpp, so its moc file has to be included below.
QTEST_MAIN(TestAudioDevices)
#include "tst_audio_devices.moc"
