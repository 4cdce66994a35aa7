/*
 * Holds a text until its single-shot timer empties it.
 */
#include "widgets/controls/overlay_notice.h"

OverlayNotice::OverlayNotice(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_text.clear();
        emit changed();
    });
}

void OverlayNotice::show(const QString &text)
{
    m_text = text;
    // Restarting a running timer keeps the earlier timeout from clearing this text.
    m_timer.start(m_duration);
    emit changed();
}
