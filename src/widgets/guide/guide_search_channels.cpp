/*
 * Filters the source's channels by name in two stages: takeSource() rebuilds the folded names and
 * the numbers, and filter() tests these names against the folded typed text and hands the passing
 * records to replaceAll(). A change of the source enters at the first stage, a change of the text
 * at the second. The names and numbers are indexed by source row, so they must match the source's
 * items whenever filter() runs.
 */
#include "widgets/guide/guide_search_channels.h"

void GuideSearchChannels::setSource(ChannelList *source)
{
    if (m_source == source)
        return;
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (m_source)
        connect(m_source, &ChannelList::changed, this, &GuideSearchChannels::takeSource);
    emit sourceChanged();
    takeSource();
}

void GuideSearchChannels::setTyped(const QString &typed)
{
    if (m_typed == typed)
        return;
    m_typed = typed;
    m_foldedTyped = ChannelNameMatch::fold(typed);
    emit typedChanged();
    filter();
}

void GuideSearchChannels::takeSource()
{
    m_names.clear();
    m_sourceNumbers.clear();
    if (m_source) {
        // The role is looked up by name, since its value may differ between sources; -1 means the
        // source has no such role.
        const int numberRole = int(m_source->roleNames().key(QByteArrayLiteral("number"), -1));
        const Channels &all = m_source->items();
        m_names.reserve(size_t(all.size()));
        m_sourceNumbers.reserve(all.size());
        for (qsizetype row = 0; row < all.size(); ++row) {
            m_names.emplace_back(all.at(row)->name);
            m_sourceNumbers.append(numberRole < 0 ? int(row + 1)
                                                  : m_source->data(m_source->index(int(row)), numberRole).toInt());
        }
    }
    filter();
}

void GuideSearchChannels::filter()
{
    Channels shown;
    QList<int> numbers;
    if (m_source) {
        const Channels &all = m_source->items();
        for (qsizetype row = 0; row < all.size(); ++row) {
            if (m_names[size_t(row)].contains(m_foldedTyped)) {
                shown.append(all.at(row));
                // Appended together with the record, so one index serves both lists: if the source
                // rows 2 and 5 pass with the numbers 3 and 6, the shown rows 0 and 1 have these
                // numbers.
                numbers.append(m_sourceNumbers.at(row));
            }
        }
    }
    // A letter that lets the same rows through leaves the view as it is.
    if (shown == items() && numbers == m_numbers)
        return;
    // Set just before the reset, during which nothing reads rows.
    m_numbers = std::move(numbers);
    replaceAll(std::move(shown), m_source && m_source->isDemo() ? Origin::Demo : Origin::Guide);
}

int GuideSearchChannels::numberAt(int row) const
{
    return row >= 0 && row < m_numbers.size() ? m_numbers.at(row) : 0;
}

int GuideSearchChannels::rowOfNumber(int number) const
{
    // Turns away 0, which numberAt() gives for no row, so that the answer for no row never leads
    // to one.
    return number > 0 ? int(m_numbers.indexOf(number)) : -1;
}

QVariant GuideSearchChannels::data(const QModelIndex &index, int role) const
{
    if (role == NumberRole) {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        return numberAt(index.row());
    }
    return ChannelList::data(index, role);
}

QHash<int, QByteArray> GuideSearchChannels::roleNames() const
{
    QHash<int, QByteArray> names = ChannelList::roleNames();
    names.insert(NumberRole, "number");
    return names;
}
