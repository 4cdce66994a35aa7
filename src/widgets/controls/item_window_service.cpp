#include "widgets/controls/item_window_service.h"

#include <QQuickWindow>

void ItemWindowService::enterFullScreen()
{
    if (m_item && m_item->window())
        m_item->window()->showFullScreen();
}

void ItemWindowService::leaveFullScreen()
{
    if (m_item && m_item->window())
        m_item->window()->showNormal();
}
