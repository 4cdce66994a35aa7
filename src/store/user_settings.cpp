/*
 * Translates between the program's typed settings and the key-value store. Setters write through
 * unchecked, so a value is tested when it is read: volumes are clamped, id lists are parsed, and
 * the other getters return what the store gives. The store has no list kind, so both id lists
 * travel as text in one shared encoding. Nothing is cached here, so each read sees the latest
 * write.
 */
#include "store/user_settings.h"

#include "platform/log.h"
#include "store/preference_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace {
// These texts are the names in the stored file: after changing one, the value saved under the old
// name is no longer found and the setting reads as absent.
const QString lastVolumeKey = QStringLiteral("last_volume");
const QString unmutedVolumeKey = QStringLiteral("unmuted_volume");
const QString deviceKey = QStringLiteral("device");
const QString lastChannelKey = QStringLiteral("last_channel");
const QString channelOrderKey = QStringLiteral("channel_order");
const QString previousChannelKey = QStringLiteral("previous_channel");
const QString favouriteChannelsKey = QStringLiteral("favourite_channels");
// The guide loader is the one reader of the channel order; its log lines
// carry this name.
const QString guideLoggerName = QStringLiteral("epg-receiver");
} // namespace

double UserSettings::storedVolume(const QString &key) const
{
    const std::optional<double> stored = m_store.getDouble(key);
    if (!stored)
        return defaultVolume;
    // Must come before the clamp: ordering comparisons with NaN are false, so the range check
    // could not catch it.
    if (std::isnan(*stored)) {
        Log::record(QStringLiteral("Stored %1 is not a number, using %2").arg(key).arg(defaultVolume));
        return defaultVolume;
    }
    // 1.7 becomes 1.0 and -0.2 becomes 0.0; 0.3 comes back unchanged, so the exact comparison
    // below logs only a value that was really moved.
    const double volume = std::clamp(*stored, 0.0, 1.0);
    if (volume != *stored)
        Log::record(QStringLiteral("Stored %1 %2 is out of range, using %3").arg(key).arg(*stored).arg(volume));
    return volume;
}

double UserSettings::lastVolume() const
{
    return storedVolume(lastVolumeKey);
}

void UserSettings::setLastVolume(double volume)
{
    m_store.setDouble(lastVolumeKey, volume);
}

double UserSettings::unmutedVolume() const
{
    return storedVolume(unmutedVolumeKey);
}

void UserSettings::setUnmutedVolume(double volume)
{
    m_store.setDouble(unmutedVolumeKey, volume);
}

std::optional<QString> UserSettings::device() const
{
    return m_store.getString(deviceKey);
}

void UserSettings::setDevice(const QString &id)
{
    m_store.setString(deviceKey, id);
}

std::optional<qint64> UserSettings::lastChannel() const
{
    return m_store.getInt(lastChannelKey);
}

void UserSettings::setLastChannel(qint64 id)
{
    m_store.setInt(lastChannelKey, id);
}

std::optional<qint64> UserSettings::previousChannel() const
{
    return m_store.getInt(previousChannelKey);
}

void UserSettings::setPreviousChannel(qint64 id)
{
    m_store.setInt(previousChannelKey, id);
}

std::optional<QList<qint64>> UserSettings::favouriteChannels() const
{
    // Read as the untyped value, since getString() gives the same absent result for a missing key
    // and for a stored number. Here the first means no favourites and the second is reported.
    const std::optional<PreferenceStore::Value> stored = m_store.get(favouriteChannelsKey);
    if (!stored)
        return QList<qint64>{};
    const QString *text = std::get_if<QString>(&*stored);
    std::optional<QList<qint64>> ids = text ? decodeChannelOrder(*text) : std::nullopt;
    if (!ids)
        Log::record(QStringLiteral("Stored favourite channels are not a list of channel ids; none are used"));
    return ids;
}

void UserSettings::setFavouriteChannels(const QList<qint64> &ids)
{
    m_store.setString(favouriteChannelsKey, encodeChannelOrder(ids));
}

std::optional<QList<qint64>> UserSettings::channelOrder() const
{
    const std::optional<PreferenceStore::Value> stored = m_store.get(channelOrderKey);
    if (!stored)
        return std::nullopt;
    const QString *text = std::get_if<QString>(&*stored);
    // Saving an empty order writes [], so this is an ordinary state and stays out of the log.
    if (text && (text->isEmpty() || *text == QStringLiteral("[]")))
        return std::nullopt;
    std::optional<QList<qint64>> order = text ? decodeChannelOrder(*text) : std::nullopt;
    if (!order)
        Log::record(QStringLiteral("Stored channel order is not a list of channel ids; using the guide's order"),
                    guideLoggerName);
    return order;
}

void UserSettings::setChannelOrder(const QList<qint64> &ids)
{
    m_store.setString(channelOrderKey, encodeChannelOrder(ids));
}

QString UserSettings::encodeChannelOrder(const QList<qint64> &ids)
{
    QStringList texts;
    texts.reserve(ids.size());
    for (qint64 id : ids)
        texts << QString::number(id);
    // The brackets are added for an empty list too, which keeps the text valid JSON for
    // decodeChannelOrder().
    return u'[' + texts.join(u',') + u']';
}

std::optional<QList<qint64>> UserSettings::decodeChannelOrder(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray values = document.array();
    QList<qint64> ids;
    ids.reserve(values.size());
    for (const QJsonValue &value : values) {
        // The type is checked before toInteger(), which would turn a text or a fraction into 0.
        // One foreign item, such as the "7" in [12,"7"], refuses the whole list instead of leaving
        // a shortened one. Duplicates and negative ids pass.
        if (value.toVariant().typeId() != QMetaType::LongLong)
            return std::nullopt;
        ids.append(value.toInteger());
    }
    // The parser stores 3.0 as the integer 3; written with a fraction or an
    // exponent it is no id. All values are numbers here, so any of these
    // characters belongs to one.
    if (text.contains(u'.') || text.contains(u'e', Qt::CaseInsensitive))
        return std::nullopt;
    return ids;
}
