#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// One page of the settings page's nested stack.
struct SettingsRoute {
    QString route;
    QString caption;   // the side menu's entry; empty for a page reached by route only
    QString pageFile;  // a QML file of this module
    QStringList needs; // the page's required properties, handed over by the settings page
};

// The settings page's route table, the one place that names its pages. As a
// list model it is the side menu: one row per page with a caption, top to
// bottom, with the roles "route" and "caption".
class SettingsRoutes : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
public:
    enum Role { RouteRole = Qt::UserRole + 1, CaptionRole };

    static inline const QString audioDevicesRoute = QStringLiteral("/settings/audio_devices");

    explicit SettingsRoutes(QObject *parent = nullptr);

    static const QList<SettingsRoute> &table();
    // The route spelled exactly so, or null.
    static const SettingsRoute *find(const QString &route);

    // The page file of `route`; empty when the table has no such route.
    Q_INVOKABLE static QString pageFile(const QString &route);
    // The properties that the page of `route` must be given.
    Q_INVOKABLE static QStringList needs(const QString &route);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<SettingsRoute> m_menu;
};
