#pragma once

#include <QtGlobal>

// Keeps the screen awake while it is held.
class WakeLock {
public:
    virtual ~WakeLock() = default;
    virtual void acquire() = 0;
    virtual void release() = 0;
};

// The operating system's wake lock. Only Windows and macOS have an
// implementation; elsewhere acquire() and release() do nothing.
class SystemWakeLock final : public WakeLock {
public:
    SystemWakeLock() = default;
    SystemWakeLock(const SystemWakeLock &) = delete;
    SystemWakeLock &operator=(const SystemWakeLock &) = delete;
    ~SystemWakeLock() override { release(); }

    void acquire() override;
    void release() override;
    bool isHeld() const { return m_held; }

private:
    bool m_held = false;
#ifdef Q_OS_MACOS
    unsigned m_assertion = 0; // IOPMAssertionID
#endif
};
