#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The settings page's state: the route table of its nested page stack and
// the route shown, which decides the highlighted menu entry.
class SettingsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString currentRoute READ currentRoute WRITE setCurrentRoute NOTIFY currentRouteChanged)
public:
    static inline const QString audioDevicesRoute = QStringLiteral("/settings/audio_devices");

    using QObject::QObject;

    QString currentRoute() const { return m_currentRoute; }
    void setCurrentRoute(const QString &route);

    // The QML file (in this module) of the page that `route` names, or an
    // empty text when the route table has no such route.
    Q_INVOKABLE static QString pageFile(const QString &route);
    // As pageFile, and a known route becomes the current one.
    Q_INVOKABLE QString resolve(const QString &route);

signals:
    void currentRouteChanged();

private:
    QString m_currentRoute = audioDevicesRoute;
};
