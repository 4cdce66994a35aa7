#pragma once

#include "model/stream_address.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class KeyFrameReader;
class VideoFrameSource;

// An audio output device as the media engine reports it.
struct OutputDevice {
    QString id;
    QString name;
    bool operator==(const OutputDevice &) const = default;
};

// Audio equalizer settings: an engine preset, then a pre-amplification and
// per-band amplifications (band given by its frequency in hertz).
struct EqualizerSettings {
    unsigned preset = 0;
    float preamp = 0.0f;
    QList<std::pair<float, float>> bandAmps; // {frequency Hz, amplification dB}
};

// The one media player of the program. All signals arrive on the UI thread.
class MediaPlayer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("MediaPlayer is created by the application")
    Q_PROPERTY(double volume READ volume NOTIFY generalStateChanged)
    Q_PROPERTY(bool hasTexture READ hasTexture NOTIFY textureChanged)
    Q_PROPERTY(VideoFrameSource *frameSource READ frameSource CONSTANT)
    Q_MOC_INCLUDE("picture/video_frame_source.h")
public:
    using QObject::QObject;

    // Opens a stream address as network media and starts playing at once.
    virtual void open(const StreamAddress &address) = 0;
    // Plays a channel kept ready from its reader (tables, a key frame, then
    // the live bytes of the same connection). A player that cannot read one
    // opens the address instead.
    virtual void openPrepared(std::shared_ptr<KeyFrameReader> reader, const StreamAddress &address)
    {
        Q_UNUSED(reader);
        open(address);
    }
    virtual void stop() = 0;
    // Volume 0.0 to 1.0. The value read back is the one last set, so that
    // fast repeated changes never read a stale value.
    virtual void setVolume(double volume) = 0;
    virtual double volume() const = 0;
    virtual QList<OutputDevice> outputDevices() = 0;
    virtual void setOutputDevice(const QString &id, const QString &name) = 0;
    virtual void setEqualizer(const EqualizerSettings &settings) = 0;

    // Where frames are delivered; null for players without video.
    virtual VideoFrameSource *frameSource() const { return nullptr; }
    // A count that grows while the playing stream delivers (the engine's
    // bytes read and what it decoded): it stands still when the stream
    // stalls, also while the engine keeps redrawing its last picture, and
    // grows for a still picture or a radio channel. By default the changed
    // pictures.
    virtual quint64 streamProgress() const;
    // Why the server of the playing stream refused it ("HTTP 403", a
    // redirect that is not followed); empty when it did not. Such a server
    // is asked again less and less often.
    virtual QString refusal() const { return {}; }
    // Pictures the playing stream's decoder has delivered so far, counting
    // up (a new stream may start again from 0): every new picture of the
    // stream, a still scene's too, and none of the engine's redraws of its
    // last picture while no new one comes. The frame source cannot tell
    // those two apart (a still scene's pictures and a redraw are the same
    // bytes through the same calls). By default the frame source's changed
    // pictures.
    virtual quint64 picturesDecoded() const;
    // The picture rate the playing stream declares; 0 while unknown.
    virtual double declaredFrameRate() const { return 0; }
    // The "video texture id": known once the engine has set up its video
    // output for the first time.
    virtual bool hasTexture() const { return false; }

signals:
    void mediaChanged();
    void playbackStateChanged();
    void generalStateChanged();            // volume or rate
    void videoDimensionsChanged(int width, int height);
    void errorOccurred(const QString &message);
    // The stream that plays came to its end (a live stream: the server closed it).
    void ended();
    void textureChanged();
};
