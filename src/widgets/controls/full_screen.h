#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class WindowService;

// The overlay's own record of full screen. It starts off at every start and
// is never read back from the window.
class FullScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of ControlState")
    Q_PROPERTY(bool isFullscreen READ isFullscreen NOTIFY changed)
    // False on macOS: no full-screen button, and a double tap does nothing.
    Q_PROPERTY(bool supported READ supported NOTIFY changed)
public:
    explicit FullScreen(bool supported, QObject *parent = nullptr);

    bool isFullscreen() const { return m_isFullscreen; }
    bool supported() const { return m_supported; }
    // Tests only: pretend to run on a system without full screen (macOS).
    void setSupported(bool supported);
    void setWindowService(std::shared_ptr<WindowService> service);

    void toggle();
    // Sent on every system, also when the overlay did not enter full screen.
    void leave();

signals:
    void changed();

private:
    std::shared_ptr<WindowService> m_windowService;
    bool m_supported;
    bool m_isFullscreen = false;
};
