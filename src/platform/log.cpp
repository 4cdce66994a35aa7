/*
 * Sends each output through a Qt logging category of its own, so logging rules can filter them
 * separately; noquote() keeps Qt from adding quotes and escapes.
 */
#include "platform/log.h"

#include <QDebug>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(logRecords, "vistaro.log")
Q_LOGGING_CATEGORY(debugOutput, "vistaro.debug")
} // namespace

void Log::record(const QString &message, const QString &logger)
{
    if (logger.isEmpty())
        qCInfo(logRecords).noquote() << message;
    else
        qCInfo(logRecords).noquote() << QStringLiteral("[%1] %2").arg(logger, message);
}

void Log::debugLine(const QString &line)
{
    qCDebug(debugOutput).noquote() << line;
}
