/*
 * Feeds the source's newest frame into the scene graph and records which frames get to the screen.
 * frameReady schedules an update, updatePaintNode() uploads the picture and notes its serial as
 * synced, and swapped() counts that serial once the window has swapped. The counters live in a
 * Presentation that the window's connection holds only weakly, so the item can go while the render
 * thread still runs. Serial 0 stands for no picture.
 */
#include "picture/video_texture_item.h"

#include "picture/video_frame_source.h"
#include "picture/yuv_video_node.h"

#include <QMutex>
#include <QMutexLocker>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>

// The mutex guards the other fields. swapped() calls into the source with it held, so the lock
// order is this mutex first, then the source's; updatePaintNode() is done with latestFrame()
// before it takes this one.
struct VideoTextureItem::Presentation {
    QMutex mutex;
    QPointer<VideoFrameSource> source;
    quint64 syncedSerial = 0;  // the frame in the scene graph now
    quint64 syncedGeneration = 0;
    quint64 presentedSerial = 0;
    int presented = 0;
    quint64 lastGeneration = 0;
    qint64 lastPresentedAtNs = 0;
    QPointer<VideoTextureItem> item;

    // Render thread, after the window's frame went to the screen.
    void swapped()
    {
        QMutexLocker lock(&mutex);
        if (syncedSerial == 0)
            return;
        if (source)
            source->notePresented(syncedSerial);
        // A swap without a new picture ends here. Swaps with serials 7, 7 and 9 add 2 to
        // presented, while the source, told of all three, counts 7 as repeated.
        if (syncedSerial == presentedSerial)
            return;
        presentedSerial = syncedSerial;
        ++presented;
        lastGeneration = syncedGeneration;
        lastPresentedAtNs = VideoFrameSource::nowNs();
        if (item)
            QMetaObject::invokeMethod(item.data(), &VideoTextureItem::framePresented, Qt::QueuedConnection);
    }
};

VideoTextureItem::VideoTextureItem(QQuickItem *parent)
    : QQuickItem(parent), m_presentation(std::make_shared<Presentation>())
{
    m_presentation->item = this;
    setFlag(ItemHasContents, true);
    // Given a parent in a window here, the scene change came before this
    // class's itemChange() was in place.
    watchWindow(window());
}

VideoTextureItem::~VideoTextureItem()
{
    disconnect(m_swapConnection);
    // Waits for a swapped() in progress; a later one finds no item to post to.
    QMutexLocker lock(&m_presentation->mutex);
    m_presentation->item = nullptr;
    m_presentation->source = nullptr;
}

int VideoTextureItem::framesPresented() const
{
    QMutexLocker lock(&m_presentation->mutex);
    return m_presentation->presented;
}

quint64 VideoTextureItem::lastPresentedGeneration() const
{
    QMutexLocker lock(&m_presentation->mutex);
    return m_presentation->lastGeneration;
}

qint64 VideoTextureItem::lastPresentedAtNs() const
{
    QMutexLocker lock(&m_presentation->mutex);
    return m_presentation->lastPresentedAtNs;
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
    {
        QMutexLocker lock(&m_presentation->mutex);
        m_presentation->source = source;
    }
    // Serials start at 1 and each source counts its own, so 0 forces an upload even if the new
    // source's serial equals the old one's.
    m_uploadedSerial = 0;
    update();
    emit frameSourceChanged();
}

void VideoTextureItem::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange)
        watchWindow(value.window);
    QQuickItem::itemChange(change, value);
}

void VideoTextureItem::watchWindow(QQuickWindow *window)
{
    disconnect(m_swapConnection);
    if (!window)
        return;
    // Emitted on the render thread; the shared state outlives this item.
    std::weak_ptr<Presentation> presentation = m_presentation;
    // The window is the context, so the connection ends with it. Direct, so the time is taken at
    // the swap and not when an event loop gets to it.
    m_swapConnection = connect(
        window, &QQuickWindow::frameSwapped, window,
        [presentation] {
            if (auto p = presentation.lock())
                p->swapped();
        },
        Qt::DirectConnection);
}

// Runs on the render thread while the UI thread waits.
QSGNode *VideoTextureItem::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    const VideoFrameSource::Frame frame = m_source ? m_source->latestFrame() : VideoFrameSource::Frame{};
    auto setSynced = [this](quint64 serial, quint64 generation) {
        QMutexLocker lock(&m_presentation->mutex);
        m_presentation->syncedSerial = serial;
        m_presentation->syncedGeneration = generation;
    };
    if (frame.isNull()) {
        delete oldNode; // nothing to show: what lies underneath (black) shows
        m_uploadedSerial = 0;
        setSynced(0, 0);
        return nullptr;
    }

    const bool software = window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    if (software) {
        auto *node = dynamic_cast<QSGSimpleTextureNode *>(oldNode);
        if (!node) {
            delete oldNode;
            node = new QSGSimpleTextureNode;
            node->setOwnsTexture(true);
            // A fresh node has no texture, so the frame must be uploaded even if its serial was
            // uploaded before.
            m_uploadedSerial = 0;
        }
        if (frame.serial != m_uploadedSerial) {
            if (QSGTexture *texture = window()->createTextureFromImage(planarToImage(*frame.picture),
                                                                       QQuickWindow::TextureIsOpaque)) {
                node->setTexture(texture); // deletes the previous one (owned)
                // Recorded only on success: after a failure the next update tries this serial
                // again.
                m_uploadedSerial = frame.serial;
                setSynced(frame.serial, frame.generation);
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

    auto *node = dynamic_cast<YuvVideoNode *>(oldNode);
    // The cast gives null for no node and for one of the software kind. I420 and NV12 differ in
    // plane count, so a layout change needs a new node too.
    if (!node || node->layout() != frame.picture->format.layout) {
        delete oldNode;
        node = new YuvVideoNode(frame.picture->format.layout);
        m_uploadedSerial = 0;
    }
    if (frame.serial != m_uploadedSerial) {
        node->setPicture(frame.picture);
        m_uploadedSerial = frame.serial;
        setSynced(frame.serial, frame.generation);
    }
    // Set on each pass, as the item can be resized without a new frame.
    node->setRect(boundingRect(), smooth());
    return node;
}

#include "moc_video_texture_item.cpp"
