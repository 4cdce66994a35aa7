#pragma once

#include "widgets/guide/guide_state.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// The cells of one row of the programme guide as a list model. When the
// window or the focus moves, the row's cell items stay and only the cells
// that changed are announced, so the view updates a few properties instead
// of making its cells anew with every key press. A focus move concerns the
// row it leaves and the row it reaches, and no other. A row the list keeps
// for later (out of view, in its pool of row items) is inactive: it ignores
// every move and catches up once it is shown again.
class GuideRowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(GuideState *guideState READ guideState WRITE setGuideState NOTIFY guideStateChanged)
    Q_PROPERTY(int row READ row WRITE setRow NOTIFY rowChanged)
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)

public:
    enum Role { TitleRole = Qt::UserRole + 1, OffsetRole, SpanRole, GapRole, FocusedRole, StartsBeforeRole, EndsAfterRole };

    using QAbstractListModel::QAbstractListModel;

    GuideState *guideState() const { return m_state; }
    void setGuideState(GuideState *state);
    int row() const { return m_row; }
    void setRow(int row);
    bool isActive() const { return m_active; }
    void setActive(bool active);

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_cells.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void guideStateChanged();
    void rowChanged();
    void activeChanged();

private:
    // Takes the row's cells from the state, announcing only the differences.
    void refresh();
    bool holdsFocus() const;

    QPointer<GuideState> m_state;
    int m_row = -1;
    bool m_active = true;
    QList<GuideShownCell> m_cells;
};
