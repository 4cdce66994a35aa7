/*
 * Loads the video surface's QML into a window with a fake player and checks where the picture
 * lands, which addresses are opened, and how keys, properties and signals pass between surface and
 * overlay. Fresh data, engine, window and player are made before a test function or data row runs;
 * the test then calls showSurface() before it looks anything up, because the lookups search inside
 * the surface. Input goes in as player signals, key clicks or QML properties, and results are read
 * from the fake player's records, the store and the QML objects.
 */
#include "fake_media_player.h"

#include "store/preference_store.h"
#include "test_data.h"
#include "widgets/controls/control_state.h"
#include "widgets/video/video_state.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Statically linked QML modules have to be named like this, or the linker may drop them and their
// imports fail at run time.
Q_IMPORT_QML_PLUGIN(Vistaro_VideoPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_DataPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_MediaPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_PicturePlugin)

namespace {
QString urlOf(int number)
{
    return numberedChannelAddress(number);
}
} // namespace

// The video surface as the home screen shows it, in a real (offscreen) window.
class VideoSurfaceTest : public QObject {
    Q_OBJECT

private:
    void showSurface(QSize size)
    {
        // The window does not size its content items, so the surface gets the same size by hand
        // below.
        m_window->resize(size);
        QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/Vistaro/Video/CVideo.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // Initial properties are set before the component completes, so its bindings and start-up
        // code already see them. They are bare pointers; the player and the data must outlive the
        // surface.
        QObject *created = component.createWithInitialProperties(
            {{QStringLiteral("player"), QVariant::fromValue<QObject *>(m_player.get())},
             {QStringLiteral("channels"), QVariant::fromValue<QObject *>(&m_data->channels())},
             {QStringLiteral("preferences"), QVariant::fromValue<QObject *>(&m_data->store())}});
        QVERIFY2(created, qPrintable(component.errorString()));
        // A root object that is no QQuickItem casts to null and fails the next check.
        m_surface.reset(qobject_cast<QQuickItem *>(created));
        QVERIFY(m_surface);
        // This sets the visual parent, which draws the item but does not own it; m_surface stays
        // the owner.
        m_surface->setParentItem(m_window->contentItem());
        m_surface->setSize(size);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Found by objectName, so renaming it in the QML makes this null.
    QQuickItem *picture() const { return m_surface->findChild<QQuickItem *>(QStringLiteral("videoTexture")); }
    ControlState *controlState() const { return m_surface->findChild<ControlState *>(); }

    std::unique_ptr<TestData> m_data;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<FakeMediaPlayer> m_player;
    std::unique_ptr<QQuickItem> m_surface;

private slots:
    // Qt Test runs this before every test function and again for every data row, so no opened
    // address or stored preference carries over.
    void init()
    {
        m_data = std::make_unique<TestData>();
        // The channels must be in place before the surface is created, as it opens the first one
        // when shown.
        m_data->channels().replaceAll(numberedChannels(3));

        m_engine = std::make_unique<QQmlEngine>();
        // The modules lie in the resources under their own names, as in qrc:/Vistaro/Video, so the
        // resource root has to be an import path.
        m_engine->addImportPath(QStringLiteral(":/"));
        m_window = std::make_unique<QQuickWindow>();
        m_player = std::make_unique<FakeMediaPlayer>();
    }

    // The surface goes first, while the window, engine, player and data it uses still exist.
    void cleanup()
    {
        m_surface.reset();
        m_window.reset();
        m_engine.reset();
        m_player.reset();
        m_data.reset();
    }

    void redrawsKeepTheOverlay()
    {
        showSurface({640, 360});
        // Keeps the pointers themselves, so that an overlay destroyed and built again during the
        // redraws shows up as a difference.
        const QList<ControlState *> states = m_surface->findChildren<ControlState *>();
        QCOMPARE(states.size(), 1);
        QObject *control = m_surface->property("control").value<QObject *>();
        QVERIFY(control);
        QCOMPARE(m_player->openedUrls, QStringList{urlOf(1)});

        // Every round changes the window, surface and video sizes, up to 830 x 455 and 1299 x 720,
        // then lets pending events run.
        for (int i = 0; i < 20; ++i) {
            m_window->resize(640 + 10 * i, 360 + 5 * i);
            m_surface->setSize(m_window->size());
            emit m_player->videoDimensionsChanged(1280 + i, 720);
            m_player->setHasTexture(true);
            m_window->update();
            QCoreApplication::processEvents();
        }
        QCOMPARE(m_surface->findChildren<ControlState *>(), states);
        QCOMPARE(m_surface->property("control").value<QObject *>(), control);
        // Still one address: redrawing must not open the channel again.
        QCOMPARE(m_player->openedUrls, QStringList{urlOf(1)});
    }

    void pictureGeometry_data()
    {
        QTest::addColumn<QSize>("area");
        QTest::addColumn<bool>("texture");
        QTest::addColumn<QSize>("reported"); // invalid: no size reported
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QRectF>("expected");

        // The reported 720 x 576 is not 16:9, yet the picture fills the 16:9 area: the reported
        // size does not set the shape.
        QTest::newRow("16:9 area") << QSize(1280, 720) << true << QSize(720, 576) << true << QRectF(0, 0, 1280, 720);
        // Full width 800 gives a height of 800 * 9 / 16 = 450, leaving (600 - 450) / 2 = 75 above
        // and below.
        QTest::newRow("4:3 area: bars above and below") << QSize(800, 600) << true << QSize(1920, 1080) << true
                                                        << QRectF(0, 75, 800, 450);
        QTest::newRow("tall area") << QSize(540, 960) << true << QSize(1920, 1080) << true
                                   << QRectF(0, 328.125, 540, 303.75);
        // Here the height limits: 360 * 16 / 9 = 640 wide, leaving (1000 - 640) / 2 = 180 on
        // either side.
        QTest::newRow("wide area: bars left and right") << QSize(1000, 360) << true << QSize(1920, 1080) << true
                                                        << QRectF(180, 0, 640, 360);
        // QSize(0, 0) is valid while QSize() is not, so this row does emit the signal and the next
        // one does not.
        QTest::newRow("size 0 x 0 still counts") << QSize(1280, 720) << true << QSize(0, 0) << true
                                                 << QRectF(0, 0, 1280, 720);
        QTest::newRow("no size reported") << QSize(1280, 720) << true << QSize() << false << QRectF();
        QTest::newRow("no texture") << QSize(1280, 720) << false << QSize(1920, 1080) << false << QRectF();
    }

    void pictureGeometry()
    {
        QFETCH(QSize, area);
        QFETCH(bool, texture);
        QFETCH(QSize, reported);
        QFETCH(bool, shown);
        QFETCH(QRectF, expected);

        showSurface(area);
        QVERIFY(picture());
        // Nothing is visible until both a texture and a size have arrived; the rows leave out one
        // or the other.
        QVERIFY(!picture()->isVisible());
        if (texture)
            m_player->setHasTexture(true);
        if (reported.isValid())
            emit m_player->videoDimensionsChanged(reported.width(), reported.height());

        QCOMPARE(picture()->isVisible(), shown);
        if (shown) {
            // Maps a 1920 x 1080 rectangle from the item's own coordinates to the surface's, so
            // scaling and offset are both included.
            const QRectF drawn = picture()->mapRectToItem(m_surface.get(), QRectF(0, 0, 1920, 1080));
            QVERIFY2(qAbs(drawn.x() - expected.x()) < 0.01 && qAbs(drawn.y() - expected.y()) < 0.01
                         && qAbs(drawn.width() - expected.width()) < 0.01
                         && qAbs(drawn.height() - expected.height()) < 0.01,
                     qPrintable(QStringLiteral("drawn at %1,%2 %3x%4")
                                    .arg(drawn.x()).arg(drawn.y()).arg(drawn.width()).arg(drawn.height())));
        }
        // The overlay works whether or not there is a picture.
        QVERIFY(controlState());
    }

    void resizingRescalesAtOnce()
    {
        showSurface({1280, 720});
        m_player->setHasTexture(true);
        emit m_player->videoDimensionsChanged(1920, 1080);
        // No events are processed between this and the check, so a rescale put off to a later
        // event would fail.
        m_surface->setSize({800, 600});
        QQuickItem *texture = picture();
        QVERIFY(texture);
        const QRectF drawn = texture->mapRectToItem(m_surface.get(), QRectF(0, 0, 1920, 1080));
        QCOMPARE(drawn, QRectF(0, 75, 800, 450));
    }

    void keysReachTheOverlayWithoutAClick()
    {
        showSurface({640, 360});
        QTRY_VERIFY(m_window->isActive() || m_window->activeFocusItem());
        QTest::keyClick(m_window.get(), Qt::Key_Up);
        // The extra parentheses keep the macro from splitting the list at its comma.
        QCOMPARE(m_player->openedUrls, (QStringList{urlOf(1), urlOf(2)}));
        // The stored value is 102 for the second channel, not its position 2.
        QCOMPARE(m_data->store().getInt(QStringLiteral("last_channel")), std::optional<qint64>(102));

        QTest::keyClick(m_window.get(), Qt::Key_3, Qt::NoModifier);
        ControlState *state = controlState();
        QVERIFY(state);
        // A single digit leaves the entry open, so the number is shown while no further channel is
        // opened yet.
        QVERIFY(state->numberEntry()->enteringNumbers());
        auto *number = m_surface->findChild<QObject *>(QStringLiteral("channelNumber"));
        QVERIFY(number);
        QCOMPARE(number->property("text").toString(), QStringLiteral("3"));
    }

    void keysReachTheOverlayAgainWhenItIsBackOnScreen()
    {
        showSurface({640, 360});
        QQuickItem page(m_window->contentItem()); // a page pushed on top takes the keys
        page.forceActiveFocus();
        m_surface->setVisible(false);
        QTest::keyClick(m_window.get(), Qt::Key_Up);
        QCOMPARE(m_player->openedUrls.size(), 1);

        // The test does not click or set focus here; the surface has to take the keys back on
        // becoming visible.
        m_surface->setVisible(true);
        QTest::keyClick(m_window.get(), Qt::Key_Up);
        QCOMPARE(m_player->openedUrls, (QStringList{urlOf(1), urlOf(2)}));
    }

    // The home screen's page stack reaches the overlay through the surface,
    // and the overlay's request for the settings reaches the home screen.
    void handsThePageStackOnToTheOverlay()
    {
        showSurface({640, 360});
        QObject *control = m_surface->property("control").value<QObject *>();
        QVERIFY(control);
        m_surface->setProperty("pagesBusy", true);
        m_surface->setProperty("covered", true);
        QVERIFY(control->property("pagesBusy").toBool());
        ControlState *state = controlState();
        QVERIFY(state);
        QCOMPARE(state->visibility()->state(), OverlayVisibility::State::Covered);
        m_surface->setProperty("covered", false);
        // Nothing had shown the overlay before it was covered, so uncovering returns it to
        // Initial.
        QCOMPARE(state->visibility()->state(), OverlayVisibility::State::Initial);

        // The signal is declared in QML and has no C++ member pointer, hence the lookup by text;
        // isValid() fails if the name does not match.
        QSignalSpy requests(m_surface.get(), SIGNAL(settingsRequested()));
        QVERIFY(requests.isValid());
        QMetaObject::invokeMethod(control, "settingsRequested");
        QCOMPARE(requests.size(), 1);
    }

    void removingTheSurfaceStopsThePlayer()
    {
        showSurface({640, 360});
        QCOMPARE(m_player->stopCount, 0);
        // Destroys the surface while the player lives on, so its stop count can still be read.
        m_surface.reset();
        QCOMPARE(m_player->stopCount, 1);
    }
};

// Windows and key events need a GUI application, which the guiless variant would not create.
QTEST_MAIN(VideoSurfaceTest)
#include "tst_video_surface.moc"
