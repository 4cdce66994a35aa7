#pragma once

#include "model/channel_list.h"
#include "store/preference_store.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqml.h>

#include <optional>

// The start-up operation as the home screen follows it: pending until
// finish(), then either failed (with the failure's text) or done, with the
// store, the channel list and the client's address it produced. The
// program entry makes it and finishes it; tests finish it by hand.
class StartUp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the program entry")
    Q_PROPERTY(bool finished READ finished NOTIFY finishedChanged)
    Q_PROPERTY(QString failure READ failureText NOTIFY finishedChanged)
    Q_PROPERTY(PreferenceStore *preferences READ preferences NOTIFY finishedChanged)
    Q_PROPERTY(ChannelList *channels READ channels NOTIFY finishedChanged)
    // A text, or null when the guide server's answer gave none.
    Q_PROPERTY(QVariant clientAddress READ clientAddressValue NOTIFY finishedChanged)
public:
    struct Result {
        std::optional<QString> failure;         // set when it failed
        PreferenceStore *preferences = nullptr; // set when it succeeded
        ChannelList *channels = nullptr;        // set when it succeeded
        std::optional<QString> clientAddress;
    };

    using QObject::QObject;

    // Once only; a second result is ignored.
    void finish(Result result);

    bool finished() const { return m_finished; }
    const std::optional<QString> &failure() const { return m_result.failure; }
    QString failureText() const { return m_result.failure.value_or(QString()); }
    PreferenceStore *preferences() const { return m_result.preferences; }
    ChannelList *channels() const { return m_result.channels; }
    QVariant clientAddressValue() const;

signals:
    void finishedChanged();

private:
    bool m_finished = false;
    Result m_result;
};
