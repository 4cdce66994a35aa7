#include "widgets/settings/settings_state.h"

namespace {
struct Route {
    const char *name;
    const char *page;
};

// Route name -> page. A page file that is missing from the module shows as
// an empty page.
constexpr Route routes[] = {
    {"/settings/audio_devices", "AudioDevices.qml"},
    {"/settings/channel_order", "ChannelOrder.qml"},
    {"/settings/preferences", "Preferences.qml"},
    {"/settings/diagnosis", "Diagnosis.qml"},
};

} // namespace

void SettingsState::setCurrentRoute(const QString &route)
{
    if (route == m_currentRoute)
        return;
    m_currentRoute = route;
    emit currentRouteChanged();
}

QString SettingsState::pageFile(const QString &route)
{
    for (const Route &known : routes) {
        if (route == QLatin1String(known.name))
            return QString::fromLatin1(known.page);
    }
    return {};
}

QString SettingsState::resolve(const QString &route)
{
    const QString page = pageFile(route);
    if (!page.isEmpty())
        setCurrentRoute(route);
    return page;
}
