#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <atomic>

class VideoFrameSource;

// Draws the latest frame of a VideoFrameSource as a texture filling the item,
// and nothing while the source has no frame. It redraws only when the frame
// changed.
class VideoTextureItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(VideoFrameSource *frameSource READ frameSource WRITE setFrameSource NOTIFY frameSourceChanged)
    Q_PROPERTY(int framesPresented READ framesPresented NOTIFY framePresented)
public:
    explicit VideoTextureItem(QQuickItem *parent = nullptr);

    VideoFrameSource *frameSource() const { return m_source; }
    void setFrameSource(VideoFrameSource *source);

    int framesPresented() const { return m_presented.load(); }
    // Stream generation of the frame last put into a texture, and when
    // (VideoFrameSource::nowNs clock).
    quint64 lastPresentedGeneration() const { return m_lastGeneration.load(); }
    qint64 lastPresentedAtNs() const { return m_lastPresentedAtNs.load(); }

signals:
    void frameSourceChanged();
    void framePresented();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *) override;

private:
    QPointer<VideoFrameSource> m_source;
    quint64 m_uploadedSerial = 0; // render thread
    std::atomic<int> m_presented{0};
    std::atomic<quint64> m_lastGeneration{0};
    std::atomic<qint64> m_lastPresentedAtNs{0};
};
