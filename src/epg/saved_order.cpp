#include "epg/saved_order.h"

#include "globals/app.h"
#include "store/preference_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

namespace SavedOrder {

QString encode(const Channels &channels)
{
    QStringList ids;
    ids.reserve(channels.size());
    for (const auto &channel : channels)
        ids << QString::number(channel->id);
    return u'[' + ids.join(u',') + u']';
}

void store(const Channels &channels)
{
    App::preferences().setString(key, encode(channels));
}

std::optional<QList<qint64>> decode(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray values = document.array();
    QList<qint64> ids;
    ids.reserve(values.size());
    for (const QJsonValue &value : values) {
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

} // namespace SavedOrder
