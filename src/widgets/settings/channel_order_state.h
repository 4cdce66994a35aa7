#pragma once

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The channel order page: picks the editor for this system. The button
// editor is the Windows form; every other system drags rows.
class ChannelOrderState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool buttonEditor READ buttonEditor CONSTANT)
public:
    using QObject::QObject;
    static bool buttonEditor();
};

// What both channel order editors share: the row views, one per channel of
// App::channels() in its order, and the step that applies a move.
class ChannelRowsState : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // Each row: "key" (its position as decimal text, the row's identity),
    // "name" (the channel's name) and "color" (shaded by position).
    Q_PROPERTY(QVariantList widgets READ widgets NOTIFY widgetsChanged)
public:
    explicit ChannelRowsState(QObject *parent = nullptr);

    QVariantList widgets() const { return m_widgets; }
    static QVariantList createWidgets();

    static constexpr auto evenRowColor = "#b3e5fc";
    static constexpr auto oddRowColor = "#e1f5fe";

signals:
    void widgetsChanged();

protected:
    // Moves the channel at `from` to `to` in App::channels(), stores the
    // order (also when nothing moved) and rebuilds the rows.
    void moveAndStore(int from, int to);

private:
    QVariantList m_widgets;
};

// Button editor: an up and a down button on every row.
class MovableListWidgetState : public ChannelRowsState {
    Q_OBJECT
    QML_ELEMENT
public:
    using ChannelRowsState::ChannelRowsState;
    // `step` is -1 (up) or +1 (down); the target is kept inside the list.
    Q_INVOKABLE void onReorder(int index, int step);
};

// Drag editor: rows are dragged into a gap between rows.
class ReorderableListWidgetState : public ChannelRowsState {
    Q_OBJECT
    QML_ELEMENT
public:
    using ChannelRowsState::ChannelRowsState;
    // `drop` counts the gaps of the list before the drag: 0 above the first
    // row, the number of rows below the last.
    Q_INVOKABLE void onReorder(int from, int drop);
};
