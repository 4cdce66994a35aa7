#include "stored_settings_text.h"

#include "store/preference_store.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace StoredSettingsText {

namespace {
QString doubleText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");

    // The shortest digits that read back to the same number, as d.ddde±x.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::abs(value), std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    const auto e = scientific.find('e');
    std::string digits = scientific.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::atoi(scientific.c_str() + e + 1);
    const int count = int(digits.size());

    std::string text = std::signbit(value) ? "-" : "";
    if (exponent < -6 || exponent >= 21) {
        text += digits.substr(0, 1);
        if (count > 1)
            text += '.' + digits.substr(1);
        text += 'e';
        text += exponent < 0 ? '-' : '+';
        text += std::to_string(std::abs(exponent));
    } else if (exponent < 0) {
        text += "0." + std::string(-exponent - 1, '0') + digits;
    } else if (exponent + 1 >= count) {
        text += digits + std::string(exponent + 1 - count, '0') + ".0";
    } else {
        text += digits.substr(0, exponent + 1) + '.' + digits.substr(exponent + 1);
    }
    return QString::fromStdString(text);
}
} // namespace

QString of(const PreferenceStore &store)
{
    QStringList entries;
    for (const QString &key : store.keys())
        if (const std::optional<PreferenceValue> value = store.get(key))
            entries.append(key + QStringLiteral(": ") + valueText(*value));
    return shortList(entries);
}

QString valueText(const PreferenceValue &value)
{
    if (const auto *text = std::get_if<QString>(&value))
        return *text;
    if (const auto *integer = std::get_if<qint64>(&value))
        return QString::number(*integer);
    return doubleText(std::get<double>(value));
}

QString shortList(const QStringList &entries)
{
    constexpr qsizetype lengthLimit = 80; // aim to stay within this many characters
    constexpr qsizetype headCount = 3;    // leading entries always shown
    constexpr qsizetype tailCount = 2;    // trailing entries always shown
    constexpr qsizetype maxCount = 100;   // entries looked at in all
    constexpr qsizetype overhead = 2;     // ", " or the parentheses, per entry
    constexpr qsizetype ellipsisSize = 3;
    const QString ellipsis = QStringLiteral("...");
    const auto enclose = [](const QStringList &parts) { return u'(' + parts.join(QStringLiteral(", ")) + u')'; };

    // Leading entries: at least headCount, more while within the limit.
    QStringList parts;
    qsizetype length = 0;
    qsizetype next = 0;
    while (length < lengthLimit || parts.size() < headCount) {
        if (next == entries.size())
            return enclose(parts);
        parts.append(entries.at(next++));
        length += parts.last().size() + overhead;
    }

    const qsizetype total = entries.size();
    if (total > maxCount) {
        // Too many to look for the end: cut after as many as fit with ", ...".
        while (length > lengthLimit - ellipsisSize - overhead && parts.size() > headCount)
            length -= parts.takeLast().size() + overhead;
        parts.append(ellipsis);
        return enclose(parts);
    }
    if (total <= headCount + tailCount && next == total)
        return enclose(parts);
    if (next == total - 1 && total <= headCount + 1) {
        parts.append(entries.last());
        return enclose(parts);
    }

    // The last two entries, some of which may be among the leading ones.
    QString penultimate;
    QString ultimate;
    if (next == total) {
        ultimate = parts.takeLast();
        penultimate = parts.takeLast();
    } else if (next == total - 1) {
        ultimate = entries.last();
        penultimate = parts.takeLast();
        length += ultimate.size() + overhead;
    } else {
        penultimate = entries.at(total - 2);
        ultimate = entries.at(total - 1);
        length += penultimate.size() + ultimate.size() + 2 * overhead;
    }

    bool elided = false;
    if (total > parts.size() + tailCount) {
        elided = true;
        length += ellipsisSize + overhead;
    }
    // Very long last entries push out leading ones beyond the first three.
    while (length > lengthLimit && parts.size() > headCount) {
        length -= parts.takeLast().size() + overhead;
        if (!elided) {
            elided = true;
            length += ellipsisSize + overhead;
        }
    }
    if (elided)
        parts.append(ellipsis);
    parts << penultimate << ultimate;
    return enclose(parts);
}

} // namespace StoredSettingsText
