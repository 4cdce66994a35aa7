/*
 * Drives the settings page the way a user does, inside an outer page stack whose bottom item
 * stands for playback, and checks the C++ classes behind it on their own. Engine, window and pages
 * are built anew around each test function and data row, while the player and the stored data are
 * shared by the whole run. Navigation tests go through taps, keys or a route call, then read
 * currentRoute, the menu highlight and the depth of the two stacks. Transitions run over several
 * frames, so a test waits for a stack to stop being busy before it relies on what that stack
 * shows.
 */
#include "fake_media_player.h"
#include "test_data.h"

#include "epg/epg_provider.h"
#include "store/user_settings.h"
#include "widgets/settings/audio_devices_state.h"
#include "widgets/settings/digit_filter.h"
#include "widgets/settings/settings_routes.h"
#include "widgets/settings/settings_state.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cmath>
#include <limits>

// The QML modules are linked in as static plugins. Nothing in the C++ code refers to the plugin
// classes, so without these lines the imports in the QML text below would find no module.
Q_IMPORT_QML_PLUGIN(Vistaro_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_MediaPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_DataPlugin)

Q_DECLARE_METATYPE(std::optional<double>)

namespace {
// A main page stack with playback's page at the bottom, as the shell
// pushes the settings page onto it with what the pages need.
const QByteArray mainStack = R"(
import QtQuick
import QtQuick.Controls
import Vistaro.Data
import Vistaro.Settings

StackView {
    id: pages
    required property var player
    required property PreferenceStore preferences
    required property ChannelList channels
    required property var clientAddress
    initialItem: Item { objectName: "playback" }

    function openSettings() {
        push(settingsPage, {
            player: pages.player,
            preferences: pages.preferences,
            channels: pages.channels,
            clientAddress: pages.clientAddress
        })
    }
    Component {
        id: settingsPage
        Settings {}
    }
}
)";
} // namespace

// The settings shell: route table, menu highlight, nested stack, Escape and
// the preferences field.
class SettingsTest : public QObject {
    Q_OBJECT

private:
    // The settings page and its page stack; a missing one ends the test
    // program with what is missing (the callers use them in expressions).
    QQuickItem *settings() const
    {
        // This is whatever lies on top of the outer stack. It is the settings page only between
        // openSettings() and Escape; at depth 1 it is the playback item, where nested() finds no
        // page stack and ends the program.
        auto *page = qvariant_cast<QQuickItem *>(m_pages->property("currentItem"));
        if (!page)
            qFatal("no settings page on the stack");
        return page;
    }
    QQuickItem *nested() const
    {
        auto *pages = settings()->findChild<QQuickItem *>(QStringLiteral("settingsPages"));
        if (!pages)
            qFatal("no nested page stack on the settings page");
        return pages;
    }
    // Null when the nested stack has no current item, so callers check it before use.
    QQuickItem *nestedPage() const { return qvariant_cast<QQuickItem *>(nested()->property("currentItem")); }
    int nestedDepth() const { return nested()->property("depth").toInt(); }
    QString currentRoute() const { return settings()->property("currentRoute").toString(); }

    // Items a Repeater made are found through the item tree, not the object tree.
    static QQuickItem *findItem(QQuickItem *root, const QString &name)
    {
        // Depth first, the root itself included; the first match wins, and null means no item has
        // the name.
        if (root->objectName() == name)
            return root;
        for (QQuickItem *child : root->childItems()) {
            if (QQuickItem *found = findItem(child, name))
                return found;
        }
        return nullptr;
    }

    QQuickItem *menuEntry(const QString &route) const
    {
        // Menu entries carry their route in the object name, for instance
        // "menu:/settings/diagnosis".
        QQuickItem *entry = findItem(settings(), QStringLiteral("menu:") + route);
        if (!entry)
            qFatal("no menu entry for %s", qPrintable(route));
        return entry;
    }
    // Returns the lit entries in menu order, so a comparison with a one-element list also proves
    // that the other entries are dark. The preferences route is not asked for, because it has no
    // menu entry and menuEntry() would end the program.
    QStringList highlighted() const
    {
        QStringList routes;
        for (const QString &route : {QStringLiteral("/settings/audio_devices"), QStringLiteral("/settings/channel_order"),
                                     QStringLiteral("/settings/diagnosis")}) {
            if (menuEntry(route)->property("highlighted_").toBool())
                routes << route;
        }
        return routes;
    }

