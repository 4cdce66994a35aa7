// The diagnosis page: its rows and the stored-settings text, copying (read
// back from the clipboard), deleting the stored settings, the notices, and
// the demo mode on a page stack of its own and above other pages.

#include "build_config.h"
#include "epg/epg_provider.h"
#include "find_item.h"
#include "platform/system_info.h"
#include "store/preference_store.h"
#include "test_data.h"
#include "widgets/settings/channel_order.h"
#include "widgets/settings/channel_order_state.h"
#include "widgets/settings/diagnosis_state.h"
#include "widgets/settings/stored_settings_text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Tests what the diagnosis page shows and what its buttons do, from the functions that build its
// texts up to clicks in a window. Each test starts with an empty store and the channels 5, 3 and
// 9. showPage puts the page on a stack above a chosen number of plain pages and leaves page and
// state in m_page and m_state. The rows are taken when the page opens, so a test writes its
// settings first. Results are read from the clipboard, the store, the channel list and the depth
// of the stack.
Q_IMPORT_QML_PLUGIN(Vistaro_MediaPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_DataPlugin)

using Value = PreferenceValue;
// Test data columns hold their values by meta type, so the types given to addColumn are declared
// here.
Q_DECLARE_METATYPE(PreferenceValue)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// Long enough that the checks right after a click still find the notice, and short enough to wait
// until it is gone.
constexpr int shortNotice = 1000;

QStringList ids(const ChannelList &channels)
{
    QStringList result;
    for (const ChannelPtr &channel : channels.items())
        result.append(QString::number(channel->id));
    return result;
}

void click(QQuickWindow *window, QQuickItem *item)
{
    QVERIFY(item);
    // A click goes to a point in the window, not to an item. If the button were hidden, whatever
    // lies at that point would get it.
    QVERIFY(item->isVisible());
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}

// The address as the page is given it: a text, or null when none is known.
QVariant addressProperty(const std::optional<QString> &address)
{
    // A QVariant holding nullptr arrives in QML as null, whereas an empty QVariant would arrive as
    // undefined.
    return address ? QVariant(*address) : QVariant::fromValue(nullptr);
}
} // namespace

class TestDiagnosis : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storedSettingsText_data();
    void storedSettingsText();
    void rows_data();
    void rows();
    void copyDeleteAndNotices();
    void demoMode_data();
    void demoMode();
    void demoSetStoresNothing();

private:
    // The diagnosis page in a window, on a page stack above `pagesBelow`
    // pages, given the store, the channel list and `address`.
    void showPage(int pagesBelow, const std::optional<QString> &address = std::nullopt);
    QQuickItem *find(const QString &name) const { return findItem(m_window->contentItem(), name); }
    QString textOf(const QString &name) const
    {
        const QQuickItem *item = find(name);
        // A missing item gives a text with its name, so a failed comparison says what was not
        // found.
        return item ? item->property("text").toString() : QStringLiteral("(no item %1)").arg(name);
    }

    std::unique_ptr<TestData> m_data;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<QQuickItem> m_stack;
    // Page and state belong to the stack, not to this class. A page that leaves the stack is
    // destroyed, so neither pointer may be used after the demo mode has closed the page.
    QQuickItem *m_page = nullptr;
    DiagnosisState *m_state = nullptr;
};

void TestDiagnosis::initTestCase()
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

void TestDiagnosis::init()
{
    m_data = std::make_unique<TestData>();
    // The ids are not sorted, so a list that was put in order on the way would be noticed.
    m_data->channels().replaceAll(channelsWithIds({5, 3, 9}));
}

void TestDiagnosis::cleanup()
{
    // The stack was given the store and the channel list as plain pointers, so it goes first and
    // the data last. The two pointers into it are cleared, so that the next test does not start
    // with old ones.
    m_stack.reset();
    m_window.reset();
    m_engine.reset();
    m_page = nullptr;
    m_state = nullptr;
    m_data.reset();
}

