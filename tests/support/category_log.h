#pragma once

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

// Collects the messages of one logging category, passing every message on
// to the handler that was installed before.
class CategoryLog {
public:
    // Installs the collector; call once per test program.
    static void start(const char *category)
    {
        s_category = category;
        s_previous = qInstallMessageHandler(collect);
    }
    static QStringList &lines() { return s_lines; }

private:
    static void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (context.category && s_category == context.category)
            s_lines.append(message);
        s_previous(type, context, message);
    }

    static inline QByteArray s_category;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};