    void tap(const QString &route)
    {
        QQuickItem *entry = menuEntry(route);
        QVERIFY(entry);
        // A real click at the middle of the entry, so the entry must be visible and reachable, not
        // just present. It returns without waiting for the page change; callers poll for the
        // result.
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier,
                          entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint());
    }

    bool showRoute(const QString &route)
    {
        QVariant shown;
        // Functions written in QML without type annotations take and return QVariant, so both the
        // argument and the result must be declared as such for the call to match. If the call does
        // not go through, shown stays invalid and the result is false.
        QMetaObject::invokeMethod(settings(), "showRoute", Q_RETURN_ARG(QVariant, shown), Q_ARG(QVariant, route));
        return shown.toBool();
    }

    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<QQuickItem> m_pages;
    FakeMediaPlayer m_player;
    // Made once in initTestCase() and never reset between tests, so what one test stores there is
    // still there for the next.
    std::unique_ptr<TestData> m_data;

private slots:
    void routeTable_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("currentAfter");

        QTest::newRow("audio devices") << "/settings/audio_devices" << "AudioDevices.qml" << "/settings/audio_devices";
        QTest::newRow("channel order") << "/settings/channel_order" << "ChannelOrder.qml" << "/settings/channel_order";
        QTest::newRow("preferences") << "/settings/preferences" << "Preferences.qml" << "/settings/preferences";
        QTest::newRow("diagnosis") << "/settings/diagnosis" << "Diagnosis.qml" << "/settings/diagnosis";
        // From here on the rows give routes that must not resolve: only the exact text of a route
        // counts, so a prefix, a trailing slash or other capitals yield an empty page name and
        // leave the current route where it was.
        QTest::newRow("prefix") << "/settings" << "" << "/settings/channel_order";
        QTest::newRow("root") << "/" << "" << "/settings/channel_order";
        QTest::newRow("trailing slash") << "/settings/diagnosis/" << "" << "/settings/channel_order";
        QTest::newRow("other case") << "/Settings/Diagnosis" << "" << "/settings/channel_order";
    }

    void routeTable()
    {
        QFETCH(QString, route);
        QFETCH(QString, page);
        QFETCH(QString, currentAfter);

        SettingsState state;
        // A known starting route makes a wrong change visible. resolve() both returns the page and
        // moves the current route, so it has to run before currentRoute() is compared.
        state.setCurrentRoute(QStringLiteral("/settings/channel_order"));
        QCOMPARE(state.resolve(route), page);
        QCOMPARE(state.currentRoute(), currentAfter);
    }

    // The side menu is drawn from the route table's model: its entries top
    // to bottom, each with its caption and route.
    void menuIsTheRouteTable()
    {
        SettingsRoutes routes;
        // Watches the model for broken rules of QAbstractItemModel and reports them as failures of
        // this test.
        QAbstractItemModelTester tester(&routes, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QHash<int, QByteArray> roles = routes.roleNames();
        // The roles are looked up by the names QML uses. The fallback is -1 because 0, the default
        // of key(), is itself a valid role number.
        const int routeRole = roles.key("route", -1);
        const int captionRole = roles.key("caption", -1);
        QVERIFY(routeRole != -1 && captionRole != -1);

        const QStringList menuRoutes{QStringLiteral("/settings/audio_devices"), QStringLiteral("/settings/channel_order"),
                                     QStringLiteral("/settings/diagnosis")};
        const QStringList captions{QStringLiteral("Audiogeräte"), QStringLiteral("Senderliste"), QStringLiteral("Diagnose")};
        // The preferences page resolves as a route in routeTable() but has no row here: the model
        // lists just the entries of the menu.
        QCOMPARE(routes.rowCount(), int(menuRoutes.size()));
        // Starts below zero so that a first entry at y = 0 still counts as lower than the one
        // before it.
        qreal above = -1;
        for (int row = 0; row < routes.rowCount(); ++row) {
            QCOMPARE(routes.data(routes.index(row), routeRole).toString(), menuRoutes[row]);
            QCOMPARE(routes.data(routes.index(row), captionRole).toString(), captions[row]);
            // The menu on screen, in the same order.
            QQuickItem *entry = menuEntry(menuRoutes[row]);
            QCOMPARE(entry->property("text").toString(), captions[row]);
            const qreal y = entry->mapToScene(QPointF(0, 0)).y();
            QVERIFY2(y > above, qPrintable(captions[row]));
            above = y;
        }
    }

    void routePagesGetWhatTheyNeed_data()
    {
        QTest::addColumn<QString>("route");
        // The rows come from the table itself, so a route added there is tested without a change
        // here.
        for (const SettingsRoute &route : SettingsRoutes::table())
            QTest::newRow(qPrintable(route.route)) << route.route;
    }

    // Every page of the table is in the module and comes up with just the
    // properties the table lists, taken from the settings page as it hands
    // them over: a need the table forgets leaves a required property unset.
    void routePagesGetWhatTheyNeed()
    {
        QFETCH(QString, route);
        // Both patterns must be set before a page is created, because they catch warnings from
        // this point on. A required property left unset in the nested stack would otherwise show
        // up as no more than a line in the log.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Required property .* was not initialized")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Settings page not available")));
        const QString file = QStringLiteral(":/Vistaro/Settings/") + SettingsRoutes::pageFile(route);
        QVERIFY2(QFile::exists(file), qPrintable(file));

        QVariantMap given;
        for (const QString &need : SettingsRoutes::needs(route)) {
            // property() gives an invalid value for a name the page does not have, so a misspelt
            // need fails here with its name.
            const QVariant value = settings()->property(need.toUtf8().constData());
            QVERIFY2(value.isValid(), qPrintable(QStringLiteral("the settings page has no %1").arg(need)));
            given.insert(need, value);
        }
        // The same path serves twice: ":/Vistaro/Settings/Diagnosis.qml" is the resource name for
        // QFile, and with "qrc" in front it becomes the URL the component loads.
        QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc") + file));
        // Created without a parent, so the pointer owns the page. It is declared after the
        // component and therefore goes first.
        std::unique_ptr<QObject> page(component.createWithInitialProperties(given));
        QVERIFY2(page, qPrintable(component.errorString()));

        // The same through the nested stack.
        QTRY_COMPARE(nested()->property("busy").toBool(), false);
        QVERIFY(showRoute(route));
        QTRY_COMPARE(nested()->property("busy").toBool(), false);
        QCOMPARE(currentRoute(), route);
        QVERIFY(nestedPage());
    }

    // The pages behind the menu read the stored settings and the channel list.
    void initTestCase()
    {
        // Runs once, before the first init(), which already hands the store and the channel list
        // to the pages.
        m_data = std::make_unique<TestData>();
        m_data->channels().replaceAll(EpgProvider::loadTestData());
    }

    void init()
    {
        m_engine = std::make_unique<QQmlEngine>();
        // Modules compiled into the program lie under the resource root, as with
        // :/Vistaro/Settings, so the engine has to search there.
        m_engine->addImportPath(QStringLiteral(":/"));
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(1000, 600);
        QQmlComponent component(m_engine.get());
        // The text is compiled from memory; the URL names it in error messages and is the base for
        // relative paths.
        component.setData(mainStack, QUrl(QStringLiteral("qrc:/tests/MainStack.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // The stack declares its properties as required, so they have to be given at creation;
        // setting them afterwards would be too late.
        m_pages.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{QStringLiteral("player"), QVariant::fromValue<QObject *>(&m_player)},
             {QStringLiteral("preferences"), QVariant::fromValue<QObject *>(&m_data->store())},
             {QStringLiteral("channels"), QVariant::fromValue<QObject *>(&m_data->channels())},
             {QStringLiteral("clientAddress"), QStringLiteral("127.0.0.1")}})));
        QVERIFY(m_pages);
        // This sets only the visual parent. m_pages still owns the item, which is why cleanup()
        // drops it before the window.
        m_pages->setParentItem(m_window->contentItem());
        m_pages->setSize(m_window->size());
        m_window->show();
        // Mouse and key events and the active focus need a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QMetaObject::invokeMethod(m_pages.get(), "openSettings");
        // Each test then starts with the settings page in its final place, so positions worked out
        // for clicks hold.
        QTRY_COMPARE(m_pages->property("busy").toBool(), false);
    }

    void cleanup()
    {
        // The reverse of init(): the items go first, then the window that shows them, and last the
        // engine that their bindings run in.
        m_pages.reset();
        m_window.reset();
        m_engine.reset();
    }

    void opensOnAudioDevicesWithTheKeyboard()
    {
        // Two pages on the outer stack, playback and settings, while the nested stack starts with
        // a single page of its own.
        QCOMPARE(m_pages->property("depth").toInt(), 2);
        QCOMPARE(currentRoute(), QStringLiteral("/settings/audio_devices"));
        QCOMPARE(nestedDepth(), 1);
        QCOMPARE(highlighted(), QStringList{QStringLiteral("/settings/audio_devices")});
        QTRY_VERIFY(settings()->hasActiveFocus());
    }

    void tapsReplaceTheNestedStack()
    {
        tap(QStringLiteral("/settings/channel_order"));
        QTRY_COMPARE(currentRoute(), QStringLiteral("/settings/channel_order"));
        tap(QStringLiteral("/settings/diagnosis"));
        QTRY_COMPARE(currentRoute(), QStringLiteral("/settings/diagnosis"));
        // Still one page after two taps: an entry replaces the nested page and does not pile a new
        // one on top.
        QCOMPARE(nestedDepth(), 1);
        QCOMPARE(highlighted(), QStringList{QStringLiteral("/settings/diagnosis")});

        // The entry already shown builds its page anew.
        QTRY_COMPARE(nested()->property("busy").toBool(), false);
        // The QPointer turns null when the old page is deleted. A plain pointer could compare
        // equal if the new page happened to get the same address.
        QPointer<QQuickItem> before = nestedPage();
        tap(QStringLiteral("/settings/diagnosis"));
        QTRY_VERIFY(nestedPage() != before.data());
        QCOMPARE(nestedDepth(), 1);

        // Closing from there returns straight to playback.
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_COMPARE(m_pages->property("depth").toInt(), 1);
    }

    void unknownRouteShowsNoPage()
    {
        QTRY_COMPARE(nested()->property("busy").toBool(), false);
        QQuickItem *before = nestedPage();
        // "/settings" is a mere prefix and resolves to no page. The call must say so and leave
        // page, route and highlight alone, so the nested stack never goes blank.
        QVERIFY(!showRoute(QStringLiteral("/settings")));
        QCOMPARE(nestedPage(), before);
        QCOMPARE(currentRoute(), QStringLiteral("/settings/audio_devices"));
        QCOMPARE(highlighted(), QStringList{QStringLiteral("/settings/audio_devices")});
    }

    // A tap reads the engine's list once: the device stored is the one
    // played on, even when the list changes meanwhile; the captions are
    // then read afresh with the highlight.
    void audioDeviceTapReadsTheListOnce()
    {
        FakeMediaPlayer player;
        player.devices = {{QStringLiteral("a"), QStringLiteral("Lautsprecher")}, {QStringLiteral("b"), QStringLiteral("Kopfhörer")}};
        AudioDevicesState page;
        page.setPlayer(&player);
        page.setPreferences(&m_data->store());
        // Checked before laterDevices is set, while the list still has its first two devices.
        QCOMPARE(page.rowCount(), 2);
        const QList<OutputDevice> plugged{{QStringLiteral("c"), QStringLiteral("HDMI")}, {QStringLiteral("a"), QStringLiteral("Lautsprecher")}};
        // Row 1 is "b" in the first list but "a" in this one. A select(1) that read the list again
        // between playing and storing would end with two different devices, and one of the two
        // comparisons below would fail.
        player.laterDevices = {plugged, plugged, plugged, plugged};

        // Attached after the player and preferences are set, so it counts only the signals of the
        // tap.
        QSignalSpy repaints(&page, &QAbstractItemModel::dataChanged);
        page.select(1);
        QCOMPARE(player.devicesSet, (QList<OutputDevice>{{QStringLiteral("b"), QStringLiteral("Kopfhörer")}}));
        QCOMPARE(UserSettings(m_data->store()).device(), std::optional<QString>(QStringLiteral("b")));

        QCOMPARE(repaints.size(), 1);
        // The third argument of dataChanged holds the changed roles. The name must be among them,
        // because the captions may differ after the tap, not just the highlight.
        const QList<int> roles = repaints.first().at(2).value<QList<int>>();
        QVERIFY(roles.contains(AudioDevicesState::NameRole));
        QVERIFY(roles.contains(AudioDevicesState::ChosenRole));
        QCOMPARE(page.data(page.index(0), AudioDevicesState::NameRole).toString(), QStringLiteral("HDMI"));
        QCOMPARE(page.data(page.index(1), AudioDevicesState::NameRole).toString(), QStringLiteral("Lautsprecher"));
        // The tap was on row 1, but the device it chose, "b", is gone from the new list. The mark
        // follows the device's id and not the row number, so "a", now in that row, stays unmarked.
        QVERIFY(!page.data(page.index(1), AudioDevicesState::ChosenRole).toBool());
    }

    void audioDeviceTapSetsTheCheckedVolume_data()
    {
        QTest::addColumn<std::optional<double>>("stored");
        QTest::addColumn<double>("volume");
        // An empty optional means that the key is never written, which is different from a stored
        // 0.
        QTest::newRow("none stored: 0.5") << std::optional<double>() << 0.5;
        QTest::newRow("0.3") << std::optional(0.3) << 0.3;
        QTest::newRow("not a number: 0.5") << std::optional(std::numeric_limits<double>::quiet_NaN()) << 0.5;
        QTest::newRow("7.0: clamped to 1.0") << std::optional(7.0) << 1.0;
        QTest::newRow("-2.0: clamped to 0.0") << std::optional(-2.0) << 0.0;
    }

    // A device tap sets the stored volume as the settings layer checks it: a
    // hand-edited or damaged value must not blast the speakers. The stored
    // value itself is left as it was.
    void audioDeviceTapSetsTheCheckedVolume()
    {
        QFETCH(std::optional<double>, stored);
        QFETCH(double, volume);
        // Own data for each row, so last_volume is absent unless the row itself stores it.
        TestData data;
        if (stored)
            data.store().setDouble(QStringLiteral("last_volume"), *stored);
        FakeMediaPlayer player;
        player.devices = {{QStringLiteral("a"), QStringLiteral("Lautsprecher")}};
        AudioDevicesState page;
        page.setPlayer(&player);
        page.setPreferences(&data.store());

        page.select(0);
        QCOMPARE(player.devicesSet, (QList<OutputDevice>{{QStringLiteral("a"), QStringLiteral("Lautsprecher")}}));
        QCOMPARE(player.volumesSet, QList<double>{volume});
        const std::optional<double> after = data.store().getDouble(QStringLiteral("last_volume"));
        QCOMPARE(after.has_value(), stored.has_value());
        // NaN is not equal to itself, so that row asks for NaN on both sides. The comparison of
        // has_value() above has already made sure that after can be read.
        if (stored)
            QVERIFY(std::isnan(*stored) ? std::isnan(*after) : *after == *stored);
    }

    void digitFilter_data()
    {
        // The text and cursor are those after the edit but before filtering, so a character just
        // typed stands directly left of the cursor.
        QTest::addColumn<QString>("edited");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("cursorAfter");

        QTest::newRow("digit typed") << "123" << 3 << "123" << 3;
        QTest::newRow("letter typed at the end") << "12a" << 3 << "12" << 2;
        QTest::newRow("letter typed inside") << "12a34" << 3 << "1234" << 2;
        QTest::newRow("fifth digit at the end") << "12345" << 5 << "1234" << 4;
        // Five digits are one too many, and the one left of the cursor goes: the 9 at index 2 is
        // dropped, which leaves "1234" and moves the cursor from 3 to 2. Cutting at the end
        // instead would give "1293" and lose a digit that was there before.
        QTest::newRow("fifth digit inside") << "12934" << 3 << "1234" << 2;
        QTest::newRow("pasted mix") << "12ab34" << 6 << "1234" << 4;
        // Only the refused characters left of the cursor move it: x and y stand before position 4,
        // so it ends at 2.
        QTest::newRow("pasted mix inside") << "1x2y34" << 4 << "1234" << 2;
        QTest::newRow("pasted too many") << "123456" << 6 << "1234" << 4;
        // Seven digits are three too many. The three left of the cursor, 7, 8 and 9, are dropped,
        // so the 2 behind the pasted text survives and the cursor goes from 6 to 3.
        QTest::newRow("pasted too many into two") << "1567892" << 6 << "1562" << 3;
        // QChar::isDigit() would accept these characters, so the filter has to compare with '0' to
        // '9'.
        QTest::newRow("full-width digits are not digits") << "１２" << 2 << "" << 0;
        QTest::newRow("empty") << "" << 0 << "" << 0;
    }

    void digitFilter()
    {
        QFETCH(QString, edited);
        QFETCH(int, cursor);
        QFETCH(QString, kept);
        QFETCH(int, cursorAfter);
        DigitFilter filter;
        const DigitFilter::Result result = filter.filter(edited, cursor);
        QCOMPARE(result.text, kept);
        QCOMPARE(result.cursor, cursorAfter);
    }

    void preferencesFieldTakesFourDigits()
    {
        // Reached by its route, since the menu offers no entry to tap; for the same reason nothing
        // is highlighted afterwards.
        QVERIFY(showRoute(QStringLiteral("/settings/preferences")));
        QCOMPARE(highlighted(), QStringList{});
        QTRY_COMPARE(nested()->property("busy").toBool(), false);
        QQuickItem *page = nestedPage();
        QVERIFY(page);
        QQuickItem *field = page->findChild<QQuickItem *>(QStringLiteral("preferencesField"));
        QVERIFY(field);
        QVERIFY(!field->hasActiveFocus()); // takes no focus by itself

        field->forceActiveFocus();
        // The a is refused as no digit and the 5 as a fifth digit, which leaves "1234".
        for (char key : {'1', '2', 'a', '3', '4', '5'})
            QTest::keyClick(m_window.get(), key);
        QCOMPARE(field->property("text").toString(), QStringLiteral("1234"));

        // A refused character leaves the cursor where it was.
        field->setProperty("cursorPosition", 2);
        QTest::keyClick(m_window.get(), 'a');
        // Typed at position 2, the 9 makes "12934" with the cursor at 3, the same case as "fifth
        // digit inside" in digitFilter_data(): text and cursor fall back to "1234" and 2.
        QTest::keyClick(m_window.get(), '9');
        QCOMPARE(field->property("text").toString(), QStringLiteral("1234"));
        QCOMPARE(field->property("cursorPosition").toInt(), 2);

        // Pasted text: digits first, then at most four of them.
        QMetaObject::invokeMethod(field, "clear");
        // Six characters with four digits among them. Cutting to four characters before filtering
        // would leave "12ab" and then just "12".
        QGuiApplication::clipboard()->setText(QStringLiteral("12ab34"));
        QMetaObject::invokeMethod(field, "paste");
        QCOMPARE(field->property("text").toString(), QStringLiteral("1234"));
        QCOMPARE(field->property("cursorPosition").toInt(), 4);

        // Escape from a nested page closes the whole settings page.
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        // Back to playback in one step, though the page was opened by route and not from the menu.
        QTRY_COMPARE(m_pages->property("depth").toInt(), 1);
    }
};

// The test class is declared in a .cpp, so the code moc generates for it has to be included here,
// after the class.
QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
