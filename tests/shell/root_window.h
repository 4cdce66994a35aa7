#pragma once

// The program's root component in a real window, loaded as the program
// entry loads it, with a fake player. Include it in one file of a test
// program only: it also links the program's QML modules in.

#include "fake_media_player.h"
#include "find_item.h"
#include "shell/start_up.h"
#include "test_data.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VistaroPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_VideoPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_GuidePlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_MediaPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_PicturePlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_DataPlugin)

class RootWindow {
public:
    // After a start that found `data`'s channels; `data` outlives the window.
    explicit RootWindow(TestData &data)
    {
        m_startUp.finish({std::nullopt, &data.store(), &data.channels(), std::nullopt});
    }

    // Loads the root component and waits for its window; a failure fails the
    // calling test (QTest::currentTestFailed()).
    void load()
    {
        m_engine.addImportPath(QStringLiteral(":/"));
        m_engine.setInitialProperties({{QStringLiteral("player"), QVariant::fromValue<QObject *>(m_player)},
                                       {QStringLiteral("startUp"), QVariant::fromValue<QObject *>(&m_startUp)}});
        m_engine.load(QUrl(QStringLiteral("qrc:/Vistaro/Vistaro.qml")));
        QCOMPARE(m_engine.rootObjects().size(), 1);
        m_window = qobject_cast<QQuickWindow *>(m_engine.rootObjects().first());
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        m_stack = findItemOfClass(m_window->contentItem(), "QQuickStackView");
        QVERIFY(m_stack);
    }

    // Set up before load(): the engine that loads the root component.
    QQmlApplicationEngine &engine() { return m_engine; }
    // Set up before load(); the root component's state takes it over then.
    FakeMediaPlayer *player() const { return m_player; }
    QQuickWindow *window() const { return m_window; }
    // The page stack above the home screen.
    QQuickItem *stack() const { return m_stack; }
    QQuickItem *item(const QString &objectName) const { return findItem(m_window->contentItem(), objectName); }
    QString focusName() const
    {
        const QQuickItem *focused = m_window->activeFocusItem();
        return focused ? focused->objectName() : QString();
    }

    int depth() const { return m_stack->property("depth").toInt(); }
    // Until `expected` pages are on the stack and their transition is over.
    // A page's first push compiles it, which in the sanitizer build beside
    // other work took over the default 5 s.
    void waitForPages(int expected) const
    {
        QTRY_COMPARE_WITH_TIMEOUT(depth(), expected, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_stack->property("busy").toBool(), 30000);
    }

private:
    FakeMediaPlayer *m_player = new FakeMediaPlayer;
    StartUp m_startUp;
    QQmlApplicationEngine m_engine; // destroyed first: the root component uses the rest
    QQuickWindow *m_window = nullptr;
    QQuickItem *m_stack = nullptr;
};
