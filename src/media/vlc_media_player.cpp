#include "media/vlc_media_player.h"

#include "live/key_frame_reader.h"
#include "media/engine_log.h"
#include "picture/picture_sizes.h"
#include "picture/video_frame_source.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/start_timeline.h"

#include <QMetaObject>

#include <vlc/vlc.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <vector>

// What the engine's video callbacks reach.
struct VlcVideoTarget {
    VideoFrameSource *frames = nullptr;
    PictureSizes sizes;
};

namespace {
// Corrections of the engine's volume or device per stream, so a device or
// volume that the engine refuses cannot make us loop.
constexpr int MaxCorrectionsPerStream = 4;

// Keeps the decoder's planar form where it can (the GPU converts to RGB and
// scales), and asks for the visible picture's size, so the engine only
// copies each picture into our buffer.
unsigned videoFormat(void **opaque, char *chroma, unsigned *width, unsigned *height,
                     unsigned *pitches, unsigned *lines)
{
    auto *target = static_cast<VlcVideoTarget *>(*opaque);
    const QSize buffer{int(*width), int(*height)};
    PictureFormat format = PictureFormat::forEngine(chroma, target->sizes.forBuffer(buffer));
    format.engineBuffer = buffer;
    *width = unsigned(format.size.width());
    *height = unsigned(format.size.height());
    for (int i = 0; i < format.planeCount(); ++i) {
        pitches[i] = unsigned(format.pitches[i]);
        lines[i] = unsigned(format.lines[i]);
    }
    target->frames->setFormat(format);
    return 1; // one picture buffer at a time is enough: the source keeps the rest
}

void *lockFrame(void *opaque, void **planes)
{
    return static_cast<VlcVideoTarget *>(opaque)->frames->beginWrite(planes);
}

void unlockFrame(void *opaque, void *picture, void *const *)
{
    static_cast<VlcVideoTarget *>(opaque)->frames->finishWrite(picture);
}

void displayFrame(void *opaque, void *picture)
{
    static_cast<VlcVideoTarget *>(opaque)->frames->display(picture);
}

// The engine's media callbacks for a prepared stream; the opaque pointer is
// the KeyFrameReader, which the player keeps alive while the engine may read.
int openPreparedMedia(void *opaque, void **data, uint64_t *size)
{
    *data = opaque;
    *size = UINT64_MAX; // live: no size, no seeking
    return 0;
}

ssize_t readPreparedMedia(void *data, unsigned char *buffer, size_t length)
{
    return ssize_t(static_cast<KeyFrameReader *>(data)->read(reinterpret_cast<char *>(buffer), qint64(length)));
}

void closePreparedMedia(void *) {}

const libvlc_event_e kEvents[] = {
    libvlc_MediaPlayerMediaChanged, libvlc_MediaPlayerNothingSpecial, libvlc_MediaPlayerOpening,
    libvlc_MediaPlayerBuffering,    libvlc_MediaPlayerPlaying,        libvlc_MediaPlayerPaused,
    libvlc_MediaPlayerStopped,      libvlc_MediaPlayerEndReached,     libvlc_MediaPlayerEncounteredError,
    libvlc_MediaPlayerESAdded,      libvlc_MediaPlayerESDeleted,      libvlc_MediaPlayerESSelected,
    libvlc_MediaPlayerMuted,
    libvlc_MediaPlayerUnmuted,      libvlc_MediaPlayerAudioVolume,    libvlc_MediaPlayerAudioDevice,
};
} // namespace

QStringList VlcMediaPlayer::engineArguments()
{
    return {QStringLiteral("--network-caching=150 --clock-jitter=0 --clock-synchro=0")};
}

// What the engine holds while a stream plays, set on each media (whether
// opened by address or prepared) so that the start-up arguments stay as
// they are.
static void addMemoryOptions(libvlc_media_t *media)
{
    // Not the decoder's threads (each keeps pictures of its own in flight):
    // with two of them the guard's rate rule at times never judged a frozen
    // channel (tst_live_switching, playingChannelStruggles).
    //
    // The stream's read-ahead: 16 MiB by default, all of it resident after a
    // minute of HD; 2 MiB is over a second at 12 Mbit/s. It is never smaller
    // than one read, 16 MiB by default too.
    libvlc_media_add_option(media, ":prefetch-buffer-size=2048");
    libvlc_media_add_option(media, ":prefetch-read-size=262144");
}

