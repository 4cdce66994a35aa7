#pragma once

#include <QSysInfo>
#include <QString>

// The few run-time tests of the operating system that the program makes.
namespace SystemInfo {
inline bool isLinux() { return QSysInfo::productType() != QLatin1String("windows")
                               && QSysInfo::kernelType() == QLatin1String("linux"); }
inline bool isMacOS() { return QSysInfo::productType() == QLatin1String("macos")
                               || QSysInfo::productType() == QLatin1String("osx"); }
inline bool isWindows() { return QSysInfo::productType() == QLatin1String("windows"); }
inline QString versionText() { return QSysInfo::prettyProductName(); }
} // namespace SystemInfo
