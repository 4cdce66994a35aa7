#pragma once

#include "epg/guide_download.h"
#include "epg/guide_text.h"
#include "model/channel.h"

#include <QObject>

#include <chrono>
#include <functional>

// The programme guide: downloads it, turns it into the ordered channel list
// and keeps the stored channel order in step with it.
class EpgProvider : public QObject {
    Q_OBJECT
public:
    using ChannelsDone = std::function<void(Channels)>;

    explicit EpgProvider(GuideEndpoint endpoint = GuideEndpoint::fromBuildConfig(), GuideTimings timings = {},
                         QObject *parent = nullptr);

    // Up to three downloads, then load(). Always completes, with an empty
    // list when the guide could not be had.
    void loadRemote(ChannelsDone done);
    // One download; empty text when it failed.
    void download(GuideDownload::Done done);

    // The channels of the guide text in the user's saved order; repairs and
    // stores that order. Throws on a guide that cannot be used. Needs
    // App::preferences().
    Channels load(const QString &text);
    Channels load(GuideText text);

    // Makes `order` name every channel of `sortedChannels` exactly as often
    // as it occurs there: listings beyond that are dropped, missing ones
    // appended in sorted order. Returns whether `order` changed.
    static bool validateAndRepair(QList<qint64> &order, const Channels &sortedChannels);

    // Fifteen demo channels with ten hour-long programmes each, the first
    // of which started half an hour ago.
    static Channels loadTestData();

private:
    void tryDownload(int triesLeft, ChannelsDone done);
    void loadInBackground(GuideText text, ChannelsDone done);
    Channels applySavedOrder(Channels sortedChannels);

    GuideEndpoint m_endpoint;
    GuideTimings m_timings;
};