VlcMediaPlayer::VlcMediaPlayer(QObject *parent)
    : MediaPlayer(parent), m_frames(new VideoFrameSource(this)), m_video(std::make_unique<VlcVideoTarget>())
{
    m_video->frames = m_frames;
    connect(m_frames, &VideoFrameSource::textureChanged, this, &MediaPlayer::textureChanged);
    connect(m_frames, &VideoFrameSource::textureChanged, this, [this] { m_sizeReportedFor.reset(); });
    connect(m_frames, &VideoFrameSource::frameReady, this, &VlcMediaPlayer::reportVideoSize);

    std::vector<QByteArray> args;
    for (const QString &a : engineArguments())
        args.push_back(a.toUtf8());
    std::vector<const char *> argv;
    for (const QByteArray &a : args)
        argv.push_back(a.constData());

    // Only the stream that plays is redirected: a late redirect of the one
    // before goes with it.
    m_engineLog = std::make_unique<EngineLog>([this](const QString &scheme) {
        const quint64 generation = m_frames->generation();
        QMetaObject::invokeMethod(
            this,
            [this, scheme, generation] {
                if (generation == m_frames->generation())
                    refuseRedirect(scheme);
            },
            Qt::QueuedConnection);
    });
    m_instance = libvlc_new(int(argv.size()), argv.data());
    if (!m_instance) {
        Log::debugLine(QStringLiteral("Media engine could not be created: %1")
                           .arg(QString::fromUtf8(libvlc_errmsg() ? libvlc_errmsg() : "unknown error")));
        return;
    }
    m_engineLog->attach(m_instance);
    m_player = libvlc_media_player_new(m_instance);
    if (!m_player) {
        Log::debugLine(QStringLiteral("Media player could not be created."));
        return;
    }
    libvlc_video_set_format_callbacks(m_player, videoFormat, nullptr);
    libvlc_video_set_callbacks(m_player, lockFrame, unlockFrame, displayFrame, m_video.get());
    attachEvents(true);
}

VlcMediaPlayer::~VlcMediaPlayer()
{
    if (m_player) {
        // Detaching waits for a running callback; after stop() no video
        // callback runs any more, so the frame source can go.
        attachEvents(false);
        releasePreparedReads();
        libvlc_media_player_stop(m_player);
        libvlc_media_player_release(m_player);
        m_frames->logPacing();
    }
    m_prepared.reset(); // the engine has let go of the media
    if (m_instance)
        libvlc_release(m_instance);
    m_engineLog.reset(); // no message comes once the engine is released
}

void VlcMediaPlayer::attachEvents(bool attach)
{
    libvlc_event_manager_t *events = libvlc_media_player_event_manager(m_player);
    for (libvlc_event_e type : kEvents) {
        if (attach)
            libvlc_event_attach(events, type, &VlcMediaPlayer::onEngineEvent, this);
        else
            libvlc_event_detach(events, type, &VlcMediaPlayer::onEngineEvent, this);
    }
}

