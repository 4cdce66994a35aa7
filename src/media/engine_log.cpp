/*
 * Receives libvlc's log messages, writes them to the program's log with secrets removed, and keeps
 * the reason when a stream is refused. attach() registers the object with an instance; each
 * message then reaches handle(), which formats it only if it is an error, a redirect or wanted by
 * the log. Call opening() before the engine opens an address, because it clears the last refusal
 * and records whether that address is https. m_mutex guards both values, which the engine's
 * threads and callers share.
 */
#include "media/engine_log.h"

#include "live/http_refusal.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>

#include <vlc/vlc.h>

#include <cstdio>
#include <cstring>

namespace {
Q_LOGGING_CATEGORY(engineMessages, "vistaro.engine", QtWarningMsg)

// The core's line when an access hands over to the address a server
// redirected to, written before that address is opened.
constexpr char RedirectFormat[] = "redirecting to";

// data is the pointer attach() registered, so the EngineLog must stay alive and in place while the
// instance can still log.
void onEngineMessage(void *data, int level, const libvlc_log_t *context, const char *format, va_list arguments)
{
    const char *module = nullptr, *file = nullptr;
    unsigned line = 0;
    libvlc_log_get_context(context, &module, &file, &line);
    static_cast<EngineLog *>(data)->handle(level, module, format, arguments);
}

// Uses up the va_list, so it can run only once per message; handle() shares the one result.
QString formatted(const char *format, va_list arguments)
{
    char text[2048];
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    // vsnprintf returns the length the whole text needed, not what it wrote: a 3000-byte message
    // gives 3000 and is cut to 2047 here.
    return length < 0 ? QString() : QString::fromUtf8(text, std::min<int>(length, int(sizeof text) - 1));
}
} // namespace

EngineLog::EngineLog(RedirectSeen forbiddenRedirect) : m_forbiddenRedirect(std::move(forbiddenRedirect)) {}

void EngineLog::attach(libvlc_instance_t *instance)
{
    libvlc_log_set(instance, onEngineMessage, this);
}

void EngineLog::opening(const QString &address)
{
    const QUrl url(address);
    m_secrets.learn(url);
    std::lock_guard lock(m_mutex);
    m_refusal.clear();
    m_openedEncrypted = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

QString EngineLog::refusal() const
{
    std::lock_guard lock(m_mutex);
    return m_refusal;
}

void EngineLog::handle(int level, const char *module, const char *format, va_list arguments)
{
    const bool error = level >= LIBVLC_ERROR;
    const bool redirect = level == LIBVLC_DEBUG && std::strncmp(format, RedirectFormat, sizeof RedirectFormat - 1) == 0;
    const bool shown = error ? engineMessages().isInfoEnabled() : engineMessages().isDebugEnabled();
    // Errors and redirects go on even with logging off, since refusal() and the callback depend on
    // them.
    if (!error && !redirect && !shown)
        return; // most messages: not even formatted
    const QString text = formatted(format, arguments);
    if (error)
        noteRefusal(text);
    if (redirect) {
        const QString target = text.mid(text.indexOf(u':') + 1).trimmed();
        const QString scheme = QUrl(target).scheme().toLower();
        bool allowed = false;
        {
            std::lock_guard lock(m_mutex);
            // http may lead to http or https, https only to https; an empty or other scheme is
            // refused.
            allowed = scheme == QLatin1String("https") || (scheme == QLatin1String("http") && !m_openedEncrypted);
            if (!allowed)
                m_refusal = QStringLiteral("redirect to an address of scheme \"%1\"").arg(LogSafe::outsideText(scheme, 16));
        }
        // Called after the lock is released, so that the callback may call refusal() without
        // deadlocking.
        if (!allowed && m_forbiddenRedirect)
            m_forbiddenRedirect(scheme);
    }
    if (!shown)
        return;
    const QString line = QString::fromUtf8(module ? module : "engine") + QStringLiteral(": ") + m_secrets.scrub(text);
    if (error)
        qCInfo(engineMessages).noquote() << line;
    else
        qCDebug(engineMessages).noquote() << line;
}

// How the engine's two HTTP accesses say that the server answered with an
// error status: "HTTP 403 error" and "error: HTTP/1.1 403 Forbidden".
void EngineLog::noteRefusal(const QString &text)
{
    static const QRegularExpression status(QStringLiteral(R"(^(?:HTTP (\d{3}) error|error: HTTP/\d\.\d (\d{3})))"));
    const QRegularExpressionMatch match = status.match(text);
    if (!match.hasMatch())
        return;
    // Only one group can match: "error: HTTP/1.1 403 Forbidden" leaves the first empty and puts
    // 403 in the second.
    const int code = (match.captured(1).isEmpty() ? match.captured(2) : match.captured(1)).toInt();
    if (!isRefusalStatus(code))
        return;
    std::lock_guard lock(m_mutex);
    m_refusal = QStringLiteral("HTTP %1").arg(code);
}
