/*
 * Splits the edited text at the cursor, keeps the digits of each part and cuts what exceeds the
 * maximum from the end of the first part. The length of that part is then the new cursor position.
 */
#include "widgets/settings/digit_filter.h"

#include <algorithm>

namespace {
QString digitsOf(QStringView text)
{
    QString digits;
    for (QChar c : text) {
        // Compares with ASCII 0 to 9, so digits of other scripts are dropped, which
        // QChar::isDigit() would let through.
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    return digits;
}
} // namespace

void DigitFilter::setMaximumDigits(int maximum)
{
    if (maximum == m_maximumDigits)
        return;
    m_maximumDigits = maximum;
    emit maximumDigitsChanged();
}

DigitFilter::Result DigitFilter::filter(const QString &edited, int cursor) const
{
    // first() and sliced() require a position within the text.
    cursor = std::clamp(cursor, 0, int(edited.size()));
    QString before = digitsOf(QStringView(edited).first(cursor));
    const QString after = digitsOf(QStringView(edited).sliced(cursor));
    // What was just inserted ends at the cursor: the excess is cut there.
    const qsizetype excess = before.size() + after.size() - std::max(0, m_maximumDigits);
    // With a maximum of 4, typing 5 into "1234" after the 2 gives "125" and "34"; one digit is
    // chopped, leaving "1234" with the cursor at 2.
    if (excess > 0)
        before.chop(std::min(excess, before.size()));
    Result result{before + after, int(before.size())};
    if (result.text.size() > m_maximumDigits) // more digits after the cursor than allowed at all
        result.text.truncate(std::max(0, m_maximumDigits));
    result.cursor = std::min(result.cursor, int(result.text.size()));
    return result;
}

QVariantMap DigitFilter::apply(const QString &edited, int cursor) const
{
    const Result result = filter(edited, cursor);
    return {{QStringLiteral("text"), result.text}, {QStringLiteral("cursor"), result.cursor}};
}
