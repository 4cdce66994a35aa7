#pragma once

#include "media/media_player.h"
#include "store/preference_store.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The audio output page as a list model. It keeps no copy of the device
// list: the number of rows is taken when the player is given (when the page
// is built), and every row and every tap asks the engine afresh and takes
// the device at the row's position. The chosen device is read from and
// stored in the store it is given.
class AudioDevicesState : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(MediaPlayer *player READ player WRITE setPlayer NOTIFY playerChanged REQUIRED)
    Q_PROPERTY(PreferenceStore *preferences READ preferences WRITE setPreferences NOTIFY preferencesChanged REQUIRED)
public:
    enum Role { NameRole = Qt::UserRole + 1, ChosenRole };

    using QAbstractListModel::QAbstractListModel;

    MediaPlayer *player() const { return m_player; }
    void setPlayer(MediaPlayer *player);
    PreferenceStore *preferences() const { return m_preferences; }
    void setPreferences(PreferenceStore *preferences);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Stores the device at `row` as "device", plays on it at the stored
    // volume and moves the highlight. Does nothing when the engine's list
    // no longer reaches `row`.
    Q_INVOKABLE void select(int row);
    // The row of the stored device, -1 when none of the rows is.
    Q_INVOKABLE int chosenRow() const;

signals:
    void playerChanged();
    void preferencesChanged();

private:
    std::optional<OutputDevice> deviceAt(int row) const;

    void repaintRows();

    QPointer<MediaPlayer> m_player;
    QPointer<PreferenceStore> m_preferences;
    int m_rowCount = 0;
};
