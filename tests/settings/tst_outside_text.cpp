// Texts that come from outside the program (the guide's channel names and
// programme titles, the guide server's client address, the sound system's
// device names, stored settings) are shown as they are, never as markup: a
// name with an image tag must not make the program fetch anything, and an
// honest name like "Kanal <HD>" keeps its brackets. Checked on the overlay,
// its tooltips, the settings pages and the programme guide, whose focused
// cell also gives a screen reader its title as written.

#include "fake_media_player.h"
#include "overlay_page.h"
#include "find_item.h"
#include "store/preference_store.h"
#include "test_data.h"
#include "widgets/controls/control_state.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Vistaro_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_GuidePlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_MediaPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_DataPlugin)

namespace {
// Runs `answer` when a QML signal connected to requested() comes.
class Requests : public QObject {
    Q_OBJECT
public:
    explicit Requests(std::function<void()> answer) : m_answer(std::move(answer)) {}
public slots:
    void requested() { m_answer(); }

private:
    std::function<void()> m_answer;
};

// Walks the item tree depth first, which also reaches list rows and open popups when started at
// the window's content item. The type is matched by class name because QQuickText has no public
// header; items derived from it, such as Label, match too.
void collectTexts(QQuickItem *item, QList<QQuickItem *> *texts)
{
    if (item->inherits("QQuickText"))
        texts->append(item);
    for (QQuickItem *child : item->childItems())
        collectTexts(child, texts);
}
} // namespace

class OutsideTextTest : public QObject {
    Q_OBJECT

private:
    // The hostile texts that text items in the window now show.
    QStringList hostileShown() const
    {
        QList<QQuickItem *> texts;
        collectTexts(m_window->contentItem(), &texts);
        QStringList seen;
        for (QQuickItem *text : texts) {
            const QString shown = text->property("text").toString();
            for (const QString &hostile : std::as_const(m_hostile)) {
                if (shown.contains(hostile))
                    seen.append(hostile);
            }
        }
        return seen;
    }

