/*
 * Moves the item's current window in and out of full screen.
 */
#include "widgets/controls/item_window_service.h"

#include <QQuickWindow>

QWindow *ItemWindowService::window() const
{
    return m_item ? m_item->window() : nullptr;
}

void ItemWindowService::enterFullScreen()
{
    QWindow *w = window();
    // A repeated request must stop here, or FullScreen itself would be recorded as the state to go
    // back to.
    if (!w || w->visibility() == QWindow::FullScreen)
        return;
    m_before = w->visibility();
    w->showFullScreen();
}

void ItemWindowService::leaveFullScreen()
{
    QWindow *w = window();
    if (!w || w->visibility() != QWindow::FullScreen)
        return;
    if (m_before == QWindow::Maximized)
        w->showMaximized();
    else
        w->showNormal();
}
