#pragma once

#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <memory>
#include <vector>

// A guide server on 127.0.0.1 that answers each connection with the next
// scripted response (the last one repeats). A silent response accepts the
// connection and never says anything, not even the TLS handshake.
class TestGuideServer : public QTcpServer {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        bool silent = false;
    };

    TestGuideServer(const QString &certificateFile, const QString &keyFile)
    {
        QFile certificate(certificateFile);
        QFile key(keyFile);
        if (certificate.open(QIODevice::ReadOnly))
            m_certificate = QSslCertificate(&certificate, QSsl::Pem);
        if (key.open(QIODevice::ReadOnly))
            m_key = QSslKey(&key, QSsl::Ec, QSsl::Pem);
        listen(QHostAddress::LocalHost);
    }

    void script(QList<Response> responses) { m_responses = std::move(responses); }
    QUrl url() const { return QUrl(QStringLiteral("https://localhost:%1/iptv/epg").arg(serverPort())); }
    int connections() const { return m_connections; }
    int requests() const { return m_requests; }
    bool ready() const { return isListening() && !m_certificate.isNull() && !m_key.isNull(); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        const Response response = m_responses.isEmpty() ? Response{} : m_responses.at(std::min<qsizetype>(m_connections, m_responses.size() - 1));
        ++m_connections;
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        if (response.silent)
            return;
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, request, response] {
            *request += socket->readAll();
            if (!request->contains("\r\n\r\n"))
                return;
            ++m_requests;
            QByteArray answer = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
            for (const auto &[name, value] : response.headers)
                answer += name + ": " + value + "\r\n";
            answer += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
            socket->write(answer + response.body);
            socket->disconnectFromHost();
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
    QList<Response> m_responses;
    int m_connections = 0;
    int m_requests = 0;
};
