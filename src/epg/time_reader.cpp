/*
 * Converts the fourteen digits that read() has checked, and words the failure for a bad time. An
 * invalid result from toLocalTime() makes read() fail.
 */
#include "epg/time_reader.h"

#include <QDate>
#include <QTime>

namespace GuideParsing {

QDateTime TimeReader::toLocalTime(qint64 digits)
{
    // Fields are peeled off from the right: 20240331023000 gives second 0, minute 30, hour 2, day
    // 31, month 3, year 2024.
    const int second = int(digits % 100);
    const int minute = int(digits / 100 % 100);
    const int hour = int(digits / 10000 % 100);
    const int day = int(digits / 1000000 % 100);
    const int month = int(digits / 100000000 % 100);
    const int year = int(digits / 10000000000);
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return {};
    // Where clocks jump from 02:00 to 03:00, an invalid 02:30 becomes 01:30 plus 3600 seconds,
    // which is 03:30.
    QDateTime local(date, time);
    // A wall-clock time skipped by a daylight-saving change: take the
    // instant one hour after the hour before it.
    if (!local.isValid())
        local = QDateTime(date, time.addSecs(-3600)).addSecs(3600);
    return local;
}

void TimeReader::failBadTime(std::string_view text, const char *attributeName, qint64 channel)
{
    fail(QStringLiteral("%1 has a bad %2 time \"%3\"")
             .arg(programmePlace(channel), QLatin1String(attributeName), QString::fromStdString(xml::excerpt(text))));
}

} // namespace GuideParsing
