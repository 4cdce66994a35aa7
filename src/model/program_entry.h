#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// One programme of a channel's schedule; times are local date-times.
struct ProgramEntry {
    QString title;
    QDateTime start;
    QDateTime stop;
    // Decoded like the title, but held as UTF-8: descriptions make up most
    // of a guide, and as UTF-16 they alone would take twice the guide's size.
    // Empty when the guide gives none.
    QByteArray description;

    QString descriptionText() const { return QString::fromUtf8(description); }
};
