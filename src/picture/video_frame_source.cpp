#include "picture/video_frame_source.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <utility>

Q_LOGGING_CATEGORY(lcVideo, "vistaro.video")
// Off unless asked for (QT_LOGGING_RULES="vistaro.video.pacing=true").
Q_LOGGING_CATEGORY(lcPacing, "vistaro.video.pacing", QtInfoMsg)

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

// A sample of every plane's bytes, enough to tell a redrawn picture from
// a new one (a new picture differs in far more than a few bytes).
quint64 fingerprint(const PlanarPicture &picture)
{
    constexpr size_t step = 61;
    quint64 hash = 14695981039346656037ull; // FNV-1a
    const std::vector<uchar> &bytes = picture.memory;
    for (size_t i = 0; i < bytes.size(); i += step)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

int alignUp(int value, int alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}
} // namespace

QSize PictureFormat::planeSize(int plane) const
{
    if (plane == 0)
        return size;
    return QSize((size.width() + 1) / 2, (size.height() + 1) / 2);
}

size_t PictureFormat::bytes() const
{
    size_t total = 0;
    for (int i = 0; i < planeCount(); ++i)
        total += size_t(pitches[i]) * size_t(lines[i]);
    return total;
}

QMatrix4x4 PictureFormat::yuvToRgb() const
{
    const float kr = matrix == Matrix::Bt709 ? 0.2126f : 0.299f;
    const float kb = matrix == Matrix::Bt709 ? 0.0722f : 0.114f;
    const float kg = 1.0f - kr - kb;
    // Samples arrive as 0..1 (a byte divided by 255).
    const float yScale = fullRange ? 1.0f : 255.0f / 219.0f;
    const float yOffset = fullRange ? 0.0f : -16.0f / 219.0f;
    const float cScale = fullRange ? 1.0f : 255.0f / 224.0f;
    const float cOffset = fullRange ? -128.0f / 255.0f : -128.0f / 224.0f;
    const QMatrix4x4 range(yScale, 0, 0, yOffset,
                           0, cScale, 0, cOffset,
                           0, 0, cScale, cOffset,
                           0, 0, 0, 1);
    const QMatrix4x4 toRgb(1, 0, 2 * (1 - kr), 0,
                           1, -2 * (1 - kb) * kb / kg, -2 * (1 - kr) * kr / kg, 0,
                           1, 2 * (1 - kb), 0, 0,
                           0, 0, 0, 1);
    return toRgb * range;
}

PictureFormat PictureFormat::forEngine(char *chroma, QSize picture)
{
    PictureFormat f;
    const QByteArray offered(chroma, 4);
    if (offered == "NV12") {
        f.layout = Layout::NV12;
    } else {
        // I420 and J420 are the decoder's own form; anything else (hardware
        // surfaces, 10-bit or 4:2:2 pictures) the engine converts to I420.
        f.layout = Layout::I420;
        f.fullRange = offered == "J420";
        if (offered != "J420")
            std::memcpy(chroma, "I420", 4);
    }
    // The engine's memory output tells no colour space, so it is decided as
    // broadcasts are made: standard definition in BT.601, HD (720 lines and
    // more) in BT.709; full range only for J420. Where the size is the
    // decoder's padded buffer (an unusual picture size), it still tells
    // them apart: any buffer below 720 lines holds an SD picture, and any HD
    // picture needs at least 720.
    f.matrix = picture.height() >= 720 ? Matrix::Bt709 : Matrix::Bt601;
    // Even sizes keep the half-size chroma planes exact.
    f.size = QSize((picture.width() + 1) & ~1, (picture.height() + 1) & ~1);
    const int lumaPitch = alignUp(f.size.width(), 32);
    f.pitches = {lumaPitch, f.layout == Layout::NV12 ? lumaPitch : lumaPitch / 2, lumaPitch / 2};
    f.lines = {f.size.height(), f.size.height() / 2, f.layout == Layout::NV12 ? 0 : f.size.height() / 2};
    return f;
}

PlanarPicture::PlanarPicture(const PictureFormat &f) : format(f), memory(f.bytes())
{
    uchar *p = memory.data();
    for (int i = 0; i < f.planeCount(); ++i) {
        planes[i] = p;
        p += size_t(f.pitches[i]) * size_t(f.lines[i]);
    }
}

VideoFrameSource::VideoFrameSource(QObject *parent) : QObject(parent)
{
    // On request, the counters once a second with their time, so that a
    // measurement can take any stretch of playback, not only the whole run.
    if (lcPacing().isDebugEnabled()) {
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            // streams: how many were opened so far (channel switches, reopened streams).
            qCDebug(lcPacing).noquote() << QStringLiteral("video frames so far: %1 streams=%2 at=%3 ms")
                                               .arg(pacing().text())
                                               .arg(generation())
                                               .arg(nowNs() / 1000000);
        });
        timer->start(1000);
    }
}

qint64 VideoFrameSource::nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void VideoFrameSource::setFormat(const PictureFormat &format)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!(format == m_format)) {
            // Pictures still held by the renderer keep their own reference.
            m_buffers.clear();
            m_latest = -1;
            m_format = format;
            m_scratch.reset();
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
        // use_count() == 1: no renderer holds this picture any more.
        if (i != m_latest && !b.writing && b.picture.use_count() == 1)
            return &b;
    }
    if (int(m_buffers.size()) >= MaxBuffers || m_format.size.isEmpty())
        return nullptr;
    Buffer b;
    b.picture = std::make_shared<PlanarPicture>(m_format);
    m_buffers.push_back(std::move(b));
    return &m_buffers.back();
}

