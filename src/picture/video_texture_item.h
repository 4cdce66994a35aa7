#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <memory>

class VideoFrameSource;

// Draws the latest frame of a VideoFrameSource filling the item, and nothing
// while the source has no frame. The planar picture is converted to RGB and
// scaled on the GPU (on the CPU only with the software scene graph). It
// redraws only when the frame changed, and tells the source which frames
// reached the screen.
class VideoTextureItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(VideoFrameSource *frameSource READ frameSource WRITE setFrameSource NOTIFY frameSourceChanged)
    Q_PROPERTY(int framesPresented READ framesPresented NOTIFY framePresented)
public:
    explicit VideoTextureItem(QQuickItem *parent = nullptr);
    ~VideoTextureItem() override;

    VideoFrameSource *frameSource() const { return m_source; }
    void setFrameSource(VideoFrameSource *source);

    // Distinct frames that reached the screen.
    int framesPresented() const;
    // Stream generation of the frame last put on screen, and when
    // (VideoFrameSource::nowNs clock).
    quint64 lastPresentedGeneration() const;
    qint64 lastPresentedAtNs() const;

    // Shared with the render thread, which outlives a swap in progress.
    struct Presentation;

signals:
    void frameSourceChanged();
    void framePresented();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void watchWindow(QQuickWindow *window);

    QPointer<VideoFrameSource> m_source;
    quint64 m_uploadedSerial = 0; // render thread
    std::shared_ptr<Presentation> m_presentation;
    QMetaObject::Connection m_swapConnection;
};
