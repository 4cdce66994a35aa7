#pragma once

#include <QList>
#include <QSslError>
#include <QString>

class QNetworkReply;

// Why a network request failed, fit for a log line: the HTTP status with
// its reason phrase (cleaned: the server chose it), or the kind of failure.
// Qt's own error texts embed the whole address, password included, so they
// are never written. A failed TLS handshake names what was wrong with the
// certificate (the reply's sslErrors()).
namespace NetworkFailure {
QString describe(const QNetworkReply &reply, const QList<QSslError> &sslErrors = {});
} // namespace NetworkFailure
