#pragma once

#include "model/channel_list.h"
#include "widgets/guide/channel_name_match.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <vector>

// The rows of the programme guide that its search lets through: the
// channels of `source` whose names contain the typed text (ChannelNameMatch),
// in the source's order, kept in step with the source. Each row also has
// its channel's number in the whole channel list (role "number"): the
// source's own "number" where it has that role (a source that shows some
// channels only), else its row + 1. The names are folded once per change
// of the source, so a change of the typed text costs one pass over them.
class GuideSearchChannels : public ChannelList {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChannelList *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QString typed READ typed WRITE setTyped NOTIFY typedChanged)
    // The number of channels the source has, shown or not.
    Q_PROPERTY(int sourceCount READ sourceCount NOTIFY changed)

public:
    enum Role { NumberRole = UrlRole + 1 };

    using ChannelList::ChannelList;

    ChannelList *source() const { return m_source; }
    void setSource(ChannelList *source);
    QString typed() const { return m_typed; }
    void setTyped(const QString &typed);
    int sourceCount() const { return int(m_sourceNumbers.size()); }

    // The number in the whole list of the channel in `row`; 0 for no row.
    Q_INVOKABLE int numberAt(int row) const;
    // The row that shows the channel numbered `number`; -1 when none does.
    Q_INVOKABLE int rowOfNumber(int number) const;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void sourceChanged();
    void typedChanged();

private:
    // Folds the source's names and takes its numbers, then filters.
    void takeSource();
    void filter();

    QPointer<ChannelList> m_source;
    QString m_typed;
    QString m_foldedTyped;
    // Per row of the source.
    std::vector<ChannelNameMatch> m_names;
    QList<int> m_sourceNumbers;
    // Per shown row.
    QList<int> m_numbers;
};
