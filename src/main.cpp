#include "epg/guide_download.h"
#include "platform/log.h"
#include "platform/render_settings.h"
#include "shell/quit_on_signal.h"
#include "shell/app_objects.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <vlc/vlc.h>

Q_IMPORT_QML_PLUGIN(VistaroPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_VideoPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_GuidePlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_MediaPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_PicturePlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_DataPlugin)

int main(int argc, char *argv[])
{
    // libVLC is linked directly: asking its version proves that the native
    // library is loaded and usable before any window exists.
    Log::record(QStringLiteral("Media engine: libVLC %1").arg(QString::fromUtf8(libvlc_get_version())));

    // Set before anything asks for the application-data directory.
    QGuiApplication::setApplicationName(QStringLiteral("Vistaro"));
    QGuiApplication app(argc, argv);
    // The guide download's trusted roots take long to read: on a worker
    // thread, while the media engine comes up.
    GuideDownload::preloadSystemRoots();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vistaro"));
    // The installed desktop entry's name: the desktop shows its icon and name
    // for the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("de.vistaro.Vistaro"));
    quitOnTerminationSignals();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    applyRenderSettings();

    // The media engine and the guide download need no window: they start
    // now and run while the window and its QML load. Declared before the
    // engine, so they outlive the root component that uses them.
    AppObjects appObjects({});

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral(":/"));
    engine.setInitialProperties(appObjects.initialProperties());
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Vistaro/Vistaro.qml")));
    return app.exec();
}