// Runs on a libVLC thread: copy what is needed and continue on ours.
void VlcMediaPlayer::onEngineEvent(const libvlc_event_t *event, void *data)
{
    auto *self = static_cast<VlcMediaPlayer *>(data);
    auto post = [self](auto &&fn) {
        QMetaObject::invokeMethod(self, std::forward<decltype(fn)>(fn), Qt::QueuedConnection);
    };
    switch (event->type) {
    case libvlc_MediaPlayerESDeleted:
    case libvlc_MediaPlayerESSelected: // unselected: id -1
        if (event->u.media_player_es_changed.i_type == libvlc_track_audio
            && (event->type == libvlc_MediaPlayerESDeleted || event->u.media_player_es_changed.i_id < 0)) {
            {
                std::lock_guard lock(self->m_soundLock);
                self->m_soundTrackGone = true;
            }
            self->m_soundGone.notify_all();
        }
        break;
    case libvlc_MediaPlayerMediaChanged:
        post([self] { emit self->mediaChanged(); });
        break;
    case libvlc_MediaPlayerEncounteredError:
        post([self] {
            const QString refusal = self->refusal();
            const QString message = QStringLiteral("Stream could not be played: %1").arg(self->m_url)
                + (refusal.isEmpty() ? QString() : QStringLiteral(" (refused: %1)").arg(refusal));
            Log::debugLine(message);
            emit self->errorOccurred(message);
        });
        break;
    case libvlc_MediaPlayerESAdded:
        if (event->u.media_player_es_changed.i_type == libvlc_track_audio)
            post([self] { self->applyAudioSettings(); });
        break;
    case libvlc_MediaPlayerAudioVolume:
    case libvlc_MediaPlayerMuted:
    case libvlc_MediaPlayerUnmuted:
        post([self] { self->onVolumeReported(); });
        break;
    case libvlc_MediaPlayerAudioDevice:
        post([self] { self->onDeviceReported(); });
        break;
    case libvlc_MediaPlayerEndReached: {
        // Only the end of the stream that still plays: the one replaced by
        // the next open may report its end after that open.
        const quint64 generation = self->m_frames->generation();
        post([self, generation] {
            emit self->playbackStateChanged();
            if (generation == self->m_frames->generation())
                emit self->ended();
        });
        break;
    }
    case libvlc_MediaPlayerPlaying:
        post([self] {
            self->applyAudioSettings();
            emit self->playbackStateChanged();
        });
        break;
    default:
        post([self] { emit self->playbackStateChanged(); });
        break;
    }
}

// The engine would open local files, devices and shares as readily as
// streams: it is handed checked addresses only (StreamAddress).
void VlcMediaPlayer::open(const StreamAddress &address)
{
    if (!m_player)
        return;
    libvlc_media_t *media = libvlc_media_new_location(m_instance, address.text().toUtf8().constData());
    if (!media) {
        const QString message = QStringLiteral("Stream address not accepted: %1").arg(LogSafe::address(address.text()));
        Log::debugLine(message);
        emit errorOccurred(message);
        return;
    }
    play(media, address.text());
    m_prepared.reset();
}

void VlcMediaPlayer::openPrepared(std::shared_ptr<KeyFrameReader> reader, const StreamAddress &address)
{
    if (!m_player || !reader)
        return;
    libvlc_media_t *media = libvlc_media_new_callbacks(m_instance, openPreparedMedia, readPreparedMedia, nullptr,
                                                       closePreparedMedia, reader.get());
    if (!media) {
        const QString message = QStringLiteral("Prepared stream could not be opened: %1").arg(LogSafe::address(address.text()));
        Log::debugLine(message);
        emit errorOccurred(message);
        return;
    }
    // The bytes are MPEG-TS by construction: no probing of other formats.
    // The caching matches what the engine arguments give opened addresses.
    libvlc_media_add_option(media, ":demux=ts");
    libvlc_media_add_option(media, ":network-caching=150");
    libvlc_media_add_option(media, ":file-caching=150");
    libvlc_media_add_option(media, ":live-caching=150");
    // The cached GOP arrives at once, so its pictures are all due at once; a
    // decoder allowed to hurry may skip their detail and show a grey first
    // picture instead of the new channel's.
    libvlc_media_add_option(media, ":no-avcodec-hurry-up");
    play(media, address.text());
    m_prepared = std::move(reader); // after play(): the previous one was let go there
}

double VlcMediaPlayer::declaredFrameRate() const
{
    if (m_declaredFrameRate > 0 || !m_player)
        return m_declaredFrameRate;
    // Known once the engine has seen the video's parameters, a moment after
    // the stream opened.
    libvlc_media_t *media = libvlc_media_player_get_media(m_player);
    if (!media)
        return 0;
    libvlc_media_track_t **tracks = nullptr;
    const unsigned count = libvlc_media_tracks_get(media, &tracks);
    for (unsigned i = 0; i < count; ++i) {
        const libvlc_media_track_t *track = tracks[i];
        if (track->i_type == libvlc_track_video && track->video && track->video->i_frame_rate_den > 0) {
            m_declaredFrameRate = double(track->video->i_frame_rate_num) / track->video->i_frame_rate_den;
            break;
        }
    }
    libvlc_media_tracks_release(tracks, count);
    libvlc_media_release(media);
    return m_declaredFrameRate;
}

