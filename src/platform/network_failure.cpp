/*
 * Words the outcome of a network request for a log line. describe() first decides whether the HTTP
 * status or Qt's error code tells more, and kindOf() supplies the text for the second case. Texts
 * from the server or its certificate pass through LogSafe::outsideText(), which strips line breaks
 * and limits their length.
 */
#include "platform/network_failure.h"

#include "platform/log_safe.h"

#include <QMetaEnum>
#include <QNetworkReply>

namespace {
QString kindOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::NoError:
        return QStringLiteral("no error");
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("the server closed the connection");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("host not found");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("timed out");
    case QNetworkReply::OperationCanceledError: // what the transfer time-out gives
        return QStringLiteral("nothing received within the time-out");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("TLS handshake failed");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("too many redirects");
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("redirect to an address that is not encrypted");
    case QNetworkReply::ProtocolUnknownError:
        return QStringLiteral("unsupported protocol");
    default:
        // Falls back to the enumerator's name, not to errorString(), which can contain the
        // address.
        return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
    }
}
} // namespace

QString NetworkFailure::describe(const QNetworkReply &reply, const QList<QSslError> &sslErrors)
{
    // Qt's codes 201 to 299 and 401 to 499 stand for an HTTP status; the
    // others (the connection, TLS, redirects, the protocol) say more than a
    // status that came before them.
    const int error = reply.error();
    // Error 203 with status 404 is told as the status; a TLS failure or a redirect error is told
    // by its kind, even if a status had arrived. NoError counts too, so a completed reply gives
    // its status.
    const bool statusSaysIt = error == QNetworkReply::NoError || (error > 200 && error < 300) || (error > 400 && error < 500);
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && statusSaysIt) {
        const QString reason = LogSafe::outsideText(
            reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), 40);
        // The reason phrase may be missing; then no blank trails the number.
        return QStringLiteral("HTTP %1").arg(status.toInt()) + (reason.isEmpty() ? QString() : u' ' + reason);
    }
    QString kind = kindOf(reply.error());
    // Certificate problems are added only to a failed handshake, as in "TLS handshake failed:
    // first; second"; with other errors the list is ignored.
    if (reply.error() == QNetworkReply::SslHandshakeFailedError && !sslErrors.isEmpty()) {
        QStringList problems;
        for (const QSslError &error : sslErrors)
            problems << LogSafe::outsideText(error.errorString());
        kind += QStringLiteral(": ") + problems.join(QStringLiteral("; "));
    }
    return kind;
}
