/*
 * Keeps a list of numbers parallel to the channel rows, replaced together with them, and looks up
 * either from the other.
 */
#include "widgets/guide/numbered_channels.h"

int NumberedChannels::numberAt(int row) const
{
    return row >= 0 && row < m_numbers.size() ? m_numbers.at(row) : 0;
}

int NumberedChannels::rowOfNumber(int number) const
{
    // Numbers start at 1, as 0 means no row; with 3, 7, 9 stored, 7 gives row 1.
    return number > 0 ? int(m_numbers.indexOf(number)) : -1;
}

QVariant NumberedChannels::data(const QModelIndex &index, int role) const
{
    if (role == NumberRole) {
        // A bad index yields an empty QVariant, not the 0 of numberAt().
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        return numberAt(index.row());
    }
    return ChannelList::data(index, role);
}

QHash<int, QByteArray> NumberedChannels::roleNames() const
{
    QHash<int, QByteArray> names = ChannelList::roleNames();
    names.insert(NumberRole, "number");
    return names;
}

void NumberedChannels::show(Channels rows, QList<int> numbers, Origin origin)
{
    // Set just before the reset, during which nothing reads rows.
    m_numbers = std::move(numbers);
    replaceAll(std::move(rows), origin);
}
