#pragma once

#include <QString>

// The program's two diagnostic outputs: developer log records (a message and
// an optional logger name) and plain debug output lines.
namespace Log {
void record(const QString &message, const QString &logger = {});
void debugLine(const QString &line);
} // namespace Log
