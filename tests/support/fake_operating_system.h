#pragma once

#include "platform/operating_system.h"

// A system the tests name, whatever they run on.
class FakeOperatingSystem final : public OperatingSystem {
public:
    enum class Kind { Linux, Windows, MacOS };
    explicit FakeOperatingSystem(Kind kind) : m_kind(kind) {}
    bool isLinux() const override { return m_kind == Kind::Linux; }
    bool isWindows() const override { return m_kind == Kind::Windows; }

private:
    Kind m_kind;
};
