/*
 * Looks up the current and the next programme in a channel's list and turns each into a time and a
 * text. Both lookups use the same moment, and one changed() follows once both lines are set.
 */
#include "widgets/controls/program_lines.h"

#include <algorithm>

std::optional<ProgramEntry> ProgramLines::getCurrentProgramEntry(const Channel *channel, const QDateTime &now)
{
    if (!channel)
        return std::nullopt;
    const auto &programs = channel->programs;
    // With programmes from 20:00 to 20:15 and from 20:15 to 21:00, neither matches at exactly
    // 20:15.
    const auto found = std::find_if(programs.begin(), programs.end(),
                                    [&](const ProgramEntry &p) { return p.start < now && p.stop > now; });
    return found != programs.end() ? std::optional(*found) : std::nullopt;
}

std::optional<ProgramEntry> ProgramLines::getNextProgramEntry(const Channel *channel, const QDateTime &now)
{
    if (!channel)
        return std::nullopt;
    const auto &programs = channel->programs;
    // Takes the first match in list order, so it is the soonest one only if the list is sorted by
    // start.
    const auto found = std::find_if(programs.begin(), programs.end(),
                                    [&](const ProgramEntry &p) { return p.start > now; });
    return found != programs.end() ? std::optional(*found) : std::nullopt;
}

QString ProgramLines::formatDateTimeToHour(const QDateTime &time)
{
    const QTime local = time.toLocalTime().time();
    return QStringLiteral("%1:%2").arg(local.hour(), 2, 10, QLatin1Char('0')).arg(local.minute(), 2, 10, QLatin1Char('0'));
}

void ProgramLines::update(const Channel *channel, const QDateTime &now, bool enteringNumbers)
{
    const auto line = [&](const std::optional<ProgramEntry> &entry, QString &time, QString &text) {
        // Tested first, so that typing a number blanks the line even where no programme was found.
        if (enteringNumbers) {
            time.clear();
            text.clear();
        } else if (!entry) {
            time.clear();
            // A null channel ends up here too, since both lookups return nothing for it.
            text = noInformation;
        } else {
            time = formatDateTimeToHour(entry->start);
            text = entry->title;
        }
    };
    line(getCurrentProgramEntry(channel, now), m_currentTime, m_currentText);
    line(getNextProgramEntry(channel, now), m_nextTime, m_nextText);
    emit changed();
}
