#pragma once

#include "model/channel_list.h"
#include "model/loaded_guide.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class PreferenceStore;

// Raised when a set-once member is set twice or read before it was set.
class AppStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Process-wide state: the stored settings and the ordered channel list.
// Both are set once by init() and live until the process ends. Only the
// program entry reaches them here; it hands them to the screens, which
// take what they use as properties.
class App {
public:
    App() = delete;

    static PreferenceStore &preferences();
    static ChannelList &channels();
    static bool isInitialized();

    static void setPreferences(std::unique_ptr<PreferenceStore> store);
    static void setChannels(std::unique_ptr<ChannelList> channels);

    // Loads the guide's channels with the opened store (which holds the
    // saved channel order). Always completes, with an empty list when the
    // guide could not be had.
    using GuideLoader = std::function<void(PreferenceStore &store, std::function<void(LoadedGuide)> done)>;
    // The start-up routine. Opens the store in `storeDirectory`, then runs
    // `loadGuide` and keeps its channels and client address; `done`
    // receives nothing on success or the failure's text.
    using InitDone = std::function<void(std::optional<QString> failure)>;
    static void init(GuideLoader loadGuide, InitDone done, const QString &storeDirectory);
};

// The client's address as the guide server last reported it.
std::optional<QString> clientAddress();
void setClientAddress(std::optional<QString> address);
