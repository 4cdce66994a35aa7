// The demo head-end's live MPEG-TS channels over HTTP: every file of a folder
// as an endless stream that each client joins where the wall clock says,
// at the files' constant mux rate.
// Usage: vistaro_live_server <folder> <port> <bytes per second>

#include "loopback_stream_server.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool portOk = false;
    bool rateOk = false;
    const quint16 port = args.size() == 4 ? args[2].toUShort(&portOk) : 0;
    const double bytesPerSecond = args.size() == 4 ? args[3].toDouble(&rateOk) : 0;
    if (!portOk || port == 0 || !rateOk || bytesPerSecond <= 0 || !QFileInfo(args.value(1)).isDir()) {
        std::fprintf(stderr, "usage: vistaro_live_server <folder> <port> <bytes per second>\n");
        return 2;
    }

    LoopbackStreamServer server(args[1], LoopbackStreamServer::Mode::Live);
    server.setLiveByteRate(bytesPerSecond);
    server.setRequestObserver([](const QString &name, bool served) {
        std::printf("%s GET /%s %d\n", qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)),
                    qPrintable(name), served ? 200 : 404);
        std::fflush(stdout);
    });
    if (!server.listen(port)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    std::printf("serving %s on http://127.0.0.1:%u/ at %.0f bytes/s\n", qPrintable(args[1]), unsigned(port),
                bytesPerSecond);
    std::fflush(stdout);
    return app.exec();
}
