#pragma once

#include "platform/window_service.h"

#include <QPointer>
#include <QQuickItem>

// Full screen for the window that shows a given item. The window is looked up
// at each request, because the item may not be on screen yet when this is made.
class ItemWindowService : public WindowService {
public:
    explicit ItemWindowService(QQuickItem *item) : m_item(item) {}

    void enterFullScreen() override;
    void leaveFullScreen() override;

private:
    QPointer<QQuickItem> m_item;
};