void VlcMediaPlayer::play(libvlc_media_t *media, const QString &address)
{
    m_engineLog->opening(address);
    m_url = LogSafe::address(address);
    m_declaredFrameRate = 0;
    m_corrections = 0;
    letGoOfSound();
    releasePreparedReads();
    addMemoryOptions(media);
    // Replacing the media ends the previous stream and waits for its input;
    // the audio output stays, with its device and volume.
    libvlc_media_player_set_media(m_player, media);
    libvlc_media_release(media);
    m_frames->startGeneration();
    applyAudioSettings(); // on the output that exists now, so the first sound is right
    libvlc_media_player_play(m_player);
    StartTimeline::mark("media opened");
}

QString VlcMediaPlayer::refusal() const
{
    return m_engineLog->refusal();
}

void VlcMediaPlayer::refuseRedirect(const QString &scheme)
{
    const QString message = QStringLiteral("Stream %1 redirected to an address of scheme \"%2\", which is not opened")
                                .arg(m_url, LogSafe::outsideText(scheme, 16));
    Log::debugLine(message);
    stop();
    emit errorOccurred(message);
}

quint64 VlcMediaPlayer::streamProgress() const
{
    libvlc_media_t *media = m_player ? libvlc_media_player_get_media(m_player) : nullptr;
    if (!media)
        return MediaPlayer::streamProgress();
    // The engine updates its statistics a few times a second while its
    // input runs, and not while the input waits for bytes. The bytes it
    // read count only what came through the address it opened: HLS
    // segments are fetched apart from it, and a short file is read at once
    // while it plays on. What was decoded moves on as long as the stream
    // brings something, and stands still in a stall as the bytes do (the
    // picture the engine redraws meanwhile is not decoded).
    libvlc_media_stats_t stats{};
    const bool known = libvlc_media_get_stats(media, &stats);
    libvlc_media_release(media);
    // The counts are ints that wrap: only their changes matter.
    return known ? quint64(quint32(stats.i_read_bytes)) + quint32(stats.i_decoded_video) + quint32(stats.i_decoded_audio)
                 : MediaPlayer::streamProgress();
}

quint64 VlcMediaPlayer::picturesDecoded() const
{
    libvlc_media_t *media = m_player ? libvlc_media_player_get_media(m_player) : nullptr;
    if (!media)
        return 0;
    // Per stream (each has its media), updated with the other statistics.
    // The engine counts each picture twice there: the block it decoded and
    // the picture it handed to the video output.
    libvlc_media_stats_t stats{};
    const bool known = libvlc_media_get_stats(media, &stats);
    libvlc_media_release(media);
    return known ? quint32(stats.i_decoded_video) / 2 : 0;
}

void VlcMediaPlayer::releasePreparedReads()
{
    if (m_prepared)
        m_prepared->cancel();
}

void VlcMediaPlayer::stop()
{
    if (!m_player)
        return;
    letGoOfSound();
    releasePreparedReads();
    libvlc_media_player_stop(m_player);
    m_frames->startGeneration(); // black until something plays again
}

void VlcMediaPlayer::letGoOfSound()
{
    // A stream that came from a cache holds sound far ahead of its time, and
    // ending it with its sound track waits for that to play out (a second or
    // more, on the user interface's thread). Without the track it ends at
    // once. A track that does not go within a short while ends with the rest.
    // Called while a prepared stream still delivers: a stream that reaches
    // its end first plays out its sound before it lets the track go.
    if (libvlc_audio_get_track(m_player) >= 0) {
        std::unique_lock lock(m_soundLock);
        m_soundTrackGone = false;
        lock.unlock();
        libvlc_audio_set_track(m_player, -1);
        lock.lock();
        m_soundGone.wait_for(lock, std::chrono::milliseconds(300), [this] { return m_soundTrackGone; });
    }
}

bool VlcMediaPlayer::hasTexture() const
{
    return m_frames->hasTexture();
}

void VlcMediaPlayer::setVolume(double volume)
{
    m_volume = std::clamp(volume, 0.0, 1.0);
    m_volumeSet = true;
    applyVolume();
    emit generalStateChanged();
}

void VlcMediaPlayer::applyVolume()
{
    if (m_player && m_volumeSet)
        libvlc_audio_set_volume(m_player, int(std::lround(m_volume * 100.0)));
}

void VlcMediaPlayer::applyDevice()
{
    if (m_player && m_deviceId)
        libvlc_audio_output_device_set(m_player, nullptr, m_deviceId->toUtf8().constData());
}

