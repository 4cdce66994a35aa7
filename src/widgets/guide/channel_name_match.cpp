#include "widgets/guide/channel_name_match.h"

#include <QList>

#include <algorithm>

namespace {
constexpr char32_t combiningDiaeresis = 0x0308;

// Letters that no decomposition splits, written as a reader would type them.
QStringView spelledOut(char32_t lower)
{
    switch (lower) {
    case U'ß':
        return u"ss";
    case U'æ':
        return u"ae";
    case U'œ':
        return u"oe";
    case U'ø':
        return u"o";
    case U'ł':
        return u"l";
    case U'đ':
        return u"d";
    default:
        return {};
    }
}

bool isMark(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// Folds `text` into `out`; with `optional`, marks the "e" of each umlaut.
void foldInto(QStringView text, QString &out, std::vector<bool> *optional)
{
    // The compatibility decomposition splits "ä" into "a" and a combining
    // diaeresis, "ﬁ" into "fi" and a full-width "Ａ" into "A".
    const QString decomposed = text.toString().normalized(QString::NormalizationForm_KD);
    out.reserve(decomposed.size());
    const auto append = [&](QStringView part, bool skippable) {
        out.append(part);
        if (optional)
            optional->insert(optional->end(), size_t(part.size()), skippable);
    };
    for (const uint point : decomposed.toUcs4()) {
        const char32_t c = point;
        if (c == combiningDiaeresis && !out.isEmpty() && QStringView(u"aou").contains(out.back())) {
            append(u"e", true);
            continue;
        }
        if (isMark(c))
            continue;
        const char32_t lower = QChar::toCaseFolded(c);
        if (const QStringView spelled = spelledOut(lower); !spelled.isEmpty()) {
            append(spelled, false);
        } else {
            const QString single = QString::fromUcs4(&lower, 1);
            append(single, false);
        }
    }
}
} // namespace

QString ChannelNameMatch::fold(QStringView text)
{
    QString folded;
    foldInto(text, folded, nullptr);
    return folded;
}

ChannelNameMatch::ChannelNameMatch(QStringView name)
{
    foldInto(name.left(maxFolded), m_folded, &m_optional);
    if (m_folded.size() > maxFolded) { // a decomposition may lengthen the name
        m_folded.truncate(maxFolded);
        m_optional.resize(size_t(maxFolded));
    }
    if (std::find(m_optional.cbegin(), m_optional.cend(), true) == m_optional.cend())
        m_optional.clear();
}

bool ChannelNameMatch::contains(QStringView typed) const
{
    if (m_optional.empty())
        return QStringView(m_folded).contains(typed);
    if (typed.isEmpty())
        return true;
    if (typed.size() > 64)
        return containsLong(typed);
    // Bit k of `reached`: the name so far ends with the first k + 1 units
    // of `typed`. An umlaut's "e" may be taken or passed over, so several
    // lengths may be reached at once; it is taken only right after its
    // vowel, so "e" alone does not find "ü".
    const quint64 whole = quint64(1) << (typed.size() - 1);
    quint64 inTyped = 0; // a quick test for units that `typed` cannot hold
    for (QChar c : typed)
        inTyped |= quint64(1) << (c.unicode() & 63);
    quint64 reached = 0;
    for (qsizetype at = 0; at < m_folded.size(); ++at) {
        const char16_t c = m_folded.at(at).unicode();
        quint64 equal = 0;
        if (inTyped & (quint64(1) << (c & 63))) {
            for (qsizetype i = 0; i < typed.size(); ++i)
                equal |= quint64(typed.at(i).unicode() == c) << i;
        }
        reached = m_optional[size_t(at)] ? ((reached << 1) & equal) | reached : ((reached << 1) | 1) & equal;
        if (reached & whole)
            return true;
    }
    return false;
}

// The same as contains() for a typed text too long for one word of bits.
bool ChannelNameMatch::containsLong(QStringView typed) const
{
    const qsizetype wanted = typed.size();
    std::vector<bool> reached(size_t(wanted) + 1, false), next(size_t(wanted) + 1, false);
    reached[0] = true;
    for (qsizetype at = 0; at < m_folded.size(); ++at) {
        const QChar c = m_folded.at(at);
        const bool skippable = m_optional[size_t(at)];
        std::fill(next.begin(), next.end(), false);
        next[0] = true;
        for (qsizetype taken = 0; taken <= wanted; ++taken) {
            if (!reached[size_t(taken)])
                continue;
            if (skippable)
                next[size_t(taken)] = true;
            if (taken < wanted && typed.at(taken) == c && (taken > 0 || !skippable))
                next[size_t(taken) + 1] = true;
        }
        if (next[size_t(wanted)])
            return true;
        reached.swap(next);
    }
    return false;
}
