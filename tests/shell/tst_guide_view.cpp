// The programme guide in the real window with a fake player: G (or a right
// click) opens it over the playback at now on the playing channel, the
// arrows move, Enter switches and closes, Escape closes without a switch.

#include "fake_media_player.h"
#include "find_item.h"
#include "shell/start_up.h"
#include "test_data.h"

#include <QAccessible>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VistaroPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_VideoPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_GuidePlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_MediaPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_DataPlugin)

class TestGuideView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }
    void init();
    void cleanup()
    {
        m_engine.reset();
        m_startUp.reset();
        m_data.reset();
    }

    void opensAtNowOnThePlayingChannelAndSwitches();
    void escapeClosesWithoutASwitch();
    void showsTheDescriptionAsPlainText();
    void rightClickOpensIt();

private:
    int depth() const { return m_stack->property("depth").toInt(); }
    void waitForPages(int expected)
    {
        QTRY_COMPARE(depth(), expected);
        QTRY_VERIFY(!m_stack->property("busy").toBool());
    }
    QString text(const QString &name) const
    {
        QQuickItem *item = findItem(m_window->contentItem(), name);
        return item ? item->property("text").toString() : QString();
    }

    std::unique_ptr<TestData> m_data;
    FakeMediaPlayer *m_player = nullptr;
    std::unique_ptr<StartUp> m_startUp;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    QQuickItem *m_stack = nullptr;
};

// Three channels with half-hour programmes around the present, named
// "<channel>: <start>"; the second channel is stored as the last one. The
// programmes of the third have a long description with markup in it.
const QByteArray longDescription = "<b>Fett?</b> <img src=\"http://127.0.0.1:9/x.png\"> "
                                   + QByteArray("Eine lange Beschreibung. ").repeated(160);

void TestGuideView::init()
{
    m_data = std::make_unique<TestData>();
    Channels channels = channelsWithIds({5, 3, 9}, QStringLiteral(".m3u8"));
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime first = now.addSecs(-2 * 3600).addSecs(-now.time().second());
    for (const ChannelPtr &channel : channels) {
        for (int i = 0; i < 16; ++i) {
            const QDateTime start = first.addSecs(i * 1800);
            const QString title = channel->name + QStringLiteral(": ") + start.toString(QStringLiteral("HH:mm"));
            const QByteArray description = channel->id == 9 ? longDescription : "Über " + title.toUtf8();
            channel->programs.append({title, start, start.addSecs(1800), description});
        }
    }
    m_data->channels().replaceAll(channels);
    m_data->store().setInt(QStringLiteral("last_channel"), 3);
    m_player = new FakeMediaPlayer; // the root component's state takes it over
    m_startUp = std::make_unique<StartUp>();
    m_startUp->finish({std::nullopt, &m_data->store(), &m_data->channels(), std::nullopt});

    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(QStringLiteral(":/"));
    m_engine->setInitialProperties({{QStringLiteral("player"), QVariant::fromValue<QObject *>(m_player)},
                                    {QStringLiteral("startUp"), QVariant::fromValue<QObject *>(m_startUp.get())}});
    m_engine->load(QUrl(QStringLiteral("qrc:/Vistaro/Vistaro.qml")));
    QCOMPARE(m_engine->rootObjects().size(), 1);
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_stack = findItemOfClass(m_window->contentItem(), "QQuickStackView");
    QVERIFY(m_stack);
    QTRY_VERIFY(m_window->activeFocusItem() && m_window->activeFocusItem()->objectName() == "keyListener");
    QCOMPARE(m_player->openedUrls, QStringList{QStringLiteral("http://127.0.0.1:9/3.m3u8")});
}

