#pragma once

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

// Collects the messages of one logging category, passing every message on
// to the handler that was installed before. Messages may come from any
// thread (live sources and players log on their own), so the collected
// lines are only handed out as copies.
class CategoryLog {
public:
    // Installs the collector; call once per test program.
    static void start(const char *category)
    {
        s_category = category;
        s_previous = qInstallMessageHandler(collect);
    }
    static QStringList lines()
    {
        std::lock_guard lock(s_mutex);
        return s_lines;
    }
    static void clear()
    {
        std::lock_guard lock(s_mutex);
        s_lines.clear();
    }

private:
    static void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (context.category && s_category == context.category) {
            std::lock_guard lock(s_mutex);
            s_lines.append(message);
        }
        s_previous(type, context, message);
    }

    static inline QByteArray s_category;
    static inline std::mutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};
