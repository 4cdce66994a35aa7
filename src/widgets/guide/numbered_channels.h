#pragma once

#include "model/channel_list.h"

#include <QtQml/qqmlregistration.h>

// Some of the channel list's records, shown as rows, each with its
// channel's number in the whole list (role "number"): what the guide's row
// models (all or favourites, the search's rows) share.
class NumberedChannels : public ChannelList {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { NumberRole = UrlRole + 1 };

    using ChannelList::ChannelList;

    // The number in the whole list of the channel in `row`; 0 for no row.
    Q_INVOKABLE int numberAt(int row) const;
    // The row that shows the channel numbered `number`; -1 when none does.
    Q_INVOKABLE int rowOfNumber(int number) const;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    // Shows `rows` with their numbers (one each) as one reset.
    void show(Channels rows, QList<int> numbers, Origin origin);
    const QList<int> &numbers() const { return m_numbers; }

private:
    QList<int> m_numbers; // per row
};
