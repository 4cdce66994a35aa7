#pragma once

// A server on 127.0.0.1 that answers every request in one of the ways a
// broken or hostile server does, over plain TCP or TLS: refusals, redirects
// where a client must not follow, garbage, a drip, a huge header, an
// endless chunk-size line.

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <memory>

class HostileHttpServer : public QTcpServer {
public:
    enum class Answer {
        Status,           // the status with an empty body, then close
        Redirect,         // 302 to `location`, then close
        RandomBytes,      // 64 KiB of noise instead of HTTP, then close
        CloseAtOnce,      // the connection is closed as soon as it is made
        Silent,           // accepts, reads, says nothing
        Drip,             // a 200 with MPEG-TS type, then one byte every dripInterval
        HugeHeaderLine,   // a 200 with a header line of 1 MiB, then close
        EndlessChunkSize, // a chunked 200 whose first chunk-size line never ends
    };
    struct Script {
        Answer answer = Answer::Status;
        int status = 404;
        QByteArray location; // Redirect: absolute, or a path on this server
    };

    explicit HostileHttpServer(Script script) : m_script(std::move(script)) { listen(QHostAddress::LocalHost); }

    // Answers over TLS with this certificate and key (PEM files).
    bool useTls(const QString &certificateFile, const QString &keyFile)
    {
        QFile certificate(certificateFile);
        QFile key(keyFile);
        if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
            return false;
        m_certificate = QSslCertificate(&certificate, QSsl::Pem);
        m_key = QSslKey(&key, QSsl::Ec, QSsl::Pem);
        m_tls = !m_certificate.isNull() && !m_key.isNull();
        return m_tls;
    }

    std::chrono::milliseconds dripInterval{200};

    // The address of `path` on this server.
    QString url(const QString &path = QStringLiteral("/live/42.ts")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(m_tls ? "https" : "http").arg(serverPort()).arg(path);
    }
    int connections() const { return m_connections; }
    int requests() const { return m_requests; }
    qint64 bytesSent() const { return m_bytesSent; }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        ++m_connections;
        QTcpSocket *socket = m_tls ? new QSslSocket(this) : new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (m_script.answer == Answer::CloseAtOnce) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        if (m_script.answer == Answer::RandomBytes) { // before any handshake, too
            send(socket, noise(64 * 1024));
            socket->disconnectFromHost();
            return;
        }
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            const bool answered = request->contains("\r\n\r\n");
            *request += socket->readAll();
            if (answered || !request->contains("\r\n\r\n"))
                return;
            ++m_requests;
            answer(socket);
        });
        if (m_tls) {
            auto *tls = static_cast<QSslSocket *>(socket);
            tls->setLocalCertificate(m_certificate);
            tls->setPrivateKey(m_key);
            tls->startServerEncryption();
        }
    }

private:
    void answer(QTcpSocket *socket)
    {
        switch (m_script.answer) {
        case Answer::Status:
            send(socket, "HTTP/1.1 " + QByteArray::number(m_script.status)
                             + " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            break;
        case Answer::Redirect:
            send(socket, "HTTP/1.1 302 Found\r\nLocation: " + m_script.location
                             + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            break;
        case Answer::Drip: {
            send(socket, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nConnection: close\r\n\r\n");
            auto *drip = new QTimer(socket);
            connect(drip, &QTimer::timeout, socket, [this, socket] { send(socket, "G"); });
            drip->start(dripInterval);
            break;
        }
        case Answer::HugeHeaderLine:
            send(socket, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nX-Padding: " + QByteArray(1 << 20, 'a')
                             + "\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            break;
        case Answer::EndlessChunkSize: {
            send(socket, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nTransfer-Encoding: chunked\r\n\r\n");
            // Refilled as the client reads: as fast as it takes it, for as long as it does.
            const auto refill = [this, socket] {
                while (unsent(socket) < 256 * 1024)
                    send(socket, QByteArray(64 * 1024, '1'));
            };
            connect(socket, &QTcpSocket::bytesWritten, socket, refill);
            refill();
            break;
        }
        case Answer::Silent:
        case Answer::RandomBytes:
        case Answer::CloseAtOnce:
            break;
        }
    }

    qint64 unsent(QTcpSocket *socket) const
    {
        return socket->bytesToWrite() + (m_tls ? static_cast<QSslSocket *>(socket)->encryptedBytesToWrite() : 0);
    }

    void send(QTcpSocket *socket, const QByteArray &bytes)
    {
        socket->write(bytes);
        m_bytesSent += bytes.size();
    }

    static QByteArray noise(qsizetype size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator generator(7);
        for (char &c : bytes)
            c = char(generator.generate());
        return bytes;
    }

    const Script m_script;
    bool m_tls = false;
    QSslCertificate m_certificate;
    QSslKey m_key;
    int m_connections = 0;
    int m_requests = 0;
    qint64 m_bytesSent = 0;
};
