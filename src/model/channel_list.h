#pragma once

#include "model/channel.h"

#include <QAbstractListModel>

// The one ordered channel list of the process, handed to
// every screen that shows or changes it. Its order is
// the user's channel order; a channel's displayed number is its position + 1.
// It is changed in place only. As a list model it announces every move and
// every refill, so views follow at once; changed() follows each change for
// watchers that only need to know that something changed.
class ChannelList : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { NameRole = Qt::UserRole + 1, IdRole, UrlRole };

    explicit ChannelList(QObject *parent = nullptr) : QAbstractListModel(parent) {}

    const Channels &items() const { return m_items; }
    qsizetype size() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    const ChannelPtr &at(qsizetype i) const { return m_items.at(i); }

    // Position of this very record (identity, not equality); -1 when absent.
    qsizetype indexOf(const ChannelPtr &channel) const { return m_items.indexOf(channel); }

    // Where the channels came from. The demo set is shown for trying the
    // program out: nothing done with it is stored as the user's choice.
    enum class Origin { Guide, Demo };

    void replaceAll(Channels channels, Origin origin = Origin::Guide)
    {
        beginResetModel();
        m_items = std::move(channels);
        m_origin = origin;
        endResetModel();
        emit changed();
    }

    bool isDemo() const { return m_origin == Origin::Demo; }

    // Moves the channel at `from` so that it ends up at position `to`.
    void move(qsizetype from, qsizetype to)
    {
        if (from == to)
            return;
        // The model counts the destination in the list before the move.
        beginMoveRows({}, int(from), int(from), {}, int(to > from ? to + 1 : to));
        m_items.move(from, to);
        endMoveRows();
        emit changed();
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_items.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        const Channel &channel = *m_items.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case NameRole:
            return channel.name;
        case IdRole:
            return channel.id;
        case UrlRole:
            return channel.url;
        default:
            return {};
        }
    }

    QHash<int, QByteArray> roleNames() const override
    {
        return {{NameRole, "name"}, {IdRole, "channelId"}, {UrlRole, "url"}};
    }

signals:
    void changed();

private:
    Channels m_items;
    Origin m_origin = Origin::Guide;
};
