/*
 * Tracks the lock in m_held, so that a repeated acquire() or a release() without a lock returns at
 * once.
 */
#include "shell/wake_lock.h"

#include <QtGlobal>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_MACOS)
#include <IOKit/pwr_mgt/IOPMLib.h>
#endif

void SystemWakeLock::acquire()
{
    if (m_held)
        return;
#if defined(Q_OS_WIN)
    // ES_CONTINUOUS keeps the request until the same thread changes it, so release() must run on
    // the thread that acquired.
    SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
    m_held = true;
#elif defined(Q_OS_MACOS)
    IOPMAssertionID id = 0;
    if (IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleDisplaySleep,
                                    kIOPMAssertionLevelOn, CFSTR("Vistaro playback"), &id)
        == kIOReturnSuccess) {
        // Recorded only on success; after a refusal a later acquire() tries again.
        m_assertion = id;
        m_held = true;
    }
#endif
}

void SystemWakeLock::release()
{
    if (!m_held)
        return;
#if defined(Q_OS_WIN)
    SetThreadExecutionState(ES_CONTINUOUS);
#elif defined(Q_OS_MACOS)
    IOPMAssertionRelease(m_assertion);
    m_assertion = 0;
#endif
    m_held = false;
}