void VlcMediaPlayer::applyAudioSettings()
{
    applyDevice();
    applyVolume();
}

void VlcMediaPlayer::onVolumeReported()
{
    const int reported = libvlc_audio_get_volume(m_player);
    if (!m_volumeSet) {
        if (reported >= 0)
            m_volume = reported / 100.0;
    } else if (reported >= 0 && reported != int(std::lround(m_volume * 100.0))
               && m_corrections < MaxCorrectionsPerStream) {
        // A new audio output started with its own volume.
        ++m_corrections;
        applyVolume();
    }
    emit generalStateChanged();
}

void VlcMediaPlayer::onDeviceReported()
{
    if (!m_deviceId || m_corrections >= MaxCorrectionsPerStream)
        return;
    char *current = libvlc_audio_output_device_get(m_player);
    const bool differs = current && QString::fromUtf8(current) != *m_deviceId;
    libvlc_free(current);
    if (differs) {
        ++m_corrections;
        applyDevice();
    }
}

// The size is reported with the first picture of each stream (and after a
// format change): only then does the engine know the visible size, while
// its video output is set up with the decoder's buffer size. It is also
// remembered for the next stream with such buffers.
void VlcMediaPlayer::reportVideoSize()
{
    const VideoFrameSource::Frame latest = m_frames->latestFrame();
    if (latest.isNull())
        return; // a new stream without a picture yet
    const quint64 generation = latest.generation;
    if (m_sizeReportedFor == generation)
        return;
    unsigned width = 0, height = 0;
    const bool hasVideo = libvlc_video_get_size(m_player, 0, &width, &height) == 0;
    // A new stream's first picture can be shown before the engine has taken
    // in the stream's size (seen on a loaded machine): the next picture, a
    // frame later, tells it; the buffer's padded size would be wrong.
    if (hasVideo && (width == 0 || height == 0))
        return;
    m_sizeReportedFor = generation;
    if (!hasVideo) {
        const QSize frame = m_frames->frameSize();
        width = unsigned(frame.width());
        height = unsigned(frame.height());
    } else {
        m_video->sizes.learn(latest.picture->format.engineBuffer, QSize(int(width), int(height)));
    }
    emit videoDimensionsChanged(int(width), int(height));
}

QList<OutputDevice> VlcMediaPlayer::outputDevices()
{
    QList<OutputDevice> devices;
    if (!m_player)
        return devices;
    libvlc_audio_output_device_t *list = libvlc_audio_output_device_enum(m_player);
    for (auto *d = list; d; d = d->p_next)
        devices.append({QString::fromUtf8(d->psz_device), QString::fromUtf8(d->psz_description)});
    libvlc_audio_output_device_list_release(list);
    return devices;
}

void VlcMediaPlayer::setOutputDevice(const QString &id, const QString &name)
{
    Q_UNUSED(name) // the engine selects by id; the name is only for people
    m_deviceId = id;
    applyDevice();
}

void VlcMediaPlayer::setEqualizer(const EqualizerSettings &settings)
{
    if (!m_player)
        return;
    libvlc_equalizer_t *eq = libvlc_audio_equalizer_new_from_preset(settings.preset);
    if (!eq) {
        Log::debugLine(QStringLiteral("Equalizer preset %1 does not exist.").arg(settings.preset));
        return;
    }
    libvlc_audio_equalizer_set_preamp(eq, settings.preamp);
    const unsigned bands = libvlc_audio_equalizer_get_band_count();
    for (const auto &[frequency, amp] : settings.bandAmps) {
        bool found = false;
        for (unsigned i = 0; i < bands && !found; ++i) {
            if (std::fabs(libvlc_audio_equalizer_get_band_frequency(i) - frequency) < 0.01f) {
                libvlc_audio_equalizer_set_amp_at_index(eq, amp, i);
                found = true;
            }
        }
        if (!found)
            Log::debugLine(QStringLiteral("Equalizer has no band at %1 Hz.").arg(double(frequency)));
    }
    // The player keeps the equalizer for every stream opened later.
    if (libvlc_media_player_set_equalizer(m_player, eq) != 0)
        Log::debugLine(QStringLiteral("Equalizer could not be applied."));
    libvlc_audio_equalizer_release(eq);
}

#include "moc_vlc_media_player.cpp"