void TestDiagnosis::storedSettingsText_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QList<Value>>("values");
    QTest::addColumn<QString>("expected");

    // Appends k1: 1, k2: 2 and so on. It does not empty the lists, which is why they are cleared
    // before they are used again.
    const auto numbered = [](int count, QStringList *keys, QList<Value> *values) {
        for (int i = 1; i <= count; ++i) {
            *keys << QStringLiteral("k%1").arg(i);
            *values << Value(qint64(i));
        }
    };
    const QString x20(20, u'x');

    QTest::newRow("nothing stored") << QStringList() << QList<Value>() << "()";
    QTest::newRow("device and last channel, in store order")
        << QStringList{"device", "last_channel"} << QList<Value>{QStringLiteral("vistaro_b"), qint64(7)}
        << "(device: vistaro_b, last_channel: 7)";
    QTest::newRow("0.5") << QStringList{"last_volume"} << QList<Value>{0.5} << "(last_volume: 0.5)";
    // A whole double keeps its .0 and so differs from an integer, which is shown as 7 in the row
    // above.
    QTest::newRow("1.0 keeps its point") << QStringList{"v"} << QList<Value>{1.0} << "(v: 1.0)";
    // This row and the next three mark where the form changes: 0.000001 and 1e20 are still written
    // out, 1e-7 and 1e21 get an exponent.
    QTest::newRow("1e-7 in exponent form") << QStringList{"v"} << QList<Value>{1e-7} << "(v: 1e-7)";
    QTest::newRow("0.000001 still plain") << QStringList{"v"} << QList<Value>{0.000001} << "(v: 0.000001)";
    QTest::newRow("1e21 in exponent form") << QStringList{"v"} << QList<Value>{1e21} << "(v: 1e+21)";
    QTest::newRow("1e20 still plain") << QStringList{"v"} << QList<Value>{1e20} << "(v: 100000000000000000000.0)";
    QTest::newRow("large with digits") << QStringList{"v"} << QList<Value>{-1.5e300} << "(v: -1.5e+300)";
    // In binary 0.1 + 0.2 is not the double nearest to 0.3. All 17 digits are needed to read the
    // same value back, so rounding to fewer would fail here.
    QTest::newRow("shortest that reads back") << QStringList{"v"} << QList<Value>{0.1 + 0.2}
                                              << "(v: 0.30000000000000004)";
    QTest::newRow("negative integer") << QStringList{"last_channel"} << QList<Value>{qint64(-1)}
                                      << "(last_channel: -1)";

    QStringList keys;
    QList<Value> values;
    numbered(6, &keys, &values);
    // Six entries alone do not shorten the text: with five characters each, two for each of the
    // five separators and two brackets it is 42 long.
    QTest::newRow("six short entries in full") << keys << values << "(k1: 1, k2: 2, k3: 3, k4: 4, k5: 5, k6: 6)";

    keys.clear();
    values.clear();
    for (int i = 1; i <= 5; ++i) {
        keys << QStringLiteral("k%1").arg(i);
        values << Value(x20);
    }
    // Length alone does not shorten it either: five entries of 24 characters each are shown in
    // full.
    QTest::newRow("five long entries in full") << keys << values
                                               << "(k1: " + x20 + ", k2: " + x20 + ", k3: " + x20 + ", k4: " + x20
                                                      + ", k5: " + x20 + ")";
    keys << "k6";
    values << Value(x20);
    // With the sixth long entry the text keeps the first three and the last two, and dots stand
    // for the fourth.
    QTest::newRow("six long entries lose the fourth")
        << keys << values << "(k1: " + x20 + ", k2: " + x20 + ", k3: " + x20 + ", ..., k5: " + x20 + ", k6: " + x20 + ")";

    keys.clear();
    values.clear();
    numbered(100, &keys, &values);
    // k1 to k7 and the last two stay, and dots stand for k8 to k98. With short entries the head is
    // longer than the three of the row before.
    QTest::newRow("100 entries: head within the limit, last two")
        << keys << values << "(k1: 1, k2: 2, k3: 3, k4: 4, k5: 5, k6: 6, k7: 7, ..., k99: 99, k100: 100)";
    keys.clear();
    values.clear();
    numbered(150, &keys, &values);
    // With 150 entries the last two are no longer shown: the text ends in dots after k10.
    QTest::newRow("more than 100 entries: cut")
        << keys << values << "(k1: 1, k2: 2, k3: 3, k4: 4, k5: 5, k6: 6, k7: 7, k8: 8, k9: 9, k10: 10, ...)";
}

