#pragma once

#include "model/channel_list.h"
#include "platform/operating_system.h"
#include "store/preference_store.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The channel order page: picks the editor for this system. The button
// editor is the Windows form; every other system drags rows.
class ChannelOrderState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool buttonEditor READ buttonEditor CONSTANT)
public:
    // QML's: the system the program runs on.
    explicit ChannelOrderState(QObject *parent = nullptr) : ChannelOrderState(OperatingSystem::running(), parent) {}
    explicit ChannelOrderState(const OperatingSystem &system, QObject *parent = nullptr)
        : QObject(parent), m_system(system) {}

    bool buttonEditor() const { return m_system.isWindows(); }

private:
    const OperatingSystem &m_system;
};

// What both channel order editors share: the row views, one per channel of
// the list in its order, and the step that applies a move.
class ChannelRowsState : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // The list that is edited and the store its order goes to.
    Q_PROPERTY(ChannelList *channels READ channels WRITE setChannels NOTIFY channelsChanged REQUIRED)
    Q_PROPERTY(PreferenceStore *preferences READ preferences WRITE setPreferences NOTIFY preferencesChanged REQUIRED)
    // Each row: "key" (its position as decimal text, the row's identity),
    // "name" (the channel's name) and "color" (shaded by position).
    Q_PROPERTY(QVariantList widgets READ widgets NOTIFY widgetsChanged)
public:
    using QObject::QObject;

    ChannelList *channels() const { return m_channels; }
    // Builds the rows of `channels`.
    void setChannels(ChannelList *channels);
    PreferenceStore *preferences() const { return m_preferences; }
    void setPreferences(PreferenceStore *preferences);

    QVariantList widgets() const { return m_widgets; }
    static QVariantList createWidgets(const ChannelList &channels);

    static constexpr auto evenRowColor = "#b3e5fc";
    static constexpr auto oddRowColor = "#e1f5fe";

signals:
    void channelsChanged();
    void preferencesChanged();
    void widgetsChanged();

protected:
    // Moves the channel at `from` to `to` in the list, stores the order
    // (also when nothing moved) and rebuilds the rows.
    void moveAndStore(int from, int to);
    int channelCount() const { return m_channels ? int(m_channels->size()) : 0; }

private:
    QPointer<ChannelList> m_channels;
    QPointer<PreferenceStore> m_preferences;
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
