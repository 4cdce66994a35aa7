/*
 * Converts the store's entries to JSON text and back, keeping key order and the exact type of each
 * value. Each entry names its type, because JSON alone cannot tell a double from an integer or a
 * text such as "NaN" from a special number. Decoding is all or nothing: the first entry that does
 * not fit rejects the whole data with a reason, so a caller never gets part of a store.
 */
#include "store/preference_file.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace {

const QString formatName = QStringLiteral("vistaro-preferences");
constexpr int formatVersion = 1;

const QString doubleType = QStringLiteral("double");
const QString intType = QStringLiteral("int");
const QString stringType = QStringLiteral("string");

// These texts are part of the file format: encodeDouble() writes them and decodeDouble() compares
// against them exactly, so changing one makes files that contain it unreadable.
const QString notANumber = QStringLiteral("NaN");
const QString infinity = QStringLiteral("Infinity");
const QString minusInfinity = QStringLiteral("-Infinity");
const QString minusZero = QStringLiteral("-0");

QJsonValue encodeDouble(double value)
{
    if (std::isnan(value))
        return notANumber;
    if (std::isinf(value))
        return value > 0 ? infinity : minusInfinity;
    if (value == 0 && std::signbit(value))
        return minusZero; // a JSON number -0 reads back as 0
    return value;
}

std::optional<double> decodeDouble(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    // toString() gives an empty text for a value that is not a string, which matches none of the
    // names below and ends as no value.
    const QString text = value.toString();
    if (text == notANumber)
        return std::numeric_limits<double>::quiet_NaN();
    if (text == infinity)
        return std::numeric_limits<double>::infinity();
    if (text == minusInfinity)
        return -std::numeric_limits<double>::infinity();
    if (text == minusZero)
        return -0.0;
    return std::nullopt;
}

std::optional<qint64> decodeInt(const QJsonValue &value)
{
    // A JSON number is refused here even when it is whole: 5 has no valid value of type "int",
    // while "5" has.
    if (!value.isString())
        return std::nullopt;
    bool ok = false;
    // Sets ok to false for text that is no number and for one outside 64 bits, such as
    // 9223372036854775808, one more than the largest qint64.
    const qint64 number = value.toString().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

QJsonObject encodeEntry(const QString &key, const PreferenceValue &value)
{
    QJsonObject entry{{QStringLiteral("key"), key}};
    if (const auto *number = std::get_if<double>(&value)) {
        entry.insert(QStringLiteral("type"), doubleType);
        entry.insert(QStringLiteral("value"), encodeDouble(*number));
    } else if (const auto *integer = std::get_if<qint64>(&value)) {
        entry.insert(QStringLiteral("type"), intType);
        entry.insert(QStringLiteral("value"), QString::number(*integer));
    } else {
        entry.insert(QStringLiteral("type"), stringType);
        entry.insert(QStringLiteral("value"), std::get<QString>(value));
    }
    return entry;
}

// The value of one entry, or the reason it has none.
std::optional<PreferenceValue> decodeValue(const QString &type, const QJsonValue &value)
{
    if (type == doubleType) {
        if (auto number = decodeDouble(value))
            return *number;
    } else if (type == intType) {
        if (auto integer = decodeInt(value))
            return *integer;
    } else if (type == stringType) {
        if (value.isString())
            return value.toString();
    }
    // Reached for an unknown type and for a value that does not fit its type; decode() reports
    // both the same way.
    return std::nullopt;
}

PreferenceFile::Decoded failure(const QString &problem)
{
    return {std::nullopt, problem};
}

} // namespace

QByteArray PreferenceFile::encode(const PreferenceEntries &entries)
{
    QJsonArray list;
    // The order list decides what is written. A key found only in the values is left out, and one
    // found only in the order is written as the double 0, the default of PreferenceValue, so both
    // members must hold the same keys.
    for (const QString &key : entries.order)
        list.append(encodeEntry(key, entries.values.value(key)));
    const QJsonObject root{
        {QStringLiteral("format"), formatName},
        {QStringLiteral("version"), formatVersion},
        {QStringLiteral("entries"), list},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

PreferenceFile::Decoded PreferenceFile::decode(const QByteArray &data)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failure(QStringLiteral("not valid JSON: %1 at byte %2")
                           .arg(parseError.errorString())
                           .arg(parseError.offset));
    if (!document.isObject())
        return failure(QStringLiteral("the top level is not a JSON object"));

    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("format")).toString() != formatName)
        return failure(QStringLiteral("\"format\" is not \"%1\"").arg(formatName));
    // A version that is missing, not a number or not whole, such as 1.5, becomes -1 and is refused
    // like an unknown one.
    if (root.value(QStringLiteral("version")).toInt(-1) != formatVersion)
        return failure(QStringLiteral("unsupported \"version\""));
    const QJsonValue list = root.value(QStringLiteral("entries"));
    if (!list.isArray())
        return failure(QStringLiteral("\"entries\" is not an array"));

    PreferenceEntries entries;
    qsizetype index = 0;
    for (const QJsonValue &item : list.toArray()) {
        // toObject() gives an empty object for any other kind of item, so the lookup is harmless
        // and the check below catches it.
        const QJsonObject entry = item.toObject();
        const QJsonValue key = entry.value(QStringLiteral("key"));
        if (!item.isObject() || !key.isString())
            return failure(QStringLiteral("entry %1 has no text \"key\"").arg(index));
        // A repeated key would stand twice in the order but have only one value, and encode()
        // would then write it twice.
        if (entries.values.contains(key.toString()))
            return failure(QStringLiteral("key \"%1\" occurs twice").arg(key.toString()));
        const QString type = entry.value(QStringLiteral("type")).toString();
        auto value = decodeValue(type, entry.value(QStringLiteral("value")));
        if (!value)
            return failure(QStringLiteral("entry \"%1\" has no valid value of type \"%2\"")
                               .arg(key.toString(), type));
        entries.order.append(key.toString());
        entries.values.insert(key.toString(), std::move(*value));
        ++index;
    }
    // An empty "entries" array also gets here and gives a store without entries, which differs
    // from the unset entries of a failure.
    return {std::move(entries), {}};
}
