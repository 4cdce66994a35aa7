#pragma once

// A tiny HTTP server on 127.0.0.1 that serves the files of one folder.
//
// Plain mode sends a file as it is. Live mode behaves like an IPTV head-end:
// it joins the looping file at the position the wall clock says and sends at
// the file's own byte rate, so a player sees a stream that never ends and
// starts mid-GOP. The demo head-end serves its live MPEG-TS channels with it.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

class LoopbackStreamServer {
public:
    enum class Mode { Plain, Live };

    // duration: play time of each served file in seconds (live mode rate).
    explicit LoopbackStreamServer(QString folder, Mode mode = Mode::Plain, double durationSeconds = 10.0)
        : m_folder(std::move(folder)), m_mode(mode), m_duration(durationSeconds)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                accept(socket);
        });
    }

    bool listen(quint16 port = 0) { return m_server.listen(QHostAddress::LocalHost, port); }
    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString &file) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(port()).arg(file);
    }
    int requestCount() const { return m_requests; }
    // The Content-Type of the answers; MPEG-TS unless told otherwise.
    void setContentType(const QByteArray &type) { m_contentType = type; }

    // Stops listening and drops every open connection at once, as a
    // head-end that goes away does; a later listen() on the same port
    // plays its return.
    void stopServing()
    {
        m_server.close();
        for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets))
            if (socket)
                socket->abort();
        m_sockets.clear();
    }

    // The open connections stay open and get no more bytes, as when the
    // path to a head-end dies silently; new requests are answered as before.
    void freezeConnections()
    {
        for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets))
            if (socket)
                for (QTimer *timer : socket->findChildren<QTimer *>())
                    timer->stop();
    }

    // Live mode sends every file at this rate instead of at its size over the
    // duration: constant bit rate files whose sizes differ a little (their
    // mux rate) keep in step with their clock references that way.
    void setLiveByteRate(double bytesPerSecond) { m_byteRate = bytesPerSecond; }
    // Called for every request with the requested name and whether it is served.
    void setRequestObserver(std::function<void(const QString &name, bool served)> observer)
    {
        m_observer = std::move(observer);
    }

private:
    void accept(QTcpSocket *socket)
    {
        // The head-end runs for hours: forget the connections that ended.
        m_sockets.removeIf([](const QPointer<QTcpSocket> &known) { return !known; });
        m_sockets.append(socket);
        auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            if (request->endsWith("\r\n\r\n"))
                return; // already answered
            request->append(socket->readAll());
            if (!request->contains("\r\n\r\n"))
                return;
            const QList<QByteArray> line = request->left(request->indexOf("\r\n")).split(' ');
            request->append("\r\n\r\n"); // mark as answered
            ++m_requests;
            // The query (an operator's token) names no file.
            const QString name = line.size() >= 2 ? QString::fromUtf8(line[1]).mid(1).section(u'?', 0, 0) : QString();
            answer(socket, name);
        });
    }

    void answer(QTcpSocket *socket, const QString &name)
    {
        QFile file(QDir(m_folder).filePath(name));
        const bool served = !name.contains(QLatin1String("..")) && file.open(QIODevice::ReadOnly);
        if (m_observer)
            m_observer(name, served);
        if (!served) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        auto data = std::make_shared<QByteArray>(file.readAll());
        if (m_mode == Mode::Plain) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + m_contentType + "\r\nConnection: close\r\nContent-Length: "
                          + QByteArray::number(data->size()) + "\r\n\r\n");
            socket->write(*data);
            socket->disconnectFromHost();
            return;
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + m_contentType + "\r\nConnection: close\r\n\r\n");
        const double bytesPerMs = m_byteRate > 0 ? m_byteRate / 1000.0 : data->size() / (m_duration * 1000.0);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Join where a live head-end would be now, on a transport packet boundary.
        auto pos = std::make_shared<qint64>(qint64(std::fmod(now * bytesPerMs, double(data->size()))) / 188 * 188);
        auto sentUntil = std::make_shared<qint64>(now - 300); // a small head start, as head-ends burst
        auto *timer = new QTimer(socket);
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, data, pos, sentUntil, bytesPerMs] {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            qint64 bytes = qint64((now - *sentUntil) * bytesPerMs) / 188 * 188;
            // At most about a second of the stream waits in the socket for a
            // slow client; the rest follows as it catches up. So a connection
            // that freezes stops within a second, as a dead path does,
            // instead of delivering a backlog of megabytes.
            const qint64 backlogCap = std::max<qint64>(64 * 1024, qint64(bytesPerMs * 1000));
            if (bytes <= 0 || socket->bytesToWrite() > backlogCap)
                return;
            *sentUntil += qint64(bytes / bytesPerMs);
            while (bytes > 0) {
                const qint64 chunk = std::min(bytes, qint64(data->size()) - *pos);
                socket->write(data->constData() + *pos, chunk);
                *pos = (*pos + chunk) % data->size();
                bytes -= chunk;
            }
        });
        timer->start();
    }

    QTcpServer m_server;
    QString m_folder;
    Mode m_mode;
    double m_duration;
    double m_byteRate = 0;
    std::function<void(const QString &, bool)> m_observer;
    int m_requests = 0;
    QByteArray m_contentType = "video/mp2t";
    QList<QPointer<QTcpSocket>> m_sockets;
};
