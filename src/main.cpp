#include "platform/log.h"
#include "shell/quit_on_signal.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <vlc/vlc.h>

Q_IMPORT_QML_PLUGIN(VistaroPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_MediaPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_SettingsPlugin)

int main(int argc, char *argv[])
{
    // libVLC is linked directly: asking its version proves that the native
    // library is loaded and usable before any window exists.
    Log::record(QStringLiteral("Media engine: libVLC %1").arg(QString::fromUtf8(libvlc_get_version())));

    // Set before anything asks for the application-data directory.
    QGuiApplication::setApplicationName(QStringLiteral("Vistaro"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vistaro"));
    quitOnTerminationSignals();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral(":/"));
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Vistaro/shell/Vistaro.qml")));
    return app.exec();
}
