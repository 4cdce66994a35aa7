#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// A short message over the playback that goes away by itself, such as what
// a key just did. A new message replaces the one shown and has the whole
// time again.
class OverlayNotice : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of ControlState")
    // Empty while no message is shown.
    Q_PROPERTY(QString text READ text NOTIFY changed)
public:
    static constexpr int defaultDuration = 2500;

    explicit OverlayNotice(QObject *parent = nullptr);

    QString text() const { return m_text; }
    void setDuration(int ms) { m_duration = ms; }
    void show(const QString &text);

signals:
    void changed();

private:
    QTimer m_timer;
    int m_duration = defaultDuration;
    QString m_text;
};
