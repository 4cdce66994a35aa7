/*
 * Mirrors one row of a GuideState by comparing, position by position, the cells held with the
 * cells the state now lays out. Each setter stores its value, runs refresh() and emits its own
 * signal last, so a handler of that signal finds the refresh already done. m_cells changes in
 * refresh() alone, which leaves it untouched while the row is inactive.
 */
#include "widgets/guide/guide_row_model.h"

#include <algorithm>

void GuideRowModel::setGuideState(GuideState *state)
{
    if (m_state == state)
        return;
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
    m_state = state;
    if (m_state) {
        connect(m_state, &GuideState::windowChanged, this, &GuideRowModel::refresh);
        connect(m_state, &GuideState::focusChanged, this, [this] {
            // The row the focus leaves still holds a cell marked as focused, and the row it
            // reaches is the state's focused row; other rows skip the layout.
            if (holdsFocus() || m_row == m_state->focusedRow())
                refresh();
        });
    }
    refresh();
    emit guideStateChanged();
}

void GuideRowModel::setRow(int row)
{
    if (m_row == row)
        return;
    m_row = row;
    refresh();
    emit rowChanged();
}

void GuideRowModel::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    // Does nothing on the way to inactive, so the old cells stay; on the way back it takes over
    // what was missed.
    refresh();
    emit activeChanged();
}

bool GuideRowModel::holdsFocus() const
{
    return std::any_of(m_cells.cbegin(), m_cells.cend(), [](const GuideShownCell &cell) { return cell.focused; });
}

void GuideRowModel::refresh()
{
    if (!m_active)
        return;
    // Without a state the new list is empty and the rows held are removed below.
    const QList<GuideShownCell> cells = m_state ? m_state->shownCellsOf(m_row) : QList<GuideShownCell>{};
    // Going from 3 cells to 5, rows 0 to 2 are compared and rows 3 and 4 inserted; going from 5 to
    // 3, rows 3 and 4 are removed.
    const qsizetype kept = std::min(m_cells.size(), cells.size());
    for (qsizetype i = 0; i < kept; ++i) {
        if (m_cells.at(i) == cells.at(i))
            continue;
        m_cells[i] = cells.at(i);
        emit dataChanged(index(int(i)), index(int(i)));
    }
    if (cells.size() > m_cells.size()) {
        beginInsertRows({}, int(m_cells.size()), int(cells.size()) - 1);
        m_cells.append(cells.mid(m_cells.size()));
        endInsertRows();
    } else if (cells.size() < m_cells.size()) {
        beginRemoveRows({}, int(cells.size()), int(m_cells.size()) - 1);
        m_cells.resize(cells.size());
        endRemoveRows();
    }
}

QVariant GuideRowModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const GuideShownCell &cell = m_cells.at(index.row());
    switch (role) {
    case TitleRole:
        return cell.title;
    case OffsetRole:
        return cell.offset;
    case SpanRole:
        return cell.span;
    case GapRole:
        return cell.gap;
    case FocusedRole:
        return cell.focused;
    case StartsBeforeRole:
        return cell.startsBefore;
    case EndsAfterRole:
        return cell.endsAfter;
    default:
        return {};
    }
}

QHash<int, QByteArray> GuideRowModel::roleNames() const
{
    return {{TitleRole, "title"},   {OffsetRole, "offset"},   {SpanRole, "span"},          {GapRole, "gap"},
            {FocusedRole, "focused"}, {StartsBeforeRole, "startsBefore"}, {EndsAfterRole, "endsAfter"}};
}
