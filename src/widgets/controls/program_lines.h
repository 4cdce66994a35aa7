#pragma once

#include "model/channel.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// Lines 2 and 3 of the overlay's info bar: the current and the next
// programme of a channel at the time of the last update. Each line is a
// start time (empty when there is none) and a text.
class ProgramLines : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of ControlState")
    Q_PROPERTY(QString currentTime READ currentTime NOTIFY changed)
    Q_PROPERTY(QString currentText READ currentText NOTIFY changed)
    Q_PROPERTY(QString nextTime READ nextTime NOTIFY changed)
    Q_PROPERTY(QString nextText READ nextText NOTIFY changed)
public:
    static inline const QString noInformation = QStringLiteral("Keine Programminformationen");

    using QObject::QObject;

    // The first entry whose start is strictly before `now` and whose stop is
    // strictly after it.
    static std::optional<ProgramEntry> getCurrentProgramEntry(const Channel *channel, const QDateTime &now);
    // The first entry whose start is strictly after `now`.
    static std::optional<ProgramEntry> getNextProgramEntry(const Channel *channel, const QDateTime &now);
    // HH:MM of a local time.
    static QString formatDateTimeToHour(const QDateTime &time);

    // Both lines for `channel` at `now`; while a number is typed both are empty.
    void update(const Channel *channel, const QDateTime &now, bool enteringNumbers);

    QString currentTime() const { return m_currentTime; }
    QString currentText() const { return m_currentText; }
    QString nextTime() const { return m_nextTime; }
    QString nextText() const { return m_nextText; }

signals:
    void changed();

private:
    QString m_currentTime;
    QString m_currentText;
    QString m_nextTime;
    QString m_nextText;
};
