#include "media/video_frame_source.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <chrono>

namespace {
constexpr quintptr ScratchId = 0xffff;

int indexOf(void *id)
{
    return int(reinterpret_cast<quintptr>(id)) - 1;
}

void *idOf(int index)
{
    return reinterpret_cast<void *>(quintptr(index + 1));
}
} // namespace

VideoFrameSource::VideoFrameSource(QObject *parent) : QObject(parent) {}

qint64 VideoFrameSource::nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void VideoFrameSource::setFormat(int width, int height)
{
    {
        QMutexLocker lock(&m_mutex);
        const QSize size(width, height);
        if (size != m_size) {
            // Images still held by the renderer keep their own reference.
            m_buffers.clear();
            m_latest = -1;
            m_size = size;
            m_scratch = QImage();
        }
    }
    QMetaObject::invokeMethod(this, &VideoFrameSource::markTextureReady, Qt::QueuedConnection);
}

void VideoFrameSource::markTextureReady()
{
    // Also tells a new frame size; the texture itself never goes away.
    m_hasTexture = true;
    emit textureChanged();
}

VideoFrameSource::Buffer *VideoFrameSource::freeBuffer()
{
    for (int i = 0; i < int(m_buffers.size()); ++i) {
        Buffer &b = m_buffers[i];
        // isDetached(): no texture or lease holds this image any more.
        if (i != m_latest && !b.writing && b.image.isDetached())
            return &b;
    }
    if (int(m_buffers.size()) >= MaxBuffers)
        return nullptr;
    Buffer b;
    b.image = QImage(m_size, QImage::Format_RGB32);
    if (b.image.isNull())
        return nullptr;
    b.pixels = b.image.bits();
    m_buffers.push_back(std::move(b));
    return &m_buffers.back();
}

uchar *VideoFrameSource::beginWrite(void **id)
{
    QMutexLocker lock(&m_mutex);
    if (Buffer *b = freeBuffer()) {
        b->writing = true;
        b->complete = false;
        b->generation = m_generation.load();
        *id = idOf(int(b - m_buffers.data()));
        return b->pixels;
    }
    if (m_scratch.size() != m_size)
        m_scratch = QImage(m_size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    *id = reinterpret_cast<void *>(ScratchId);
    return m_scratch.bits();
}

void VideoFrameSource::finishWrite(void *id)
{
    QMutexLocker lock(&m_mutex);
    const int i = indexOf(id);
    if (i < 0 || i >= int(m_buffers.size()))
        return;
    m_buffers[i].writing = false;
    m_buffers[i].complete = true;
}

void VideoFrameSource::display(void *id)
{
    {
        QMutexLocker lock(&m_mutex);
        const int i = indexOf(id);
        if (i < 0 || i >= int(m_buffers.size()) || !m_buffers[i].complete)
            return;
        // A late picture of the previous stream is not shown after a switch.
        if (m_buffers[i].generation != m_generation.load())
            return;
        m_latest = i;
        m_latestSerial = ++m_displayed;
        m_latestDisplayedAtNs = nowNs();
    }
    notifyFrameReady();
}

// One queued notification at a time; the receiver reads the newest frame.
void VideoFrameSource::notifyFrameReady()
{
    if (!m_notifyPending.exchange(true)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_notifyPending = false;
                emit frameReady();
            },
            Qt::QueuedConnection);
    }
}

// The previous stream's last picture must not stay on screen under the new
// channel: there is no frame (black) until the new stream's first one.
void VideoFrameSource::startGeneration()
{
    {
        QMutexLocker lock(&m_mutex);
        ++m_generation;
        m_latest = -1;
    }
    notifyFrameReady();
}

VideoFrameSource::Frame VideoFrameSource::latestFrame() const
{
    QMutexLocker lock(&m_mutex);
    Frame f;
    if (m_latest < 0)
        return f;
    const Buffer &b = m_buffers[m_latest];
    f.image = b.image;
    f.serial = m_latestSerial;
    f.generation = b.generation;
    f.displayedAtNs = m_latestDisplayedAtNs;
    return f;
}

QSize VideoFrameSource::frameSize() const
{
    QMutexLocker lock(&m_mutex);
    return m_size;
}