void TestDiagnosis::storedSettingsText()
{
    QFETCH(QStringList, keys);
    QFETCH(QList<Value>, values);
    QFETCH(QString, expected);

    PreferenceStore &store = m_data->store();
    // Each value goes in through the setter of its own type, as the text depends on it: the
    // integer 1 reads 1, the double 1.0 reads 1.0. What is neither text nor integer has to be a
    // double, or std::get throws.
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (const auto *text = std::get_if<QString>(&values[i]))
            store.setString(keys[i], *text);
        else if (const auto *integer = std::get_if<qint64>(&values[i]))
            store.setInt(keys[i], *integer);
        else
            store.setDouble(keys[i], std::get<double>(values[i]));
    }
    QCOMPARE(StoredSettingsText::of(store), expected);
}

void TestDiagnosis::rows_data()
{
    QTest::addColumn<std::optional<QString>>("address");
    QTest::addColumn<QString>("guideServer");
    // The server row follows the address: none and the all-zero one both give Offline, the last
    // row Online.
    QTest::newRow("no address") << std::optional<QString>() << "Offline";
    QTest::newRow("0.0.0.0") << std::optional<QString>(QStringLiteral("0.0.0.0")) << "Offline";
    QTest::newRow("an address") << std::optional<QString>(QStringLiteral("198.51.100.23")) << "Online";
}

void TestDiagnosis::rows()
{
    QFETCH(std::optional<QString>, address);
    QFETCH(QString, guideServer);
    m_data->store().setDouble(QStringLiteral("last_volume"), 0.25);

    // The address row holds the optional as it is, so an unknown address stays apart from an empty
    // text.
    const QList<DiagnosisRow> expected{
        {"Vistaro Version", QStringLiteral("1.0.4.0")},
        {"Betriebssystem", SystemInfo::versionText()},
        {"IP-Adresse", address},
        {"EPG-Server", guideServer},
        {"Lokaler Speicher", QStringLiteral("(last_volume: 0.25)")},
    };
    QCOMPARE(DiagnosisState::currentRows(address, m_data->store()), expected);
    // The copied text has no quotes around names and values, and an unknown address is written as
    // the word null.
    QCOMPARE(DiagnosisState::clipboardText(expected),
             "[{name: Vistaro Version, value: 1.0.4.0}, {name: Betriebssystem, value: " + SystemInfo::versionText()
                 + "}, {name: IP-Adresse, value: " + address.value_or("null") + "}, {name: EPG-Server, value: "
                 + guideServer + "}, {name: Lokaler Speicher, value: (last_volume: 0.25)}]");

    // The page as the settings page and the shell give it the address.
    showPage(0, address);
    // A failed check inside showPage ends only showPage and leaves m_state null, so the tests
    // check the pointer before they use it.
    QVERIFY(m_state);
    QCOMPARE(m_state->rows(), expected);
}

void TestDiagnosis::showPage(int pagesBelow, const std::optional<QString> &address)
{
    // A second call within one test replaces engine and window, so the stack made with the old
    // ones has to be reset before it, as copyDeleteAndNotices does.
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(QStringLiteral(":/"));
    m_window = std::make_unique<QQuickWindow>();
    m_window->resize(1000, 700);

    // A page stack as the shell has one, with plain pages below the
    // diagnosis, which is pushed with what it needs.
    QQmlComponent stackComponent(m_engine.get());
    // The required properties make creation fail unless all three are given. clientAddress is a
    // var because it has to hold either a text or null.
    stackComponent.setData("import QtQuick\nimport QtQuick.Controls\nimport Vistaro.Data\nimport Vistaro.Settings\n"
                           "StackView {\n"
                           "    id: stack\n"
                           "    required property PreferenceStore preferences\n"
                           "    required property ChannelList channels\n"
                           "    required property var clientAddress\n"
                           "    property Component below: Rectangle { objectName: \"below\"; color: \"navy\" }\n"
                           "    property Component diagnosis: Diagnosis { objectName: \"diagnosisPage\" }\n"
                           "    function pushBelow() { push(below) }\n"
                           "    function pushDiagnosis() {\n"
                           "        push(diagnosis, { preferences: stack.preferences, channels: stack.channels,\n"
                           "                          clientAddress: stack.clientAddress })\n"
                           "    }\n"
                           "}\n",
                           QUrl(QStringLiteral("qrc:/test/Stack.qml")));
    QVERIFY2(stackComponent.isReady(), qPrintable(stackComponent.errorString()));
    m_stack.reset(qobject_cast<QQuickItem *>(stackComponent.createWithInitialProperties(
        {{QStringLiteral("preferences"), QVariant::fromValue<QObject *>(&m_data->store())},
         {QStringLiteral("channels"), QVariant::fromValue<QObject *>(&m_data->channels())},
         {QStringLiteral("clientAddress"), addressProperty(address)}})));
    QVERIFY2(m_stack, qPrintable(stackComponent.errorString()));
    m_stack->setParentItem(m_window->contentItem());
    m_stack->setSize(m_window->size());
    // With 0 the diagnosis is the first page and the depth is 1; with 2 the depth is 3.
    // invokeMethod gives false if the stack has no such function.
    for (int i = 0; i < pagesBelow; ++i)
        QVERIFY(QMetaObject::invokeMethod(m_stack.get(), "pushBelow"));
    QVERIFY(QMetaObject::invokeMethod(m_stack.get(), "pushDiagnosis"));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    QTRY_VERIFY(find("diagnosisPage"));
    m_page = find("diagnosisPage");
    // The state is no visual item, so it is searched among the page's QObject children and not
    // with find().
    m_state = m_page->findChild<DiagnosisState *>();
    QVERIFY(m_state);
    m_state->setNoticeDuration(shortNotice);
    // The stack is busy while a page slides in. A click sent before that ends could miss the
    // button.
    QTRY_VERIFY(m_page->isVisible() && m_stack->property("busy") == false);
}

