/*
 * One timer holds a press back: its expiry reports tapped(), while a second press before that
 * cancels it and reports doubleTapped().
 */
#include "widgets/controls/tap_recognizer.h"

TapRecognizer::TapRecognizer(QObject *parent)
    : QObject(parent)
{
    m_pending.setSingleShot(true);
    connect(&m_pending, &QTimer::timeout, this, &TapRecognizer::tapped);
}

void TapRecognizer::press()
{
    if (m_pending.isActive()) {
        m_pending.stop();
        emit doubleTapped();
        return;
    }
    m_pending.start(m_window);
}
