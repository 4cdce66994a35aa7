#pragma once

#include <QString>
#include <QStringView>

#include <vector>

// A channel name as the guide's search compares it with what the user
// typed. Both sides are folded alike: lower case, compatibility forms to
// their plain ones (full-width letters, ligatures), ä ö ü to "ae" "oe" "ue",
// ß to "ss", other accents dropped ("é" to "e"). In the name the "e" of an
// umlaut may also be left out, so that "zahler" finds "Zähler" as well as
// "zaehler" and "zähler" do. A name is compared by its first maxFolded
// units (names are far shorter), so that a guide of long names cannot make
// a key press in the search slow.
class ChannelNameMatch {
public:
    static constexpr qsizetype maxFolded = 512;

    // `text` folded; what the user typed is compared in this form.
    static QString fold(QStringView text);

    explicit ChannelNameMatch(QStringView name);

    // Whether the name contains `foldedTyped` (a text folded by fold());
    // every name contains the empty text.
    bool contains(QStringView foldedTyped) const;
    bool matches(QStringView typed) const { return contains(fold(typed)); }

private:
    bool containsLong(QStringView foldedTyped) const;

    QString m_folded;
    // Per unit of m_folded: whether it is an umlaut's "e", which the typed
    // text may leave out; empty when the name has no umlaut.
    std::vector<bool> m_optional;
};
