#include "media/video_texture_item.h"

#include "media/video_frame_source.h"

#include <QQuickWindow>
#include <QSGSimpleTextureNode>

VideoTextureItem::VideoTextureItem(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void VideoTextureItem::setFrameSource(VideoFrameSource *source)
{
    if (m_source == source)
        return;
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (m_source)
        connect(m_source, &VideoFrameSource::frameReady, this, &QQuickItem::update);
    m_uploadedSerial = 0;
    update();
    emit frameSourceChanged();
}

// Runs on the render thread while the UI thread waits.
QSGNode *VideoTextureItem::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGSimpleTextureNode *>(oldNode);
    const VideoFrameSource::Frame frame =
        m_source ? m_source->latestFrame() : VideoFrameSource::Frame{};
    if (frame.image.isNull()) {
        delete node; // nothing to show: what lies underneath (black) shows
        return nullptr;
    }

    if (!node) {
        node = new QSGSimpleTextureNode;
        node->setOwnsTexture(true);
    }
    if (frame.serial != m_uploadedSerial) {
        // The texture takes its own reference to the image and uploads it;
        // the source does not write into a buffer whose image is still held.
        QSGTexture *texture = window()->createTextureFromImage(frame.image, QQuickWindow::TextureIsOpaque);
        if (texture) {
            node->setTexture(texture); // deletes the previous one (owned)
            m_uploadedSerial = frame.serial;
            m_lastGeneration = frame.generation;
            m_lastPresentedAtNs = VideoFrameSource::nowNs();
            ++m_presented;
            QMetaObject::invokeMethod(this, &VideoTextureItem::framePresented, Qt::QueuedConnection);
        }
    }
    if (!node->texture()) {
        delete node;
        return nullptr;
    }
    node->setFiltering(smooth() ? QSGTexture::Linear : QSGTexture::Nearest);
    node->setRect(boundingRect());
    return node;
}
