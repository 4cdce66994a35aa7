#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// Typing a channel number: the first digit starts an entry that ends a fixed
// time later, or at once when no longer number is possible.
class NumberEntry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of ControlState")
    Q_PROPERTY(bool enteringNumbers READ enteringNumbers NOTIFY changed)
    Q_PROPERTY(qint64 inputNumber READ inputNumber NOTIFY changed)
public:
    static constexpr int defaultDelay = 2000;

    explicit NumberEntry(QObject *parent = nullptr);

    bool enteringNumbers() const { return m_entering; }
    qint64 inputNumber() const { return m_number; }
    // Milliseconds until the running entry ends; -1 when none runs.
    int remaining() const { return m_timer.remainingTime(); }
    void setDelay(int ms) { m_delay = ms; }

    // True when no channel number starts with `number` followed by one more digit.
    static bool isBiggestPossible(qint64 number, qsizetype channelCount);
    // The number that the text a key produced reads as; -1 when it is none.
    static qint64 getInputNumber(const QString &text);

    // Starts an entry with the digit, or extends the running one. Later
    // digits neither restart the timer nor emit started().
    void addDigit(qint64 digit, qsizetype channelCount);
    // Ends the entry: finished() sees the number, then the entry is cleared.
    void stop();

signals:
    void changed();
    void started();
    void finished(qint64 number);

private:
    QTimer m_timer;
    int m_delay = defaultDelay;
    bool m_entering = false;
    qint64 m_number = 0;
};
