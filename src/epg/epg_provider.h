#pragma once

#include "epg/guide_download.h"
#include "epg/guide_text.h"
#include "model/channel.h"
#include "model/loaded_guide.h"
#include "store/user_settings.h"

#include <QObject>

#include <functional>
#include <optional>

class PreferenceStore;

// The programme guide: downloads it, turns it into the ordered channel list
// and keeps the stored channel order in `store` in step with it.
class EpgProvider : public QObject {
    Q_OBJECT
public:
    using GuideDone = std::function<void(LoadedGuide)>;

    explicit EpgProvider(PreferenceStore &store, GuideEndpoint endpoint = GuideEndpoint::fromBuildConfig(),
                         GuideTimings timings = {}, QObject *parent = nullptr);

    // Up to three downloads, then load(). Always completes, with an empty
    // list when the guide could not be had, and with the client address as
    // the last download read to its end reported it (absent when none was).
    // Nothing completes once this provider is destroyed.
    void loadRemote(GuideDone done);
    // Like loadRemote(), for a guide downloaded again while the program
    // runs: a guide without channels leaves the stored order as it is, so
    // that a refresh that brings nothing changes nothing.
    void refreshRemote(GuideDone done);
    // One download; empty text when it failed.
    void download(GuideDownload::Done done);

    // The channels of the guide text in the user's saved order; repairs and
    // stores that order and the favourites. Throws on a guide that cannot be
    // used.
    Channels load(const QString &text);
    Channels load(GuideText text);

    // Makes `order` name every channel of `sortedChannels` exactly as often
    // as it occurs there: listings beyond that are dropped, missing ones
    // appended in sorted order. Returns whether `order` changed.
    static bool validateAndRepair(QList<qint64> &order, const Channels &sortedChannels);

    // The favourites that some channel of `channels` has, each once, in
    // their order.
    static QList<qint64> keptFavourites(const QList<qint64> &favourites, const Channels &channels);

    // What the start-up runs to load the guide with the opened store (the start-up
    // takes it): a provider for that store runs loadRemote() and is kept until
    // it completes, then deleted. One still loading goes with the application.
    using Loader = std::function<void(PreferenceStore &store, GuideDone done)>;
    static Loader remoteLoader(GuideEndpoint endpoint = GuideEndpoint::fromBuildConfig(), GuideTimings timings = {});

    // Fifteen demo channels with ten hour-long programmes each, the first
    // of which started half an hour ago.
    static Channels loadTestData();

private:
    // A refresh (the guide loaded again while a channel plays): a guide
    // without channels leaves the stored order as it is, and the guide's
    // text is freed on a worker, off the thread that draws the picture.
    enum class LoadKind { Start, Refresh };

    void tryDownload(int triesLeft, std::optional<QString> clientAddress, LoadKind kind, GuideDone done);
    void loadInBackground(GuideText text, std::optional<QString> clientAddress, LoadKind kind, GuideDone done);
    Channels applySavedOrder(Channels sortedChannels);
    // Stores the kept favourites when they differ from the stored ones.
    void repairFavourites(const Channels &channels);

    UserSettings m_settings;
    GuideEndpoint m_endpoint;
    GuideTimings m_timings;
};
