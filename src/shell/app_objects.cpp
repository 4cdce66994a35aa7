/*
 * Builds the player first and then begins App::init, whose callback turns the outcome into the one
 * result of the start-up object. The root component receives pointers to both.
 */
#include "shell/app_objects.h"

#include "epg/epg_provider.h"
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
    // The callback can run after this object is gone; the guarded pointer is null by then and the
    // result is dropped.
    QPointer<StartUp> startUp(&m_startUp);
    App::init(std::move(loadGuide), [startUp](std::optional<QString> failure) {
        if (!startUp)
            return;
        if (failure)
            startUp->finish({std::move(failure), nullptr, nullptr, std::nullopt});
        else
            startUp->finish({std::nullopt, &App::preferences(), &App::channels(), clientAddress()});
    }, directory);
}

AppObjects::~AppObjects()
{
    // A parent means that another object owns the player now, and deleting it here as well would
    // free it twice.
    if (m_player && !m_player->parent())
        delete m_player;
}

QVariantMap AppObjects::initialProperties()
{
    return {{QStringLiteral("player"), QVariant::fromValue<QObject *>(m_player.data())},
            {QStringLiteral("startUp"), QVariant::fromValue<QObject *>(&m_startUp)}};
}
