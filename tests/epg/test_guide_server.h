/*
 * Plays a scripted HTTPS server on the loopback interface for the download tests. A new connection
 * picks its response, is encrypted with the given certificate, collects the request up to the
 * blank line and is then answered in the way the response's delivery names. It all runs on the
 * event loop of the server's thread, so a test must keep that loop turning while it waits. The
 * counters add up over all connections and let a test see how often the client came and how much
 * body it was sent.
 */
#pragma once

#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <sys/socket.h>

#include <memory>
#include <vector>

// A guide server on 127.0.0.1 that answers each connection with the next
// scripted response (the last one repeats), sent whole or in one of the
// ways a faulty server sends it.
class TestGuideServer : public QTcpServer {
public:
    enum class Delivery {
        Whole,
        Silent,        // accepts the connection, says nothing, not even the TLS handshake
        Drip,          // the body one byte every dripInterval
        Endless,       // no length, zeros until the client hangs up (at most endlessCap)
        ResetMidBody,  // half the body, then a TCP reset
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        Delivery delivery = Delivery::Whole;
        qint64 announcedLength = -1; // Content-Length to send; -1: the body's size
    };
    static constexpr int dripInterval = 100;
    // 64 MiB, or 67108864 bytes.
    static constexpr qint64 endlessCap = qint64(64) << 20;

    // Files that cannot be read and a failed listen are not reported here; check ready() before
    // use. The key is read as an elliptic curve key, the kind TestCertificates makes. No port is
    // given, so the system picks a free one and url() asks for it.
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
    qint64 bodyBytesSent() const { return m_bodyBytesSent; }
    bool ready() const { return isListening() && !m_certificate.isNull() && !m_key.isNull(); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Chosen by the connections counted before this one. With two responses, connections 1, 2
        // and 3 get entries 0, 1 and 1. Without a script the answer is a 200 with an empty body.
        const Response response = m_responses.isEmpty() ? Response{} : m_responses.at(std::min<qsizetype>(m_connections, m_responses.size() - 1));
        ++m_connections;
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        // Leaves before the handshake starts. The socket stays open as a child of the server, so
        // the client sees a connection on which nothing comes.
        if (response.delivery == Delivery::Silent)
            return;
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, request, response] {
            // Looked up before the new bytes are added, so the answer goes out once: in the read
            // that completes the request head, not in later ones. The head may arrive in several
            // pieces, hence the buffer shared between calls.
            const bool complete = request->contains("\r\n\r\n");
            *request += socket->readAll();
            if (complete || !request->contains("\r\n\r\n"))
                return;
            ++m_requests;
            answer(socket, response);
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    void answer(QSslSocket *socket, const Response &response)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        // Without a Content-Length the client can learn the size only by reading on. An announced
        // length is sent as it stands, even when it has nothing to do with the body.
        if (response.delivery != Delivery::Endless || response.announcedLength >= 0) {
            const qint64 length = response.announcedLength >= 0 ? response.announcedLength : response.body.size();
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        }
        socket->write(head + "Connection: close\r\n\r\n");

        switch (response.delivery) {
        case Delivery::Whole:
        case Delivery::Silent:
            sendBody(socket, response.body);
            // Closes only after the pending bytes are written, so the body still arrives in full.
            socket->disconnectFromHost();
            break;
        case Delivery::Drip: {
            // A child of the socket, so the dripping ends when the client hangs up and the socket
            // is deleted.
            auto *drip = new QTimer(socket);
            connect(drip, &QTimer::timeout, socket, [this, socket, drip, body = response.body, next = qsizetype(0)]() mutable {
                sendBody(socket, body.sliced(next++, 1));
                if (next == body.size()) {
                    drip->stop();
                    socket->disconnectFromHost();
                }
            });
            drip->start(dripInterval);
            break;
        }
        case Delivery::Endless: {
            // Refilled as the client takes it, so it goes as fast as the client reads.
            const QByteArray chunk(64 * 1024, '\0');
            const auto refill = [this, socket, chunk] {
                // Keeps up to about 256 KiB queued, four chunks, so memory stays small however
                // much is sent. The cap is checked against the counter of the whole server, so
                // several endless responses share it.
                while (socket->encryptedBytesToWrite() + socket->bytesToWrite() < 4 * chunk.size()
                       && m_bodyBytesSent < endlessCap)
                    sendBody(socket, chunk);
            };
            connect(socket, &QSslSocket::encryptedBytesWritten, socket, refill);
            refill();
            break;
        }
        case Delivery::ResetMidBody: {
            // The header has already announced the full size, so the client can tell that the body
            // was cut short.
            sendBody(socket, response.body.first(response.body.size() / 2));
            // Once the half body is handed to the system, close with a zero
            // linger time: that sends RST instead of FIN.
            const auto reset = [socket] {
                // Bytes wait in two places, before and after encryption. Resetting while either
                // holds some would throw them away, and the client would miss part of the half
                // body.
                if (socket->encryptedBytesToWrite() + socket->bytesToWrite() > 0)
                    return;
                // Switches lingering on with a time of 0 seconds. It must be set before abort(),
                // while the descriptor is still open.
                const linger immediately{1, 0};
                ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
                socket->abort();
            };
            connect(socket, &QSslSocket::encryptedBytesWritten, socket, reset);
            break;
        }
        }
    }

    // Counts bytes as they are queued, which can be more than the client has read.
    void sendBody(QSslSocket *socket, const QByteArray &bytes)
    {
        socket->write(bytes);
        m_bodyBytesSent += bytes.size();
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
    QList<Response> m_responses;
    int m_connections = 0;
    int m_requests = 0;
    qint64 m_bodyBytesSent = 0;
};