void TestGuideView::opensAtNowOnThePlayingChannelAndSwitches()
{
    QTest::keyClick(m_window, Qt::Key_G);
    waitForPages(2);
    QQuickItem *rows = findItem(m_window->contentItem(), QStringLiteral("guideRows"));
    QVERIFY(rows);
    QCOMPARE(rows->property("currentIndex").toInt(), 1);
    // The programme running now, on the playing channel.
    const QDateTime now = QDateTime::currentDateTime();
    const Channel &playing = *m_data->channels().at(1);
    const auto running = std::find_if(playing.programs.cbegin(), playing.programs.cend(),
                                      [&](const ProgramEntry &p) { return p.start <= now && now < p.stop; });
    QVERIFY(running != playing.programs.cend());
    const QString title = text(QStringLiteral("focusedTitle"));
    QVERIFY2(title == running->title || title == std::next(running)->title, qPrintable(title)); // a half hour may turn
    QVERIFY(findItem(m_window->contentItem(), QStringLiteral("nowLine"))->isVisible());
    QVERIFY(findItem(m_window->contentItem(), QStringLiteral("focusedCell")));

    QTest::keyClick(m_window, Qt::Key_Right);
    QVERIFY(text(QStringLiteral("focusedTitle")) != title);
    QTest::keyClick(m_window, Qt::Key_Down);
    QCOMPARE(rows->property("currentIndex").toInt(), 2);
    QVERIFY(text(QStringLiteral("focusedTitle")).startsWith(QStringLiteral("Kanal 9: ")));
    QTest::keyClick(m_window, Qt::Key_Up);
    QTest::keyClick(m_window, Qt::Key_Up);
    QCOMPARE(rows->property("currentIndex").toInt(), 0);
    QTest::keyClick(m_window, Qt::Key_Return);
    waitForPages(1);
    QCOMPARE(m_player->openedUrls.last(), QStringLiteral("http://127.0.0.1:9/5.m3u8"));
    QCOMPARE(m_data->store().getInt(QStringLiteral("last_channel")), std::optional<qint64>(5));
    QTRY_VERIFY(m_window->activeFocusItem() && m_window->activeFocusItem()->objectName() == "keyListener");
}

void TestGuideView::escapeClosesWithoutASwitch()
{
    QTest::keyClick(m_window, Qt::Key_G);
    waitForPages(2);
    QTest::keyClick(m_window, Qt::Key_Down);
    QTest::keyClick(m_window, Qt::Key_Escape);
    waitForPages(1);
    QCOMPARE(m_player->openedUrls.size(), 1);
    QTRY_VERIFY(m_window->activeFocusItem() && m_window->activeFocusItem()->objectName() == "keyListener");
}

// Below the focused programme's title and times, its description as plain
// text: markup shows as written, and a long one is cut inside the panel,
// which keeps its height. Screen readers get the text as its description.
void TestGuideView::showsTheDescriptionAsPlainText()
{
    QAccessible::setActive(true);
    QTest::keyClick(m_window, Qt::Key_G);
    waitForPages(2);
    QQuickItem *details = findItem(m_window->contentItem(), QStringLiteral("guideDetails"));
    QQuickItem *description = findItem(m_window->contentItem(), QStringLiteral("focusedDescription"));
    QVERIFY(details && description);
    const qreal panelHeight = details->height();
    QCOMPARE(text(QStringLiteral("focusedDescription")), QStringLiteral("Über ") + text(QStringLiteral("focusedTitle")));
    QVERIFY(!description->property("truncated").toBool());

    QTest::keyClick(m_window, Qt::Key_Down);
    const QString shown = QString::fromUtf8(longDescription);
    QCOMPARE(text(QStringLiteral("focusedDescription")), shown);
    QCOMPARE(description->property("textFormat").toInt(), 0); // Text.PlainText
    QVERIFY(description->property("truncated").toBool());
    QCOMPARE(details->height(), panelHeight);
    const QRectF inPanel = description->mapRectToItem(details, description->boundingRect());
    QVERIFY(QRectF(0, 0, details->width(), details->height()).contains(inPanel));
    QVERIFY(description->clip());
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(description);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Description), shown);
    QAccessible::setActive(false);
}

void TestGuideView::rightClickOpensIt()
{
    QTest::mouseClick(m_window, Qt::RightButton, {}, QPoint(640, 300));
    waitForPages(2);
    QVERIFY(findItem(m_window->contentItem(), QStringLiteral("guideRows")));
    QTest::keyClick(m_window, Qt::Key_G);
    waitForPages(1);
}

QTEST_MAIN(TestGuideView)
#include "tst_guide_view.moc"