    // Every text item now in the window that shows one of the hostile texts
    // must show it literally. Returns the hostile texts seen.
    QStringList checkTextsInWindow()
    {
        QList<QQuickItem *> texts;
        collectTexts(m_window->contentItem(), &texts);
        for (QQuickItem *text : texts) {
            const QString shown = text->property("text").toString();
            for (const QString &hostile : std::as_const(m_hostile)) {
                if (!shown.contains(hostile))
                    continue;
                const int format = text->property("textFormat").toInt();
                const bool literal = format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(shown));
                if (!literal)
                    m_failures.append(QStringLiteral("shown as markup: %1").arg(shown.left(300)));
            }
        }
        return hostileShown();
    }

    // Whether every one of `texts` is on screen now.
    bool allShown(const QStringList &texts) const
    {
        const QStringList shown = hostileShown();
        return std::all_of(texts.cbegin(), texts.cend(), [&](const QString &text) { return shown.contains(text); });
    }

    // A text as a hostile guide or system could give it: an image on the
    // loopback server (fetched only when the text is taken for markup), a
    // tag, entities (decoded only as markup), right-to-left marks that turn
    // what follows around, and, when `veryLong`, more than any row shows.
    QString hostile(const QString &what, bool veryLong = false)
    {
        QString text = QStringLiteral("<img src=\"http://127.0.0.1:%1/%2.png\">%2 <HD> &amp; &lt;b&gt; "
                                      "\u200F\u202E%2\u202C")
                           .arg(m_server.serverPort())
                           .arg(what);
        if (veryLong)
            text += QStringLiteral(" Wort").repeated(2000);
        m_hostile.append(text);
        return text;
    }

    // The accessible name of the guide's focused cell, as a screen reader
    // reads it.
    QString focusedCellName() const
    {
        QQuickItem *cell = findItem(m_window->contentItem(), QStringLiteral("focusedCell"));
        QAccessibleInterface *accessible = cell ? QAccessible::queryAccessibleInterface(cell) : nullptr;
        return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("<no focused cell>");
    }

    TestData m_data;
    QTcpServer m_server;
    int m_connections = 0;
    QStringList m_hostile;
    QStringList m_failures;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        // No port is given, so the system picks a free one; hostile() reads it back from the
        // server.
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, hence the loop. They are
            // closed unanswered, as only their number matters.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                socket->close();
                socket->deleteLater();
            }
        });
    }

    void everyOutsideTextIsPlain()
    {
        const QDateTime now = QDateTime::currentDateTime();
        Channels channels;
        QStringList guideTexts; // what the programme guide shows at first
        for (int number = 1; number <= 3; ++number) {
            auto channel = std::make_shared<Channel>();
            channel->id = number;
            channel->name = hostile(QStringLiteral("channel%1").arg(number), number == 3);
            channel->url = QStringLiteral("http://127.0.0.1:9/%1.ts").arg(number);
            if (number == 1) // the channel that plays
                channel->programs = {{hostile(QStringLiteral("now")), now.addSecs(-600), now.addSecs(3600), {}},
                                     {hostile(QStringLiteral("next")), now.addSecs(3600), now.addSecs(7200), {}}};
            else // seen in the guide only
                channel->programs = {{hostile(QStringLiteral("title%1").arg(number), number == 2), now.addSecs(-1200),
                                      now.addSecs(7200), {}}};
            guideTexts << channel->name;
            for (const ProgramEntry &entry : std::as_const(channel->programs))
                guideTexts << entry.title;
            channels.append(channel);
        }
        m_data.channels().replaceAll(channels);
        const QString clientAddress = hostile(QStringLiteral("address"));
        const QString stored = hostile(QStringLiteral("stored"));
        m_data.store().setString(QStringLiteral("device"), stored);

        FakeMediaPlayer player;
        const QString deviceName = hostile(QStringLiteral("device"));
        player.devices = {{QStringLiteral("a"), deviceName}};

        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral(":/"));
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(1200, 700);
        QQmlComponent component(m_engine.get());
        component.setData(overlayPage, QUrl(QStringLiteral("qrc:/tests/OverlayPage.qml")));
        // The settings button opens the real settings page, given what the
        // root component gives it.
        QQmlComponent settingsPage(m_engine.get());
        settingsPage.setData("import Vistaro.Settings\nSettings {}\n", QUrl(QStringLiteral("qrc:/tests/SettingsPage.qml")));
        const QVariantMap settingsProperties{
            {QStringLiteral("player"), QVariant::fromValue<QObject *>(&player)},
            {QStringLiteral("preferences"), QVariant::fromValue<QObject *>(&m_data.store())},
            {QStringLiteral("channels"), QVariant::fromValue<QObject *>(&m_data.channels())},
            {QStringLiteral("clientAddress"), clientAddress}};
        std::unique_ptr<QQuickItem> page(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{QStringLiteral("player"), QVariant::fromValue<QObject *>(&player)},
             {QStringLiteral("channels"), QVariant::fromValue<QObject *>(&m_data.channels())},
             {QStringLiteral("preferences"), QVariant::fromValue<QObject *>(&m_data.store())},
             {QStringLiteral("settingsPage"), QVariant::fromValue<QObject *>(&settingsPage)},
             {QStringLiteral("settingsProperties"), settingsProperties}})));
        QVERIFY2(page, qPrintable(component.errorString()));
        page->setParentItem(m_window->contentItem());
        page->setSize(m_window->size());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        auto *overlay = page->findChild<ControlState *>();
        QVERIFY(overlay);
        overlay->visibility()->setHideDelay(600000);

        // The overlay: number, name, current and next programme, and the
        // previous/next buttons' tooltips with the neighbours' names.
        overlay->cancelAndRestartTimer();
        QQuickItem *previous = findItem(page.get(), QStringLiteral("previousButton"));
        QVERIFY(previous);
        QTRY_VERIFY(previous->isEnabled() && previous->isVisible());
        const QPointF onPrevious = previous->mapToScene(QPointF(previous->width() / 2, previous->height() / 2));
        QTest::mouseMove(m_window.get(), onPrevious.toPoint());
        QTRY_VERIFY(previous->property("hovered").toBool());
        QObject *tip = previous->findChild<QObject *>(QStringLiteral("toolTip"));
        QVERIFY(tip);
        QTRY_VERIFY_WITH_TIMEOUT(tip->property("opened").toBool(), 10000);
        QStringList seen = checkTextsInWindow();

        // The star beside the name stays in the bar however long the name,
        // which is cut short there but kept as written; S marks the channel
        // and a notice of the program's own says so.
        QTRY_VERIFY(m_window->activeFocusItem() && m_window->activeFocusItem()->objectName() == "keyListener");
        overlay->chooseChannel(3);
        QQuickItem *star = findItem(page.get(), QStringLiteral("favouriteButton"));
        QQuickItem *name = findItem(page.get(), QStringLiteral("channelName"));
        QVERIFY(star && name);
        QCOMPARE(name->property("text").toString(), channels.at(2)->name);
        QVERIFY(star->isVisible());
        const QRectF starInWindow = star->mapRectToScene(star->boundingRect());
        QVERIFY2(starInWindow.left() > 0 && starInWindow.right() <= m_window->width(),
                 qPrintable(QStringLiteral("star at %1..%2").arg(starInWindow.left()).arg(starInWindow.right())));
        QVERIFY(name->property("truncated").toBool());
        seen += checkTextsInWindow();
        QTest::keyClick(m_window.get(), Qt::Key_S);
        QCOMPARE(findItem(page.get(), QStringLiteral("noticeText"))->property("text").toString(),
                 QStringLiteral("Zu den Favoriten hinzugefügt"));
        QVERIFY(star->property("marked").toBool());
        overlay->chooseChannel(1);

        // The settings pages.
        QMetaObject::invokeMethod(overlay->parent(), "settingsRequested");
        QTRY_COMPARE(page->property("depth").toInt(), 2);
        QTRY_VERIFY(!page->property("busy").toBool());
        auto *settings = qvariant_cast<QQuickItem *>(page->property("currentItem"));
        QVERIFY(settings);
        const QList<std::pair<const char *, QStringList>> routes = {
            {"/settings/audio_devices", {deviceName}},
            {"/settings/channel_order", {channels.at(0)->name, channels.at(1)->name, channels.at(2)->name}},
            {"/settings/diagnosis", {clientAddress, stored}},
        };
        for (const auto &[route, texts] : routes) {
            QVariant shown;
            QMetaObject::invokeMethod(settings, "showRoute", Q_RETURN_ARG(QVariant, shown),
                                      Q_ARG(QVariant, QString::fromLatin1(route)));
            QVERIFY(shown.toBool());
            QQuickItem *nested = findItem(settings, QStringLiteral("settingsPages"));
            QVERIFY(nested);
            QTRY_VERIFY(!nested->property("busy").toBool());
            // The pages' lists build their rows on the next frames.
            QTRY_VERIFY2(allShown(texts), route);
            seen += checkTextsInWindow();
        }

        // The programme guide, opened by G as the root component opens it:
        // the channels' names in its rows, the programmes' titles in its
        // cells and in the panel below it, and the focused cell's title for
        // a screen reader, all as written.
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_COMPARE(page->property("depth").toInt(), 1);
        QTRY_VERIFY(!page->property("busy").toBool());
        QTRY_VERIFY(m_window->activeFocusItem() && m_window->activeFocusItem()->objectName() == "keyListener");
        QQmlComponent guidePage(m_engine.get());
        guidePage.setData("import Vistaro.Guide\nGuideView {}\n", QUrl(QStringLiteral("qrc:/tests/GuidePage.qml")));
        QQmlContext pushing(qmlContext(page.get()));
        pushing.setContextProperty(QStringLiteral("guidePage"), &guidePage);
        pushing.setContextProperty(QStringLiteral("guideChannels"), &m_data.channels());
        pushing.setContextProperty(QStringLiteral("guidePreferences"), &m_data.store());
        QQmlExpression push(&pushing, page.get(),
                            QStringLiteral("push(guidePage, {channels: guideChannels, playingNumber: 1, "
                                           "preferences: guidePreferences})"));
        Requests guideRequests([&push] { push.evaluate(); });
        QVERIFY(QObject::connect(overlay->parent(), SIGNAL(guideRequested()), &guideRequests, SLOT(requested())));
        QAccessible::setActive(true);
        QTest::keyClick(m_window.get(), Qt::Key_G);
        QTRY_COMPARE(page->property("depth").toInt(), 2);
        QVERIFY2(!push.hasError(), qPrintable(push.error().toString()));
        QTRY_VERIFY(!page->property("busy").toBool());
        QTRY_VERIFY2(allShown(guideTexts), "the guide's rows and cells");
        seen += checkTextsInWindow();
        QCOMPARE(focusedCellName(), channels.at(0)->programs.at(0).title);
        QTest::keyClick(m_window.get(), Qt::Key_Right);
        QCOMPARE(focusedCellName(), channels.at(0)->programs.at(1).title);
        QTest::keyClick(m_window.get(), Qt::Key_Down);
        QCOMPARE(focusedCellName(), channels.at(1)->programs.at(0).title);
        seen += checkTextsInWindow();
        // The favourites tab: its caption, and the favourite's name as written.
        QTest::keyClick(m_window.get(), Qt::Key_Tab);
        QQuickItem *tab = findItem(m_window->contentItem(), QStringLiteral("favouritesTab"));
        QVERIFY(tab && tab->property("selected").toBool());
        QCOMPARE(tab->property("text").toString(), QStringLiteral("Favoriten"));
        QTRY_VERIFY2(allShown({channels.at(2)->name}), "the favourite's row");
        QVERIFY(!hostileShown().contains(channels.at(1)->name));
        QCOMPARE(focusedCellName(), channels.at(2)->programs.at(0).title);
        seen += checkTextsInWindow();
        QAccessible::setActive(false);

        // Markup would have asked the loopback server for its images by now.
        QTest::qWait(300);
        QCOMPARE(m_connections, 0);

        // Each hostile text was on screen somewhere, literally.
        for (const QString &text : std::as_const(m_hostile))
            QVERIFY2(seen.contains(text), qPrintable(QStringLiteral("never shown: %1").arg(text)));
        QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.join(u'\n')));

        page.reset();
        m_window.reset();
        m_engine.reset();
    }
};

QTEST_MAIN(OutsideTextTest)
#include "tst_outside_text.moc"
