#pragma once

// A private PulseAudio daemon with two null sinks ("vistaro_a", "vistaro_b")
// for tests that check where and how loud the player plays. The daemon
// listens only on a unix socket in a temporary folder; PULSE_SERVER points
// this process (and its children) at it.
//
// Running as root: pulseaudio warns but works in user mode when HOME points
// at a writable folder, with --system=false, no default script (-n) and no
// pid file. See pulse.sh for the same from the shell.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

class PulseFixture {
public:
    struct SinkInput {
        int index = -1;
        QString sink;      // sink name
        int volumePercent = -1;
        qint64 processId = -1;
    };

    ~PulseFixture() { stop(); }

    bool start()
    {
        if (!m_dir.isValid())
            return false;
        const QString socket = m_dir.filePath(QStringLiteral("native"));
        QFile config(m_dir.filePath(QStringLiteral("daemon.pa")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("load-module module-null-sink sink_name=vistaro_a sink_properties=device.description=Vistaro_A\n"
                     "load-module module-null-sink sink_name=vistaro_b sink_properties=device.description=Vistaro_B\n"
                     "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket.toUtf8() + "\n");
        config.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.remove(QStringLiteral("PULSE_SERVER"));
        m_daemon.setProcessEnvironment(env);
        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        m_daemon.setStandardOutputFile(m_dir.filePath(QStringLiteral("daemon.log")));
        // The daemon ends with this process even when no destructor runs (a
        // crash, CTest's time-out): the kernel sends it SIGTERM when the
        // thread that starts it here ends.
        const pid_t parent = ::getpid();
        m_daemon.setChildProcessModifier([parent] {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) // ended before the line above
                ::_exit(1);
        });
        m_daemon.start(QStringLiteral("pulseaudio"),
                       {"--daemonize=no", "--exit-idle-time=-1", "--system=false", "--use-pid-file=false",
                        "--disable-shm=yes", "-n", "-F", config.fileName()});
        if (!m_daemon.waitForStarted(5000))
            return false;
        qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (m_daemon.state() != QProcess::Running)
                return false;
            if (pactl({"info"}).has_value())
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    void stop()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(1000);
    }

    qint64 daemonProcessId() const { return m_daemon.processId(); }
    QString directory() const { return m_dir.path(); }

    QString log() const
    {
        QFile f(m_dir.filePath(QStringLiteral("daemon.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    static std::optional<QString> pactl(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral("pactl"), args);
        if (!p.waitForFinished(5000) || p.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // The sink inputs of one process (all when pid < 0).
    static QList<SinkInput> sinkInputs(qint64 pid = -1)
    {
        QList<SinkInput> result;
        const auto sinks = pactl({"list", "short", "sinks"});
        const auto inputs = pactl({"list", "sink-inputs"});
        if (!sinks || !inputs)
            return result;
        QHash<int, QString> sinkNames;
        for (const QString &line : sinks->split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList f = line.split(u'\t');
            if (f.size() >= 2)
                sinkNames.insert(f[0].toInt(), f[1]);
        }
        static const QRegularExpression header(QStringLiteral("^Sink Input #(\\d+)"));
        static const QRegularExpression sink(QStringLiteral("^\\s*Sink: (\\d+)"));
        static const QRegularExpression volume(QStringLiteral("^\\s*Volume: .*?(\\d+)%"));
        static const QRegularExpression process(QStringLiteral("application\\.process\\.id = \"(\\d+)\""));
        SinkInput current;
        auto flush = [&] {
            if (current.index >= 0 && (pid < 0 || current.processId == pid))
                result.append(current);
            current = SinkInput{};
        };
        for (const QString &line : inputs->split(u'\n')) {
            if (auto m = header.match(line); m.hasMatch()) {
                flush();
                current.index = m.captured(1).toInt();
            } else if (auto m = sink.match(line); m.hasMatch()) {
                current.sink = sinkNames.value(m.captured(1).toInt());
            } else if (auto m = volume.match(line); m.hasMatch() && current.volumePercent < 0) {
                current.volumePercent = m.captured(1).toInt();
            } else if (auto m = process.match(line); m.hasMatch()) {
                current.processId = m.captured(1).toLongLong();
            }
        }
        flush();
        return result;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
};
