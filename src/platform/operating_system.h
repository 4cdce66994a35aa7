#pragma once

#include "platform/system_info.h"

#include <QString>

// The operating system that the program's per-system choices ask (the wake
// lock, the channel order editor). Passed to what decides, so that a test
// can hand in another system than the one it runs on.
class OperatingSystem {
public:
    virtual ~OperatingSystem() = default;
    virtual bool isLinux() const = 0;
    virtual bool isWindows() const = 0;

    // The system this process runs on.
    static const OperatingSystem &running();
};

class RunningOperatingSystem final : public OperatingSystem {
public:
    bool isLinux() const override { return SystemInfo::isLinux(); }
    bool isWindows() const override { return SystemInfo::isWindows(); }
};

inline const OperatingSystem &OperatingSystem::running()
{
    static const RunningOperatingSystem system;
    return system;
}
