#pragma once

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <cstdint>
#include <vector>

// Holds the latest complete video frame that the engine decoded.
//
// The engine writes into buffers handed out by beginWrite() from its own
// threads; the renderer takes the newest finished one with latestFrame().
// A buffer is only written again once nobody holds a copy of its image, so a
// frame is never torn and never copied on the way to the texture.
class VideoFrameSource : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Frames come from the media player")
    Q_PROPERTY(bool hasTexture READ hasTexture NOTIFY textureChanged)
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY textureChanged)
public:
    struct Frame {
        QImage image;           // shares the buffer; empty when there is no frame
        quint64 serial = 0;     // increases with every displayed frame
        quint64 generation = 0; // the stream the frame belongs to
        qint64 displayedAtNs = 0;
    };

    explicit VideoFrameSource(QObject *parent = nullptr);

    // Engine side, any thread.
    void setFormat(int width, int height);
    // Returns the pixel memory (RV32, pitch width*4) and the id of the buffer.
    uchar *beginWrite(void **id);
    void finishWrite(void *id);
    void display(void *id);

    // Frames locked after this call belong to a new stream; until the first
    // of them is displayed there is no latest frame.
    void startGeneration();
    quint64 generation() const { return m_generation.load(); }

    // Render side, any thread. An empty frame means: show nothing.
    Frame latestFrame() const;

    bool hasTexture() const { return m_hasTexture; }
    QSize frameSize() const;
    quint64 framesDisplayed() const { return m_displayed.load(); }

    // Monotonic clock used for frame timestamps.
    static qint64 nowNs();

signals:
    void frameReady(); // the latest frame changed (or went)
    void textureChanged();

private:
    struct Buffer {
        QImage image;
        uchar *pixels = nullptr;
        quint64 generation = 0;
        bool writing = false;
        bool complete = false;
    };
    static constexpr int MaxBuffers = 6;

    Buffer *freeBuffer();
    void notifyFrameReady();
    void markTextureReady();

    mutable QMutex m_mutex;
    std::vector<Buffer> m_buffers; // guarded by m_mutex; never resized while a write runs
    int m_latest = -1;
    quint64 m_latestSerial = 0;
    qint64 m_latestDisplayedAtNs = 0;
    QSize m_size;
    QImage m_scratch; // frames that find no free buffer are decoded here and dropped
    std::atomic<quint64> m_generation{0};
    std::atomic<quint64> m_displayed{0};
    std::atomic<bool> m_notifyPending{false};
    bool m_hasTexture = false; // UI thread
};
