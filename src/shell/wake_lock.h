#pragma once

#include <QtGlobal>

// Keeps the screen awake while the player runs. Only Windows and macOS have
// an implementation; elsewhere acquire() and release() do nothing.
class WakeLock {
public:
    WakeLock() = default;
    WakeLock(const WakeLock &) = delete;
    WakeLock &operator=(const WakeLock &) = delete;
    ~WakeLock() { release(); }

    void acquire();
    void release();
    bool isHeld() const { return m_held; }

private:
    bool m_held = false;
#ifdef Q_OS_MACOS
    unsigned m_assertion = 0; // IOPMAssertionID
#endif
};
