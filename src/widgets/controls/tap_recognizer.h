#pragma once

#include <QObject>
#include <QTimer>

// Tells a double tap from a single one: a tap is reported only once the
// double-tap window has passed without a second press, so a double tap is
// never also taken as two taps.
class TapRecognizer : public QObject {
    Q_OBJECT
public:
    // Long enough for a deliberate double click, short enough that a single
    // tap still feels immediate.
    static constexpr int defaultWindow = 300;

    explicit TapRecognizer(QObject *parent = nullptr);

    void setWindow(int ms) { m_window = ms; }
    void press();

signals:
    void tapped();
    void doubleTapped();

private:
    QTimer m_pending;
    int m_window = defaultWindow;
};
