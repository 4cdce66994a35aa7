#pragma once

#include <QMatrix4x4>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The layout and colour meaning of the pictures the engine delivers.
struct PictureFormat {
    enum class Layout {
        I420, // three planes: Y, then U and V at half width and half height
        NV12, // two planes: Y, then U and V interleaved at half height
    };
    enum class Matrix { Bt601, Bt709 };

    Layout layout = Layout::I420;
    Matrix matrix = Matrix::Bt709;
    bool fullRange = false;
    QSize size;
    QSize engineBuffer; // the engine's own buffer size, which this format answers
    std::array<int, 3> pitches{}; // bytes per line of each plane
    std::array<int, 3> lines{};   // lines of each plane

    int planeCount() const { return layout == Layout::NV12 ? 2 : 3; }
    // Size in texels of a plane (NV12's second plane has two bytes per texel).
    QSize planeSize(int plane) const;
    size_t bytes() const;

    // Maps (Y, U, V, 1) with samples in 0..1 to (R, G, B, 1).
    QMatrix4x4 yuvToRgb() const;

    // Chooses the layout the engine is asked for, given the chroma it offers
    // (a four-character code) and the picture size to ask for; rewrites the
    // chroma when the engine has to convert. The pitches are those of our
    // buffers.
    static PictureFormat forEngine(char *chroma, QSize picture);

    bool operator==(const PictureFormat &) const = default;
};

// One decoded picture in its planar form; shared between the engine (which
// writes it while nobody else holds it) and the renderer (which reads it).
struct PlanarPicture {
    PictureFormat format;
    std::vector<uchar> memory;
    std::array<uchar *, 3> planes{};

    explicit PlanarPicture(const PictureFormat &f);
};

// Holds the latest complete video frame that the engine decoded.
//
// The engine writes into buffers handed out by beginWrite() from its own
// threads; the renderer takes the newest finished one with latestFrame().
// A buffer is only written again once nobody holds it, so a frame is never
// torn and never copied on the way to the GPU.
//
// It also counts frame pacing: frames the engine delivered, and (told by the
// renderer) frames that reached the screen and frames shown more than once.
class VideoFrameSource : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Frames come from the media player")
    Q_PROPERTY(bool hasTexture READ hasTexture NOTIFY textureChanged)
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY textureChanged)
public:
    struct Frame {
        std::shared_ptr<const PlanarPicture> picture; // null when there is no frame
        quint64 serial = 0;     // increases with every displayed frame
        quint64 generation = 0; // the stream the frame belongs to
        qint64 displayedAtNs = 0;
        bool isNull() const { return !picture; }
    };

    struct Pacing {
        quint64 delivered = 0; // pictures the engine handed over for display
        quint64 presented = 0; // of those, shown on screen at least once
        quint64 dropped = 0;   // delivered but never shown
        quint64 repeated = 0;  // shown more than once
        // "delivered=<n> presented=<n> dropped=<n> repeated=<n>"
        QString text() const;
    };

    explicit VideoFrameSource(QObject *parent = nullptr);

    // Engine side, any thread.
    void setFormat(const PictureFormat &format);
    // Fills the plane addresses and returns the id of the buffer.
    void *beginWrite(void **planes);
    void finishWrite(void *id);
    void display(void *id);

    // Frames locked after this call belong to a new stream; until the first
    // of them is written there is no latest frame (the first is shown once
    // written, the others once the engine displays them). The engine may
    // draw the previous stream's last picture once more after the switch (it
    // redraws its last picture while no new one comes): a picture equal to
    // that one is not taken as the new stream's first, up to
    // MaxPreviousRedraws times (after that it is the new stream's own, which
    // shows the same).
    void startGeneration();
    quint64 generation() const { return m_generation.load(); }

    // Render side, any thread. An empty frame means: show nothing.
    Frame latestFrame() const;
    // The renderer put the frame with this serial on screen (again).
    void notePresented(quint64 serial);
    Pacing pacing() const;
    // One line in the "vistaro.video" logging category.
    void logPacing() const;

    bool hasTexture() const { return m_hasTexture; }
    QSize frameSize() const;
    PictureFormat format() const;
    quint64 framesDisplayed() const { return m_displayed.load(); }
    // Displayed frames that differ from the one before: the engine redraws
    // its last picture while a stream delivers none, which adds to
    // framesDisplayed() but not to this.
    quint64 picturesChanged() const { return m_changed.load(); }

    // Monotonic clock used for frame timestamps.
    static qint64 nowNs();

signals:
    void frameReady(); // the latest frame changed (or went)
    void textureChanged();

private:
    struct Buffer {
        std::shared_ptr<PlanarPicture> picture;
        quint64 generation = 0;
        bool writing = false;
        bool complete = false;
    };
    static constexpr int MaxBuffers = 6;
    static constexpr int MaxPreviousRedraws = 50;

    Buffer *freeBuffer();
    void takeAsLatest(int index, quint64 print); // with m_mutex held
    void notifyFrameReady();
    void markTextureReady();

    mutable QMutex m_mutex;
    std::vector<Buffer> m_buffers; // guarded by m_mutex; never resized while a write runs
    int m_latest = -1;
    quint64 m_latestSerial = 0;
    qint64 m_latestDisplayedAtNs = 0;
    PictureFormat m_format;
    std::unique_ptr<PlanarPicture> m_scratch; // frames that find no free buffer are decoded here and dropped
    std::atomic<quint64> m_generation{0};
    std::atomic<quint64> m_displayed{0};
    std::atomic<quint64> m_changed{0};
    // Fingerprints of displayed pictures, guarded by m_mutex: the latest,
    // and the previous stream's last while the new one has shown nothing.
    quint64 m_latestPrint = 0;
    std::optional<quint64> m_previousStreamPrint;
    int m_previousRedraws = 0;
    int m_shownAtWrite = -1; // the new stream's first picture, taken before the engine displayed it
    std::atomic<bool> m_notifyPending{false};
    bool m_hasTexture = false; // UI thread

    // Pacing, guarded by m_mutex.
    quint64 m_delivered = 0;
    quint64 m_presented = 0;
    quint64 m_repeated = 0;
    quint64 m_lastPresentedSerial = 0;
    bool m_lastPresentedRepeated = false;
};
