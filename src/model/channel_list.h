#pragma once

#include "model/channel.h"

#include <QObject>

// The one ordered channel list of the process (App::channels()). Its order is
// the user's channel order; a channel's displayed number is its position + 1.
// It is changed in place only, and tells its watchers when it changed.
class ChannelList : public QObject {
    Q_OBJECT
public:
    explicit ChannelList(QObject *parent = nullptr) : QObject(parent) {}

    const Channels &items() const { return m_items; }
    qsizetype size() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    const ChannelPtr &at(qsizetype i) const { return m_items.at(i); }

    // Position of this very record (identity, not equality); -1 when absent.
    qsizetype indexOf(const ChannelPtr &channel) const { return m_items.indexOf(channel); }

    void replaceAll(Channels channels)
    {
        m_items = std::move(channels);
        emit changed();
    }

    void move(qsizetype from, qsizetype to)
    {
        m_items.move(from, to);
        emit changed();
    }

signals:
    void changed();

private:
    Channels m_items;
};
