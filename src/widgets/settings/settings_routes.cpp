/*
 * Holds the fixed table of settings pages and answers from it in two ways. The static lookups
 * search the whole table by route, while the model rows come from a copy made in the constructor
 * that holds just the captioned entries. A page without a caption can therefore be opened by route
 * but has no menu row.
 */
#include "widgets/settings/settings_routes.h"

#include <algorithm>

// Built on the first call and kept until the program ends, so the pointers find() returns into it
// stay valid.
const QList<SettingsRoute> &SettingsRoutes::table()
{
    // Menu entries in menu order. A page file missing from the module shows
    // as an empty page.
    static const QList<SettingsRoute> routes = {
        {audioDevicesRoute, QStringLiteral("Audiogeräte"), QStringLiteral("AudioDevices.qml"),
         {QStringLiteral("player"), QStringLiteral("preferences")}},
        {QStringLiteral("/settings/channel_order"), QStringLiteral("Senderliste"), QStringLiteral("ChannelOrder.qml"),
         {QStringLiteral("channels"), QStringLiteral("preferences")}},
        {QStringLiteral("/settings/diagnosis"), QStringLiteral("Diagnose"), QStringLiteral("Diagnosis.qml"),
         {QStringLiteral("preferences"), QStringLiteral("channels"), QStringLiteral("clientAddress")}},
        {QStringLiteral("/settings/preferences"), QString(), QStringLiteral("Preferences.qml"), {}},
    };
    return routes;
}

SettingsRoutes::SettingsRoutes(QObject *parent) : QAbstractListModel(parent)
{
    std::copy_if(table().cbegin(), table().cend(), std::back_inserter(m_menu),
                 [](const SettingsRoute &route) { return !route.caption.isEmpty(); });
}

const SettingsRoute *SettingsRoutes::find(const QString &route)
{
    const auto match = std::find_if(table().cbegin(), table().cend(),
                                    [&](const SettingsRoute &known) { return known.route == route; });
    return match == table().cend() ? nullptr : &*match;
}

QString SettingsRoutes::pageFile(const QString &route)
{
    const SettingsRoute *known = find(route);
    // Empty marks an unknown route, and SettingsState::resolve() relies on that.
    return known ? known->pageFile : QString();
}

QStringList SettingsRoutes::needs(const QString &route)
{
    const SettingsRoute *known = find(route);
    // An empty list is ambiguous: it stands for an unknown route as well as for a page that needs
    // nothing.
    return known ? known->needs : QStringList();
}

int SettingsRoutes::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a row has no children, so any valid parent gets 0.
    return parent.isValid() ? 0 : int(m_menu.size());
}

QVariant SettingsRoutes::data(const QModelIndex &index, int role) const
{
    // Rejects invalid or out-of-range indexes and those of another model, which keeps the at()
    // below within the menu.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SettingsRoute &entry = m_menu.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case CaptionRole:
        return entry.caption;
    case RouteRole:
        return entry.route;
    default:
        return {};
    }
}

QHash<int, QByteArray> SettingsRoutes::roleNames() const
{
    return {{RouteRole, "route"}, {CaptionRole, "caption"}};
}
