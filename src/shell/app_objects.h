#pragma once

#include "epg/guide_download.h"
#include "epg/guide_refresh_schedule.h"
#include "media/media_player.h"
#include "shell/start_up.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

class GuideRefresh;

// The program's app-wide objects, built in one place: the one media player
// and the start-up operation (App::init with the guide loader), handed to
// the root component as its initial properties. Begun at once, ahead of the
// window, so that the engine comes up and the guide downloads while the
// window and its QML load. Once the start-up is done, the guide is
// downloaded again in the background while the program runs (GuideRefresh).
class AppObjects {
public:
    struct Options {
        GuideEndpoint endpoint = GuideEndpoint::fromBuildConfig();
        GuideTimings timings;
        GuideRefreshTimings refreshTimings = GuideRefreshTimings::fromBuildConfig();
        QString storeDirectory;                 // the user's application-data directory when empty
        std::function<MediaPlayer *()> makePlayer; // the libVLC player when empty
    };

    // Creates the player, then starts App::init: the engine is up before
    // the guide download starts. Once per process (App's members are set once).
    explicit AppObjects(Options options);
    // Deletes the player unless the root component took it over.
    ~AppObjects();

    AppObjects(const AppObjects &) = delete;
    AppObjects &operator=(const AppObjects &) = delete;

    MediaPlayer *player() const { return m_player; }
    StartUp *startUp() { return &m_startUp; }
    // The guide's refresh once the start-up is done; null before and when it failed.
    GuideRefresh *guideRefresh() const;

    // The root component's required properties: "player" and "startUp".
    QVariantMap initialProperties();

private:
    static void startGuideRefresh(QObject &owner, const Options &options);

    QPointer<MediaPlayer> m_player;
    StartUp m_startUp;
    // Owns the refresh and its guide provider: what they started delivers
    // nothing once it is gone.
    QObject m_refreshOwner;
};
