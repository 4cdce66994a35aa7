#pragma once

#include "media/media_player.h"

#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

class EngineLog;
class KeyFrameReader;
struct libvlc_instance_t;
struct libvlc_media_t;
struct libvlc_media_player_t;
struct libvlc_event_t;
class VideoFrameSource;
struct VlcVideoTarget;

// MediaPlayer on libVLC 3: one engine instance with one player, pictures
// delivered through video callbacks into a VideoFrameSource.
//
// The engine recreates its audio output for new streams and then forgets the
// volume and device; the player keeps what the program set and applies it to
// every stream. Engine notifications come from libVLC threads and are
// re-posted to the thread this object lives in.
class VlcMediaPlayer final : public MediaPlayer {
    Q_OBJECT
public:
    explicit VlcMediaPlayer(QObject *parent = nullptr);
    ~VlcMediaPlayer() override;

    // The engine's start-up arguments: one element carrying three options.
    static QStringList engineArguments();

    // False when the engine could not be created; every operation is then a no-op.
    bool isReady() const { return m_player != nullptr; }

    void open(const StreamAddress &address) override;
    // Plays a prepared channel from its cache: the engine reads the reader
    // (tables, key frame, then the live bytes) through media callbacks
    // instead of opening the address. The address only names the stream in
    // log lines. A reader serves one opening: the next open, stop or the
    // player's end cancels it.
    void openPrepared(std::shared_ptr<KeyFrameReader> reader, const StreamAddress &address) override;
    void stop() override;
    void setVolume(double volume) override;
    double volume() const override { return m_volume; }
    QList<OutputDevice> outputDevices() override;
    void setOutputDevice(const QString &id, const QString &name) override;
    void setEqualizer(const EqualizerSettings &settings) override;

    VideoFrameSource *frameSource() const override { return m_frames; }
    quint64 streamProgress() const override;
    QString refusal() const override;
    quint64 picturesDecoded() const override;
    double declaredFrameRate() const override;
    bool hasTexture() const override;

private:
    static void onEngineEvent(const libvlc_event_t *event, void *self);
    void attachEvents(bool attach);
    void reportVideoSize();
    void onVolumeReported();
    void onDeviceReported();
    // Applies the stored volume and device to the current audio output.
    void applyAudioSettings();
    // Makes `media` the current stream and plays it, black until its first picture.
    void play(libvlc_media_t *media, const QString &address);
    // A read of the engine that waits for the prepared stream's bytes
    // returns now, so the engine can end that stream.
    void releasePreparedReads();
    // Turns the current stream's sound track off and waits (briefly) until
    // the engine has, so that ending the stream does not wait for its sound.
    void letGoOfSound();
    void applyVolume();
    void applyDevice();
    // The engine was redirected where it must not go: the stream ends.
    void refuseRedirect(const QString &scheme);

    // Destroyed after the engine: it takes the engine's messages to the end.
    std::unique_ptr<EngineLog> m_engineLog;
    libvlc_instance_t *m_instance = nullptr;
    libvlc_media_player_t *m_player = nullptr;
    VideoFrameSource *m_frames = nullptr;
    std::unique_ptr<VlcVideoTarget> m_video; // the engine's video callbacks reach this
    double m_volume = 1.0;
    bool m_volumeSet = false;
    mutable double m_declaredFrameRate = 0; // of the current stream, once known
    int m_corrections = 0; // engine volume/device corrections for the current stream
    std::optional<QString> m_deviceId;
    QString m_url; // the playing stream's address as logged: no secrets
    // The prepared stream the engine reads; kept until the engine has let go
    // of its media (a later open or the player's end).
    std::shared_ptr<KeyFrameReader> m_prepared;
    std::optional<quint64> m_sizeReportedFor; // stream generation whose size was reported
    // The engine's thread tells the ending stream's sound track is gone.
    std::mutex m_soundLock;
    std::condition_variable m_soundGone;
    bool m_soundTrackGone = false;
};
