#pragma once

// Helpers that several benchmarks share: waiting on the event loop, and a
// channel list made from stream addresses.

#include "model/channel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

// Runs the event loop until `done` holds (true) or `timeoutMs` have passed (false).
inline bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

// Lets the event loop run (and sleep) for a while.
inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// What the overlay's channel switching works on: one channel per stream
// address, numbered from 1 and named "Kanal <n>".
inline Channels channelsOf(const QStringList &urls)
{
    Channels channels;
    for (qsizetype i = 0; i < urls.size(); ++i)
        channels.append(std::make_shared<Channel>(Channel{i + 1, QStringLiteral("Kanal %1").arg(i + 1), urls[i], {}}));
    return channels;
}
