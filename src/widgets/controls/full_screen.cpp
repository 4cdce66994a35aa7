/*
 * Keeps a full-screen flag and passes each change on to an optional window service, which is
 * called before changed() goes out.
 */
#include "widgets/controls/full_screen.h"

#include "platform/window_service.h"

FullScreen::FullScreen(bool supported, QObject *parent)
    : QObject(parent)
    , m_supported(supported)
{
}

void FullScreen::setSupported(bool supported)
{
    m_supported = supported;
    emit changed();
}

void FullScreen::setWindowService(std::shared_ptr<WindowService> service)
{
    m_windowService = std::move(service);
}

void FullScreen::toggle()
{
    if (!m_supported)
        return;
    // The flag alone picks the direction; without a service it still flips, and what is bound to
    // it follows.
    if (m_isFullscreen) {
        if (m_windowService)
            m_windowService->leaveFullScreen();
        m_isFullscreen = false;
    } else {
        if (m_windowService)
            m_windowService->enterFullScreen();
        m_isFullscreen = true;
    }
    emit changed();
}

void FullScreen::leave()
{
    if (m_windowService)
        m_windowService->leaveFullScreen();
    m_isFullscreen = false;
    emit changed();
}
