/*
 * Creates the player, then starts App::init, whose callback finishes the start-up with either a
 * failure or the store, the channels and the client's address. Only success leads on to
 * startGuideRefresh(), which hangs its objects on m_refreshOwner, where guideRefresh() looks for
 * them.
 */
#include "shell/app_objects.h"

#include "epg/epg_provider.h"
#include "epg/guide_refresh.h"
#include "globals/app.h"
#include "media/vlc_media_player.h"
#include "store/preference_store.h"


AppObjects::AppObjects(Options options)
{
    // Player id 0 with the engine's start-up arguments.
    m_player = options.makePlayer ? options.makePlayer() : new VlcMediaPlayer();

    App::GuideLoader loadGuide = EpgProvider::remoteLoader(options.endpoint, options.timings);
    const QString directory = options.storeDirectory.isEmpty() ? PreferenceStore::defaultDirectory()
                                                               : options.storeDirectory;
    QPointer<StartUp> startUp(&m_startUp);
    QPointer<QObject> refreshOwner(&m_refreshOwner);
    // The callback may run after this object is gone, so it holds guarded pointers instead of
    // `this`, and its own copy of the options.
    App::init(std::move(loadGuide), [startUp, refreshOwner, options](std::optional<QString> failure) {
        if (!startUp)
            return;
        if (failure) {
            startUp->finish({std::move(failure), nullptr, nullptr, std::nullopt});
            return;
        }
        // finish() signals synchronously, so listeners have seen the result before the refresh
        // starts; the owner is checked separately after it.
        startUp->finish({std::nullopt, &App::preferences(), &App::channels(), clientAddress()});
        if (refreshOwner)
            startGuideRefresh(*refreshOwner, options);
    }, directory);
}

void AppObjects::startGuideRefresh(QObject &owner, const Options &options)
{
    auto *provider = new EpgProvider(App::preferences(), options.endpoint, options.timings, &owner);
    auto *refresh = new GuideRefresh(
        App::channels(), [provider](std::function<void(LoadedGuide)> done) { provider->refreshRemote(std::move(done)); },
        options.refreshTimings, &QDateTime::currentDateTime, &owner);
    refresh->start();
}

GuideRefresh *AppObjects::guideRefresh() const
{
    return m_refreshOwner.findChild<GuideRefresh *>(QString(), Qt::FindDirectChildrenOnly);
}

AppObjects::~AppObjects()
{
    // A parent means that someone else deletes the player; the QPointer is null if that has
    // already happened.
    if (m_player && !m_player->parent())
        delete m_player;
}

QVariantMap AppObjects::initialProperties()
{
    return {{QStringLiteral("player"), QVariant::fromValue<QObject *>(m_player.data())},
            {QStringLiteral("startUp"), QVariant::fromValue<QObject *>(&m_startUp)}};
}
