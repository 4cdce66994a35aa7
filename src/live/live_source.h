#pragma once

#include "live/key_frame_cache.h"
#include "live/reconnect_backoff.h"
#include "model/stream_address.h"

#include <QString>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>

class LiveConnection;

// How a LiveSource waits: between attempts, and for bytes.
struct LiveSourceTiming {
    ReconnectBackoff::Delays reconnectDelays = ReconnectBackoff::defaultDelays();
    // Nothing received for this long counts as a broken connection.
    std::chrono::milliseconds stallTimeout{3000};
    // A connection that brings no key frame within this long, or no whole
    // packet for this long after it, is stalled as well: a server that
    // drips a byte now and then never trips the time-out above.
    std::chrono::milliseconds progressTimeout{10000};
    // Refusals in a row (HTTP 4xx, a redirect that is not followed), or
    // connections in a row whose packets bring no key frame, after which
    // the stream is not asked for again.
    int refusalLimit = 3;
};

// Keeps one live MPEG-TS channel flowing into a KeyFrameCache: an endless
// HTTP(S) GET on a thread of its own, opened again with back-off whenever
// the server closes it, fails or sends nothing for a while. A server that
// refuses it (forbidden, not found, gone) a few times in a row is given up.
// It logs the first failure and each change of its reason, not every
// attempt, and never the address's secrets.
//
// Only MPEG-TS over http and https is prepared. An HLS playlist or any
// other content type is left alone (the state says so), and the caller
// opens that channel by its address.
class LiveSource {
public:
    using Timing = LiveSourceTiming;

    enum class State {
        Idle,         // not started
        Connecting,   // request sent, nothing received yet
        Receiving,    // bytes flow into the cache
        Waiting,      // between two attempts
        Unsupported,  // not MPEG-TS, or no key frame ever: given up for good
        Refused,      // the server refused it refusalLimit times in a row: given up
        Stopped,
    };

    LiveSource(QUrl url, std::shared_ptr<KeyFrameCache> cache, Timing timing = {});
    ~LiveSource(); // stops
    LiveSource(const LiveSource &) = delete;
    LiveSource &operator=(const LiveSource &) = delete;

    // An address this source may prepare: http or https with a host, and
    // not an HLS playlist by its name.
    static bool canPrepare(const StreamAddress &address);

    void start();
    // Returns once the connection is closed and its thread has ended.
    void stop();

    // Any thread.
    State state() const { return m_status->state.load(); }
    // Connections begun, the first one included.
    int connections() const { return m_status->connections.load(); }
    const std::shared_ptr<KeyFrameCache> &cache() const { return m_cache; }
    QUrl url() const { return m_url; }

    struct Status {
        std::atomic<State> state{State::Idle};
        std::atomic<int> connections{0};
    };

private:
    const QUrl m_url;
    const std::shared_ptr<KeyFrameCache> m_cache;
    const Timing m_timing;
    const std::shared_ptr<Status> m_status = std::make_shared<Status>();
    QThread m_thread;
    LiveConnection *m_connection = nullptr; // lives on m_thread
};
