#pragma once

#include <QDateTime>
#include <QString>

// One programme of a channel's schedule; times are local date-times.
struct ProgramEntry {
    QString title;
    QDateTime start;
    QDateTime stop;
};
