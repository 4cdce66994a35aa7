#pragma once

#include "store/preference_store.h"

#include <QStringList>
#include <QtGlobal>

// Collects the program's log records and debug lines while it exists.
class LogCapture {
public:
    LogCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }

    QStringList records;    // "[logger] message", or the message alone
    QStringList debugLines;
    QStringList all;        // both, in order, records prefixed "record: "

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        const QByteArray category(context.category ? context.category : "");
        if (s_current && category == "vistaro.log") {
            s_current->records << message;
            s_current->all << QStringLiteral("record: ") + message;
        } else if (s_current && category == "vistaro.debug") {
            s_current->debugLines << message;
            s_current->all << message;
        } else if (s_current && s_current->m_previous) {
            s_current->m_previous(type, context, message);
        }
    }

    static inline LogCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};

// The stored channel order as text, "<absent>" when none is stored.
inline QString storedOrder(const PreferenceStore &store)
{
    return store.getString(QStringLiteral("channel_order")).value_or(QStringLiteral("<absent>"));
}