void TestDiagnosis::copyDeleteAndNotices()
{
    PreferenceStore &store = m_data->store();
    store.setString(QStringLiteral("device"), QStringLiteral("vistaro_b"));
    store.setInt(QStringLiteral("last_channel"), 7);
    store.setDouble(QStringLiteral("last_volume"), 0.3);
    showPage(0);
    QVERIFY(m_state);
    QObject *notice = m_page->findChild<QObject *>(QStringLiteral("notice"));
    QVERIFY(notice);
    QVERIFY(!notice->property("visible").toBool());

    const QString before = "[{name: Vistaro Version, value: 1.0.4.0}, {name: Betriebssystem, value: "
                           + SystemInfo::versionText() + "}, {name: IP-Adresse, value: null}, {name: EPG-Server, "
                           "value: Offline}, {name: Lokaler Speicher, value: (device: vistaro_b, last_channel: 7, "
                           "last_volume: 0.3)}]";
    // Emptied first, so the text found afterwards comes from this click and not from another test
    // or program.
    QGuiApplication::clipboard()->clear();
    click(m_window.get(), find("copyButton"));
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), before);
    QCOMPARE(notice->property("text").toString(), QStringLiteral("Diagnoseinformationen kopiert."));
    QVERIFY(notice->property("visible").toBool());
    // Nobody closes the notice here; it has to go by itself once the duration set in showPage is
    // over.
    QTRY_VERIFY_WITH_TIMEOUT(!notice->property("visible").toBool(), 10000);

    // Rows keep what they showed when the page opened; later writes do not show.
    store.setInt(QStringLiteral("last_channel"), 8);
    QCOMPARE(m_state->rows().last().value, QStringLiteral("(device: vistaro_b, last_channel: 7, last_volume: 0.3)"));

    click(m_window.get(), find("deleteButton"));
    // The store has to be empty when the click returns, while the text on the page may follow a
    // little later and is polled below.
    QVERIFY(store.keys().isEmpty());
    QCOMPARE(notice->property("text").toString(), QStringLiteral("Lokal gespeicherte Daten gelöscht."));
    QVERIFY(notice->property("visible").toBool());
    QTRY_COMPARE(textOf("value_Lokaler Speicher"), QStringLiteral("()"));
    // The channel list is left alone.
    QCOMPARE(ids(m_data->channels()), (QStringList{"5", "3", "9"}));

    click(m_window.get(), find("copyButton"));
    // Only the storage row may differ from the first copy, so the expected text is made from that
    // one. It also shows that the rows were read again after the deletion.
    QString after = before;
    after.replace("(device: vistaro_b, last_channel: 7, last_volume: 0.3)", "()");
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), after);
    QCOMPARE(notice->property("text").toString(), QStringLiteral("Diagnoseinformationen kopiert."));
    QTRY_VERIFY_WITH_TIMEOUT(!notice->property("visible").toBool(), 10000);
    QVERIFY(m_state->notice().isEmpty());

    // Opened anew, the page shows only what was written since.
    m_stack.reset();
    // Written between the two pages, so the new one must show this key and none of the deleted
    // ones.
    store.setInt(QStringLiteral("last_channel"), 9);
    showPage(0);
    QVERIFY(m_state);
    QCOMPARE(m_state->rows().last().value, QStringLiteral("(last_channel: 9)"));
}

