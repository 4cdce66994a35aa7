#include "fake_media_player.h"
#include "overlay_page.h"
#include "test_data.h"

#include "platform/window_service.h"
#include "store/preference_store.h"
#include "widgets/controls/control_state.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QStyleHints>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Vistaro_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_DataPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_MediaPlugin)

namespace {
constexpr int shortHide = 400;
constexpr int shortDoubleTap = 150;

class RecordingWindowService : public WindowService {
public:
    void enterFullScreen() override { requests.append(QStringLiteral("enter")); }
    void leaveFullScreen() override { requests.append(QStringLiteral("leave")); }
    QStringList requests;
};
} // namespace

// The overlay's pointer behaviour in a real window with the real QML modules.
class OverlayPointerTest : public QObject {
    Q_OBJECT

private:
    void showOverlay()
    {
        QQmlComponent component(m_engine.get());
        component.setData(overlayPage, QUrl(QStringLiteral("qrc:/tests/OverlayPage.qml")));
        QObject *created = component.createWithInitialProperties(
            {{QStringLiteral("player"), QVariant::fromValue<QObject *>(m_player.get())},
             {QStringLiteral("channels"), QVariant::fromValue<QObject *>(&m_data->channels())},
             {QStringLiteral("preferences"), QVariant::fromValue<QObject *>(&m_data->store())}});
        QVERIFY2(created, qPrintable(component.errorString()));
        m_page.reset(qobject_cast<QQuickItem *>(created));
        QVERIFY(m_page);
        m_page->setParentItem(m_window->contentItem());
        m_page->setSize(m_window->size());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

        m_state = m_page->findChild<ControlState *>();
        QVERIFY(m_state);
        m_state->visibility()->setHideDelay(shortHide);
        m_state->taps()->setWindow(shortDoubleTap);
        m_state->setWindowService(m_windowService);
    }

    // The overlay's item of that name; a missing one ends the test program
    // with its name (the callers use it in expressions).
    QQuickItem *item(const char *name) const
    {
        QQuickItem *found = m_page->findChild<QQuickItem *>(QLatin1String(name));
        if (!found)
            qFatal("no item \"%s\" in the overlay", name);
        return found;
    }

    QPoint centreOf(const char *name) const
    {
        QQuickItem *target = item(name);
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }

    bool hidden() const { return m_state->visibility()->hidden(); }

    void tapAt(QPoint at)
    {
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, at);
    }

    std::unique_ptr<TestData> m_data;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<FakeMediaPlayer> m_player;
    std::shared_ptr<RecordingWindowService> m_windowService;
    std::unique_ptr<QQuickItem> m_page;
    ControlState *m_state = nullptr;

