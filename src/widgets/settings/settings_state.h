#pragma once

#include "widgets/settings/settings_routes.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The settings page's state: the route shown, which decides the highlighted
// menu entry.
class SettingsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString currentRoute READ currentRoute WRITE setCurrentRoute NOTIFY currentRouteChanged)
public:
    using QObject::QObject;

    QString currentRoute() const { return m_currentRoute; }
    void setCurrentRoute(const QString &route);

    // The page file of `route` (SettingsRoutes::pageFile); a known route
    // becomes the current one.
    Q_INVOKABLE QString resolve(const QString &route);

signals:
    void currentRouteChanged();

private:
    QString m_currentRoute = SettingsRoutes::audioDevicesRoute;
};
