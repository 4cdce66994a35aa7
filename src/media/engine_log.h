#pragma once

#include "platform/log_safe.h"

#include <QString>

#include <cstdarg>
#include <functional>
#include <mutex>

struct libvlc_instance_t;

// The media engine's own messages, in the program's logging instead of on
// the terminal: category "vistaro.engine", the engine's errors at info
// level and the rest at debug level, both off unless asked for
// (QT_LOGGING_RULES="vistaro.engine.info=true"), so a normal run stays quiet.
// The engine writes whole addresses, the path with its user and password,
// and the request with its Authorization header; what reaches the log has
// the secrets of every address handed to the engine taken out.
//
// The messages also tell what the engine reports no other way: the HTTP
// status with which a server refused the stream, and a redirect that must
// not be followed: to another kind of address (the engine follows an http
// redirect to a local file or device as readily) or from https to http.
//
// Messages come on the engine's threads.
class EngineLog {
public:
    // Called on the engine's thread, with the redirect's scheme.
    using RedirectSeen = std::function<void(const QString &scheme)>;

    explicit EngineLog(RedirectSeen forbiddenRedirect);

    // Routes the instance's messages here until the instance is released.
    void attach(libvlc_instance_t *instance);

    // The engine is about to open this address: its secrets are taken out
    // of the messages from now on, and what is known of the previous
    // stream's server is forgotten.
    void opening(const QString &address);

    // Why the server of the current stream refused it ("HTTP 403"), empty
    // when it did not.
    QString refusal() const;

    // One message, as the engine's callback delivers it; public for tests.
    void handle(int level, const char *module, const char *format, va_list arguments);

private:
    void noteRefusal(const QString &text);

    const RedirectSeen m_forbiddenRedirect;
    SecretScrubber m_secrets;
    mutable std::mutex m_mutex;
    QString m_refusal;
    bool m_openedEncrypted = false;
};
