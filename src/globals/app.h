#pragma once

#include "model/channel_list.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class PreferenceStore;
class EpgProvider;

// Raised when a set-once member is set twice or read before it was set.
class AppStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Process-wide state: the stored settings and the ordered channel list.
// Both are set once by init() and live until the process ends.
class App {
public:
    App() = delete;

    static PreferenceStore &preferences();
    static ChannelList &channels();
    static bool isInitialized();
    // Waits until every stored change has reached the disk (at the end of
    // the program); does nothing before the store is open.
    static void flushPreferences();

    static void setPreferences(std::unique_ptr<PreferenceStore> store);
    static void setChannels(std::unique_ptr<ChannelList> channels);

    // The start-up routine. Opens the store, then loads the guide; `done`
    // receives nothing on success or the failure's text. `provider` may be
    // given by tests to reach a test guide server.
    using InitDone = std::function<void(std::optional<QString> failure)>;
    static void init(InitDone done, std::shared_ptr<EpgProvider> provider = {});

    // Tests only: forget both members so the next test starts afresh.
    static void resetForTests();
};

// The client's address as the guide server last reported it.
std::optional<QString> clientAddress();
void setClientAddress(std::optional<QString> address);
