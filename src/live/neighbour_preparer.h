#pragma once

#include "live/key_frame_cache.h"
#include "live/key_frame_reader.h"
#include "model/stream_address.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

// One channel kept connected in the background. Connecting starts when it
// is made, and ends when it is destroyed.
class PreparedChannel {
public:
    virtual ~PreparedChannel() = default;
    // The stream from its latest key frame on, then live; null while it
    // cannot be served (not connected yet, no key frame, not MPEG-TS).
    virtual std::shared_ptr<KeyFrameReader> openReader() = 0;
    // Its server refused it and is no longer asked.
    virtual bool refused() const { return false; }
};

class LiveSource;

// A live MPEG-TS channel over HTTP kept in its own key-frame cache.
class LivePreparedChannel final : public PreparedChannel {
public:
    explicit LivePreparedChannel(const StreamAddress &address);
    // Stopping waits for the connection's thread to end: that happens on a
    // pool thread, not the caller's (the user interface's). The application
    // object waits for the stops while it still delivers events, so destroy
    // prepared channels before it.
    ~LivePreparedChannel() override;
    std::shared_ptr<KeyFrameReader> openReader() override;
    bool refused() const override;
    const std::shared_ptr<KeyFrameCache> &cache() const { return m_cache; }

private:
    std::shared_ptr<KeyFrameCache> m_cache;
    std::shared_ptr<LiveSource> m_source;
};

// Keeps the channels around the playing one connected, so that a switch
// to one of them shows its picture at once instead of waiting for the
// stream's next key frame.
//
// It knows addresses only: the caller says which channel plays and which
// are its neighbours after every switch. Only addresses that a live source
// can serve are prepared (MPEG-TS over http/https, never HLS); the others
// are opened by their address as before.
class NeighbourPreparer {
public:
    using Factory = std::function<std::unique_ptr<PreparedChannel>(const StreamAddress &address)>;

    // `factory` makes the connection for an address; the default one makes
    // a LivePreparedChannel.
    explicit NeighbourPreparer(Factory factory = liveSourceFactory());
    ~NeighbourPreparer();
    NeighbourPreparer(const NeighbourPreparer &) = delete;
    NeighbourPreparer &operator=(const NeighbourPreparer &) = delete;

    static Factory liveSourceFactory();

    // A reader of the prepared channel at `address`, or null when it is not
    // prepared or cannot be served yet (then open the address). The latest
    // address served is the one the player reads from.
    std::shared_ptr<KeyFrameReader> openReader(const StreamAddress &address);

    // After a switch: keeps the playing channel's connection when the player
    // reads from it, and connects the neighbours; every other connection
    // ends (a playing channel opened by its address needs none).
    // A neighbour whose server refused it stays, unasked, until it is
    // played or no longer a neighbour. None plays: the playing channel's
    // address may not be opened.
    void retarget(const std::optional<StreamAddress> &playing, const QList<StreamAddress> &neighbours);
    // Lets the next retarget() ask the refusing servers again (the channel
    // list changed: its addresses may have been mended).
    void forgetRefusals();
    // Ends every connection.
    void clear();

    QStringList preparedAddresses() const;

private:
    Factory m_factory;
    std::map<QString, std::unique_ptr<PreparedChannel>> m_channels; // by address
    std::optional<StreamAddress> m_served; // the address of the latest reader handed out
};
