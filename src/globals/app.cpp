/*
 * Owns the process-wide settings store, channel list and client address in file-local variables
 * and fills them at start-up. init() opens the store, passes it to the guide loader and publishes
 * the list only once the loader calls back; until then isInitialized() is false and channels()
 * throws. The client address follows no set-once rule: it may be replaced, and is empty until set.
 */
#include "globals/app.h"

#include "platform/start_timeline.h"
#include "store/preference_store.h"

namespace {
std::unique_ptr<PreferenceStore> g_preferences;
std::unique_ptr<ChannelList> g_channels;
std::optional<QString> g_clientAddress;
} // namespace

PreferenceStore &App::preferences()
{
    if (!g_preferences)
        throw AppStateError("App::preferences read before App::init set it");
    return *g_preferences;
}

ChannelList &App::channels()
{
    if (!g_channels)
        throw AppStateError("App::channels read before App::init set it");
    return *g_channels;
}

bool App::isInitialized()
{
    return g_preferences && g_channels;
}

void App::setPreferences(std::unique_ptr<PreferenceStore> store)
{
    if (g_preferences)
        throw AppStateError("App::preferences is already set");
    g_preferences = std::move(store);
}

void App::setChannels(std::unique_ptr<ChannelList> channels)
{
    if (g_channels)
        throw AppStateError("App::channels is already set");
    g_channels = std::move(channels);
}

void App::init(GuideLoader loadGuide, InitDone done, const QString &storeDirectory)
{
    auto opened = PreferenceStore::open(storeDirectory);
    // On failure nothing has been set and the loader does not run.
    if (!opened.store) {
        done(opened.error);
        return;
    }
    // Must precede the loader, which gets the store through preferences(); a second init() throws
    // here.
    setPreferences(std::move(opened.store));

    loadGuide(preferences(), [done = std::move(done)](LoadedGuide guide) {
        setClientAddress(std::move(guide.clientAddress));
        auto list = std::make_unique<ChannelList>();
        // Filled before setChannels(), so channels() never returns a half-built list.
        list->replaceAll(std::move(guide.channels));
        StartTimeline::mark("model reset");
        setChannels(std::move(list));
        done(std::nullopt);
        StartTimeline::mark("start-up finished");
    });
}

std::optional<QString> clientAddress()
{
    return g_clientAddress;
}

void setClientAddress(std::optional<QString> address)
{
    g_clientAddress = std::move(address);
}