void TestDiagnosis::demoMode_data()
{
    QTest::addColumn<int>("pagesBelow");
    QTest::addColumn<int>("depthAfter");
    QTest::addColumn<bool>("pageStays");
    // The depth ends at 1 in all three rows, so pageStays tells the cases apart: a page alone on
    // its stack is itself the first one and stays.
    QTest::newRow("only page of its stack: stays open") << 0 << 1 << true;
    QTest::newRow("above another page: back to the first") << 1 << 1 << false;
    QTest::newRow("above two pages: back to the first") << 2 << 1 << false;
}

void TestDiagnosis::demoMode()
{
    QFETCH(int, pagesBelow);
    QFETCH(int, depthAfter);
    QFETCH(bool, pageStays);
    showPage(pagesBelow);
    QVERIFY(m_state);
    // A reference to the list that the page was given. It sees the demo channels only if that same
    // object is refilled.
    const ChannelList &list = m_data->channels();

    click(m_window.get(), find("demoButton"));
    QTRY_COMPARE(m_stack->property("depth").toInt(), depthAfter);
    // The depth drops at once, but the page that leaves exists until its transition is over.
    // Looking for it earlier could still find it.
    QTRY_VERIFY(!m_stack->property("busy").toBool());
    QCOMPARE(find("diagnosisPage") != nullptr, pageStays);

    // The list the page was given is refilled in place.
    QCOMPARE(list.size(), 15);
    QCOMPARE(list.at(0)->name, QStringLiteral("Channel 1"));
    // Index 14 is the last of the 15 channels.
    QCOMPARE(list.at(14)->url, QString::fromUtf8(BuildConfig::demoStreamUrl));
    // The store was empty before the click, so any key found here was written by the demo mode;
    // the message lists them.
    QVERIFY2(m_data->store().keys().isEmpty(), qPrintable(m_data->store().keys().join(u' ')));
}

// The demo set is for trying the program out: reordering its channels
// leaves the user's stored order as it was, so the next start comes back to
// the user's own list.
void TestDiagnosis::demoSetStoresNothing()
{
    PreferenceStore &store = m_data->store();
    ChannelList &channels = m_data->channels();
    // An order has to be on record first, or there would be nothing that the demo set could
    // overwrite.
    ChannelOrder::saveChannelOrder(store, channels.items());
    const std::optional<QString> order = store.getString(QStringLiteral("channel_order"));
    QCOMPARE(order, std::optional<QString>(QStringLiteral("[5,3,9]")));

    DiagnosisState diagnosis;
    diagnosis.setPreferences(&store);
    diagnosis.setChannels(&channels);
    // From here on the shared list holds the demo channels. Both editors below are given that list
    // and the user's store.
    diagnosis.activateDemoMode();
    MovableListWidgetState buttons;
    buttons.setChannels(&channels);
    buttons.setPreferences(&store);
    buttons.onReorder(0, 1);
    ReorderableListWidgetState drag;
    drag.setChannels(&channels);
    drag.setPreferences(&store);
    // Both editors are tried, as each has its own onReorder. Row 14 dropped into gap 0 brings
    // Channel 15 to the top: the list does move, and only the storing is left out.
    drag.onReorder(14, 0);
    QCOMPARE(channels.at(0)->name, QStringLiteral("Channel 15"));
    QCOMPARE(store.getString(QStringLiteral("channel_order")), order);

    // A real guide's list is the user's again: its changes are stored.
    channels.replaceAll(channelsWithIds({5, 3, 9}));
    // The same editor object as before stores again, so it is the content of the list that
    // decides, not the editor. The first channel goes down one place, [5,3,9] to [3,5,9].
    buttons.onReorder(0, 1);
    QCOMPARE(store.getString(QStringLiteral("channel_order")), std::optional<QString>(QStringLiteral("[3,5,9]")));
}

QTEST_MAIN(TestDiagnosis)
#include "tst_diagnosis.moc"
