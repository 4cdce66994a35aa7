#pragma once

#include "platform/window_service.h"

#include <QPointer>
#include <QQuickItem>
#include <QWindow>

// Full screen for the window that shows a given item. The window is looked up
// at each request, because the item may not be on screen yet when this is made.
// Leaving full screen brings back the state the window had before (maximised
// or normal); a window that is not full screen is left as it is.
class ItemWindowService : public WindowService {
public:
    explicit ItemWindowService(QQuickItem *item) : m_item(item) {}

    void enterFullScreen() override;
    void leaveFullScreen() override;

private:
    QWindow *window() const;

    QPointer<QQuickItem> m_item;
    QWindow::Visibility m_before = QWindow::Windowed;
};
