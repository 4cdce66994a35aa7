/*
 * Makes a route current through resolve() only if the route table has a page for it; an unknown
 * route returns empty and leaves the current one unchanged.
 */
#include "widgets/settings/settings_state.h"

void SettingsState::setCurrentRoute(const QString &route)
{
    if (route == m_currentRoute)
        return;
    m_currentRoute = route;
    emit currentRouteChanged();
}

QString SettingsState::resolve(const QString &route)
{
    const QString page = SettingsRoutes::pageFile(route);
    if (!page.isEmpty())
        setCurrentRoute(route);
    return page;
}
