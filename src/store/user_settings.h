#pragma once

#include <QList>
#include <QString>

#include <optional>

class PreferenceStore;

// The user's settings as the program stores them: every key with its type,
// its default and the check a read makes, in one place. Every reader and
// writer of these keys goes through here; the store only keeps the values.
// Defaults are never written: a key that is absent gives its default for
// that read.
class UserSettings {
public:
    static constexpr double defaultVolume = 0.5;

    explicit UserSettings(PreferenceStore &store) : m_store(store) {}

    // "last_volume" and "unmuted_volume": 0.0 to 1.0, 0.5 when absent. A
    // hand-edited or damaged value must not blast the speakers: one that is
    // not a number gives 0.5, one outside the range is clamped, each with a
    // log line; the stored value itself is left alone.
    double lastVolume() const;
    void setLastVolume(double volume);
    double unmutedVolume() const;
    void setUnmutedVolume(double volume);

    // "device": the chosen output device's id exactly as the engine reports
    // it; absent when none was chosen.
    std::optional<QString> device() const;
    void setDevice(const QString &id);

    // "last_channel": the id of the channel switched to last.
    std::optional<qint64> lastChannel() const;
    void setLastChannel(qint64 id);

    // "previous_channel": the id of the channel that played before the last
    // one, so that going back to it works after a restart too.
    std::optional<qint64> previousChannel() const;
    void setPreviousChannel(qint64 id);

    // "channel_order": the channel ids in list order, stored as a compact
    // JSON array such as [12,-1,7]. Absent when there is no saved order (no
    // value, an empty text or "[]") and when the stored value is no list of
    // ids, which also gives a log line.
    std::optional<QList<qint64>> channelOrder() const;
    void setChannelOrder(const QList<qint64> &ids);

    // "favourite_channels": the ids of the channels marked as favourites, in
    // the order they were marked, stored like the channel order ([12,7]; []
    // when the last one was taken away). Empty when absent; nullopt when the
    // stored value is no list of ids, which also gives a log line.
    std::optional<QList<qint64>> favouriteChannels() const;
    void setFavouriteChannels(const QList<qint64> &ids);

    static QString encodeChannelOrder(const QList<qint64> &ids);
    // nullopt when the text is anything but a JSON array of integers.
    static std::optional<QList<qint64>> decodeChannelOrder(const QString &text);

private:
    double storedVolume(const QString &key) const;

    PreferenceStore &m_store;
};
