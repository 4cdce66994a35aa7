/*
 * Builds a number digit by digit; the timer and the last possible digit both end it through
 * stop().
 */
#include "widgets/controls/number_entry.h"

NumberEntry::NumberEntry(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &NumberEntry::stop);
}

bool NumberEntry::isBiggestPossible(qint64 number, qsizetype channelCount)
{
    // With 50 channels, 5 gives 50 < 50, false, as 50 can still be typed; 6 gives 50 < 60, true.
    return channelCount < number * 10;
}

qint64 NumberEntry::getInputNumber(const QString &text)
{
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    // Empty text fails the conversion and so gives -1 as well.
    return ok && number >= 0 ? number : -1;
}

void NumberEntry::addDigit(qint64 digit, qsizetype channelCount)
{
    if (!m_entering) {
        m_number = digit;
        m_entering = true;
        emit started();
        m_timer.start(m_delay);
        emit changed();
        return;
    }
    m_number = m_number * 10 + digit;
    emit changed();
    if (isBiggestPossible(m_number, channelCount))
        stop();
}

void NumberEntry::stop()
{
    m_timer.stop();
    emit finished(m_number);
    m_number = 0;
    m_entering = false;
    emit changed();
}