void *VideoFrameSource::beginWrite(void **planes)
{
    QMutexLocker lock(&m_mutex);
    if (Buffer *b = freeBuffer()) {
        b->writing = true;
        b->complete = false;
        b->generation = m_generation.load();
        for (int i = 0; i < 3; ++i)
            planes[i] = b->picture->planes[i];
        return idOf(int(b - m_buffers.data()));
    }
    if (!m_scratch || !(m_scratch->format == m_format)) {
        PictureFormat f = m_format;
        if (f.size.isEmpty()) { // no format yet: room for anything the engine may write
            f.size = QSize(2, 2);
            f.pitches = {4096, 4096, 4096};
            f.lines = {4096, 4096, 4096};
        }
        m_scratch = std::make_unique<PlanarPicture>(f);
    }
    for (int i = 0; i < 3; ++i)
        planes[i] = m_scratch->planes[i] ? m_scratch->planes[i] : m_scratch->planes[0];
    return reinterpret_cast<void *>(ScratchId);
}

void VideoFrameSource::finishWrite(void *id)
{
    QMutexLocker lock(&m_mutex);
    const int i = indexOf(id);
    if (i < 0 || i >= int(m_buffers.size()))
        return;
    m_buffers[i].writing = false;
    m_buffers[i].complete = true;
    // A new stream's first picture is shown as soon as it is written. The
    // engine holds it back until its time stamp, which in a live stream
    // joined at a key frame lies well ahead of the clock (often 0.7 s);
    // viewers want the new channel at once, and it moves on when its next
    // picture is due.
    if (m_latest >= 0 || m_buffers[i].generation != m_generation.load())
        return;
    const quint64 print = fingerprint(*m_buffers[i].picture);
    if (m_previousStreamPrint && print == *m_previousStreamPrint)
        return; // may be the previous stream's picture, drawn again: display() decides
    m_shownAtWrite = i;
    takeAsLatest(i, print);
    lock.unlock();
    notifyFrameReady();
}

void VideoFrameSource::display(void *id)
{
    {
        QMutexLocker lock(&m_mutex);
        ++m_delivered;
        const int i = indexOf(id);
        if (i < 0 || i >= int(m_buffers.size()) || !m_buffers[i].complete)
            return;
        // A late picture of the previous stream is not shown after a switch.
        if (m_buffers[i].generation != m_generation.load())
            return;
        if (std::exchange(m_shownAtWrite, -1) == i && m_latest == i)
            return; // shown already, when it was written
        const quint64 print = fingerprint(*m_buffers[i].picture);
        if (m_previousStreamPrint && print == *m_previousStreamPrint && m_previousRedraws++ < MaxPreviousRedraws)
            return; // the previous stream's picture, drawn again
        takeAsLatest(i, print);
    }
    notifyFrameReady();
}

void VideoFrameSource::takeAsLatest(int i, quint64 print)
{
    m_previousStreamPrint.reset();
    if (print != m_latestPrint || m_latest < 0) // a stream's first picture is a change
        ++m_changed;
    m_latestPrint = print;
    m_latest = i;
    m_latestSerial = ++m_displayed;
    m_latestDisplayedAtNs = nowNs();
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
        if (m_displayed.load() > 0)
            m_previousStreamPrint = m_latestPrint;
        m_previousRedraws = 0;
        m_latest = -1;
        m_shownAtWrite = -1;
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
    f.picture = b.picture;
    f.serial = m_latestSerial;
    f.generation = b.generation;
    f.displayedAtNs = m_latestDisplayedAtNs;
    return f;
}

void VideoFrameSource::notePresented(quint64 serial)
{
    QMutexLocker lock(&m_mutex);
    if (serial > m_lastPresentedSerial) {
        ++m_presented;
        m_lastPresentedSerial = serial;
        m_lastPresentedRepeated = false;
    } else if (serial == m_lastPresentedSerial && serial != 0 && !m_lastPresentedRepeated) {
        ++m_repeated;
        m_lastPresentedRepeated = true;
    }
}

VideoFrameSource::Pacing VideoFrameSource::pacing() const
{
    QMutexLocker lock(&m_mutex);
    Pacing p;
    p.delivered = m_delivered;
    p.presented = m_presented;
    p.dropped = m_delivered > m_presented ? m_delivered - m_presented : 0;
    p.repeated = m_repeated;
    return p;
}

QString VideoFrameSource::Pacing::text() const
{
    return QStringLiteral("delivered=%1 presented=%2 dropped=%3 repeated=%4")
        .arg(delivered)
        .arg(presented)
        .arg(dropped)
        .arg(repeated);
}

void VideoFrameSource::logPacing() const
{
    qCDebug(lcVideo).noquote() << QStringLiteral("video frames: ") + pacing().text();
}

QSize VideoFrameSource::frameSize() const
{
    QMutexLocker lock(&m_mutex);
    return m_format.size;
}

PictureFormat VideoFrameSource::format() const
{
    QMutexLocker lock(&m_mutex);
    return m_format;
}

// The meta-object in this file, not in the library's shared moc file:
// code that only uses the frames (the engine) then does not link the
// Qt Quick item.
#include "moc_video_frame_source.cpp"