private slots:
    void init()
    {
        m_data = std::make_unique<TestData>();
        m_data->channels().replaceAll(numberedChannels(3));

        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral(":/"));
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(1200, 700);
        m_player = std::make_unique<FakeMediaPlayer>();
        m_windowService = std::make_shared<RecordingWindowService>();
        showOverlay();
    }

    void cleanup()
    {
        m_page.reset();
        m_window.reset();
        m_engine.reset();
        m_player.reset();
        m_data.reset();
    }

    // Without moving, taps show, hide, show.
    void tapSequence()
    {
        m_state->visibility()->setHideDelay(60000); // only the taps count here
        const QPoint middle(590, 360);
        QTest::mouseMove(m_window.get(), middle);
        m_state->visibility()->handle(OverlayVisibility::Event::HideTimerExpired);
        QTRY_VERIFY_WITH_TIMEOUT(hidden(), shortHide * 20);

        for (bool shownAfter : {true, false, true}) {
            tapAt(middle);
            QTRY_COMPARE_WITH_TIMEOUT(!hidden(), shownAfter, shortDoubleTap * 20);
            // A single tap is taken once its double-tap window has passed.
            QTest::qWait(shortDoubleTap * 2);
            QCOMPARE(!hidden(), shownAfter);
        }
        QVERIFY(m_windowService->requests.isEmpty());
    }

    void restingOnAControlGroupKeepsTheOverlay_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QPoint>("offGroup");
        // Each row moves to a point of its own: a move to where the pointer
        // already is reaches no window.
        QTest::newRow("settings button") << "settingsButton" << QPoint(600, 350);
        QTest::newRow("full-screen button") << "fullScreenButton" << QPoint(610, 340);
        QTest::newRow("previous/next band beside the buttons") << "channelBand" << QPoint(620, 330);
        QTest::newRow("favourite star") << "favouriteButton" << QPoint(630, 320);
    }

    void restingOnAControlGroupKeepsTheOverlay()
    {
        QFETCH(QString, group);
        QFETCH(QPoint, offGroup);

        QPoint on = centreOf(group.toLatin1().constData());
        if (group == QLatin1String("channelBand"))
            on.setX(40); // the band is the full width; here no button lies
        QTest::mouseMove(m_window.get(), offGroup);
        QTRY_VERIFY(!hidden());
        QTest::mouseMove(m_window.get(), on);
        QTRY_VERIFY(m_state->visibility()->pinned());
        QTest::qWait(shortHide * 3);
        QVERIFY(!hidden());

        QTest::mouseMove(m_window.get(), offGroup);
        QTRY_VERIFY(!m_state->visibility()->pinned());
        QVERIFY(!hidden());
        QTRY_VERIFY_WITH_TIMEOUT(hidden(), shortHide * 20);
    }

    // The pointer slides from one control straight onto another; Qt tells
    // the new control first and the old one second (the volume control
    // tells its own button and panel apart itself). Resting there, the
    // overlay must stay up past the hide delay, and hide as usual once the
    // pointer is on no control.
    void slidingBetweenControlsKeepsThePin_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // Off every control, a point of each row's own (see above).
        QTest::addColumn<QPoint>("offControls");
        QTest::newRow("band to settings") << "channelBand" << "settingsButton" << QPoint(500, 300);
        QTest::newRow("band to full screen") << "channelBand" << "fullScreenButton" << QPoint(510, 290);
        QTest::newRow("band to volume") << "channelBand" << "volumeButton" << QPoint(520, 280);
        QTest::newRow("settings to band") << "settingsButton" << "channelBand" << QPoint(530, 270);
        QTest::newRow("volume button to its panel") << "volumeButton" << "volumePanel" << QPoint(540, 260);
    }

    void slidingBetweenControlsKeepsThePin()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QPoint, offControls);

        // The band is the full width: the point taken for it lies beside the
        // button at the other end of the slide, where no button is.
        const auto pointOn = [this](const QString &name, const QString &other) {
            if (name != QLatin1String("channelBand"))
                return centreOf(name.toLatin1().constData());
            const QPoint besideOf = centreOf(other.toLatin1().constData());
            const int aside = other == QLatin1String("fullScreenButton") ? 60 : -60;
            return QPoint(besideOf.x() + aside, centreOf("nextButton").y());
        };
        const QPoint start = pointOn(from, to);
        const QPoint end = pointOn(to, from);
        QQuickItem *band = item("channelBand");
        QVERIFY(band->contains(band->mapFromScene(from == QLatin1String("channelBand") ? start : end))
                || (from != QLatin1String("channelBand") && to != QLatin1String("channelBand")));

        QTest::mouseMove(m_window.get(), offControls);
        QTRY_VERIFY(!hidden());
        QTRY_VERIFY(item("overlay")->isEnabled());
        QTest::mouseMove(m_window.get(), start);
        QTRY_VERIFY(m_state->visibility()->pinned());
        if (to == QLatin1String("volumePanel")) // the panel shows, and takes input, with the pointer on the button
            QTRY_VERIFY(item("volumePanel")->isEnabled());
        QTest::mouseMove(m_window.get(), end);
        QTest::qWait(shortHide * 3);
        QVERIFY(m_state->visibility()->pinned());
        QVERIFY(!hidden());

        QTest::mouseMove(m_window.get(), offControls);
        QTRY_VERIFY(!m_state->visibility()->pinned());
        QVERIFY(!hidden());
        QTRY_VERIFY_WITH_TIMEOUT(hidden(), shortHide * 20);
    }

    void startsHiddenWithoutPointer()
    {
        QVERIFY(hidden());
        QCOMPARE(item("pointerArea")->cursor().shape(), Qt::BlankCursor);
        QCOMPARE(item("overlay")->opacity(), 0.0);
    }

    // Hidden, the buttons take no click: the press that comes with the move
    // onto the button is a tap on the overlay, and no channel is switched.
    void hiddenButtonsTakeNoClick()
    {
        // Once shown, the overlay must stay so while the second click waits
        // out the double-click interval, however slow the machine.
        m_state->visibility()->setHideDelay(60000);
        QVERIFY(hidden());
        tapAt(centreOf("nextButton"));
        QTest::qWait(shortDoubleTap * 3);
        QCOMPARE(m_player->openedUrls.size(), 1);

        // Shown, the same button switches.
        m_state->cancelAndRestartTimer();
        QTRY_VERIFY(item("nextButton")->isEnabled());
        QTRY_COMPARE(item("overlay")->opacity(), 1.0);
        // Far enough after the first click not to make a double click with it.
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centreOf("nextButton") + QPoint(1, 0),
                          QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
        QTRY_COMPARE(m_player->openedUrls.size(), 2);
    }

    void hiddenButtonsTakeNoHover()
    {
        QVERIFY(hidden());
        QQuickItem *settings = item("settingsButton");
        QVERIFY(!settings->property("hovered").toBool());
        QVERIFY(!m_state->visibility()->pinned());
        m_state->visibility()->handle(OverlayVisibility::Event::ShowRequest);
        m_state->visibility()->handle(OverlayVisibility::Event::Tap);
        QTRY_VERIFY(hidden());
        QVERIFY(!settings->property("hovered").toBool());
    }

    // The settings page takes the keyboard; closed, it gives it back at once.
    void keysReachTheOverlayAfterTheSettingsPage()
    {
        QObject *control = m_state->parent();
        QMetaObject::invokeMethod(control, "settingsRequested");
        QTRY_COMPARE(m_page->property("depth").toInt(), 2);
        QTRY_VERIFY(!m_page->property("busy").toBool());
        QTest::keyClick(m_window.get(), Qt::Key_Up);
        QCOMPARE(m_player->openedUrls.size(), 1);

        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_COMPARE(m_page->property("depth").toInt(), 1);
        QTRY_VERIFY(!m_page->property("busy").toBool());
        // The overlay takes the keyboard back once the page has gone.
        QTRY_VERIFY(item("keyListener")->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_Up);
        QTRY_COMPARE(m_player->openedUrls.size(), 2);
        QCOMPARE(m_player->stopCount, 0); // playback went on underneath
    }

    // Closing the settings page returns to the overlay as it was, however
    // long the visit: the page covering the settings button must not let
    // the hide timer run out underneath.
    void settingsVisitLeavesTheOverlayAsItWas_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("shown, opened with the pointer on the button") << true;
        QTest::newRow("hidden, opened by other means") << false;
    }
    void settingsVisitLeavesTheOverlayAsItWas()
    {
        QFETCH(bool, shown);
        QObject *control = m_state->parent();
        QSignalSpy requests(control, SIGNAL(settingsRequested()));
        QVERIFY(requests.isValid());
        if (shown) {
            QTest::mouseMove(m_window.get(), QPoint(600, 350));
            QTRY_VERIFY(!hidden());
            QTest::mouseMove(m_window.get(), centreOf("settingsButton"));
            QTRY_VERIFY(m_state->visibility()->pinned());
            QTRY_VERIFY(item("settingsButton")->isEnabled());
            QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centreOf("settingsButton"),
                              QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
            QCOMPARE(requests.size(), 1); // one request per click
        } else {
            QVERIFY(hidden());
            QMetaObject::invokeMethod(control, "settingsRequested");
        }
        QTRY_COMPARE(m_page->property("depth").toInt(), 2);
        QTRY_VERIFY(!m_page->property("busy").toBool());
        QTRY_VERIFY(!item("settingsButton")->property("hovered").toBool());
        QTest::qWait(shortHide * 5); // several hide delays
        QCOMPARE(hidden(), !shown);
        QCOMPARE(requests.size(), 1);

        // Closing starts a fresh hide delay; long enough here to outlast the
        // page's closing animation.
        m_state->visibility()->setHideDelay(60000);
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_COMPARE(m_page->property("depth").toInt(), 1);
        QTRY_VERIFY(!m_page->property("busy").toBool());
        QCOMPARE(hidden(), !shown);
        QCOMPARE(m_state->visibility()->hideTimerRunning(), shown && !m_state->visibility()->pinned());
    }

    // The star beside the name: a click marks the playing channel, or
    // unmarks it, and is no tap on the overlay; hidden, it takes no click.
    void starClickMarksThePlayingChannel()
    {
        m_state->visibility()->setHideDelay(60000);
        m_state->notice()->setDuration(60000);
        QVERIFY(hidden());
        tapAt(centreOf("favouriteButton"));
        QTest::qWait(shortDoubleTap * 3);
        QVERIFY(!m_data->store().getString(QStringLiteral("favourite_channels")));

        m_state->cancelAndRestartTimer();
        QTRY_VERIFY(item("favouriteButton")->isEnabled());
        QTRY_COMPARE(item("overlay")->opacity(), 1.0);
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centreOf("favouriteButton") + QPoint(1, 0),
                          QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
        QTRY_COMPARE(m_data->store().getString(QStringLiteral("favourite_channels")),
                     std::optional<QString>(QStringLiteral("[101]")));
        QVERIFY(item("favouriteButton")->property("marked").toBool());
        QCOMPARE(item("noticeText")->property("text").toString(), QStringLiteral("Zu den Favoriten hinzugefügt"));
        QVERIFY(item("notice")->isVisible());
        QTest::qWait(shortDoubleTap * 3);
        QVERIFY(!hidden());

        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centreOf("favouriteButton"),
                          QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
        QTRY_COMPARE(m_data->store().getString(QStringLiteral("favourite_channels")),
                     std::optional<QString>(QStringLiteral("[]")));
        QVERIFY(!item("favouriteButton")->property("marked").toBool());
        QCOMPARE(item("noticeText")->property("text").toString(), QStringLiteral("Aus den Favoriten entfernt"));
        QVERIFY(m_windowService->requests.isEmpty());
    }

    // F, through the window's key handling, toggles full screen as the
    // double tap does.
    void fKeyTogglesFullScreen()
    {
        QTRY_VERIFY(item("keyListener")->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_F);
        QCOMPARE(m_windowService->requests, QStringList{QStringLiteral("enter")});
        QVERIFY(m_state->fullScreen()->isFullscreen());
        QTest::keyClick(m_window.get(), Qt::Key_F);
        QCOMPARE(m_windowService->requests, (QStringList{QStringLiteral("enter"), QStringLiteral("leave")}));
        QVERIFY(!m_state->fullScreen()->isFullscreen());
        QVERIFY(hidden());
    }

    void doubleTapTogglesFullScreenOnce()
    {
        m_state->visibility()->setHideDelay(60000);
        const QPoint middle(580, 370);
        QTest::mouseMove(m_window.get(), middle);
        QTRY_VERIFY(!hidden());
        QTest::mouseDClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, middle);
        QTRY_COMPARE(m_windowService->requests, QStringList{QStringLiteral("enter")});
        QTest::qWait(shortDoubleTap * 3);
        QCOMPARE(m_windowService->requests, QStringList{QStringLiteral("enter")});
        QVERIFY(!hidden()); // not also taken as taps
        QVERIFY(m_state->fullScreen()->isFullscreen());
    }
};

QTEST_MAIN(OverlayPointerTest)
#include "tst_overlay_pointer.moc"
