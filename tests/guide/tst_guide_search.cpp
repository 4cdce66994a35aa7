// The guide's search without a window: what each key does to the typed
// text (GuideSearchText), and the rows that the text lets through
// (GuideSearchChannels), with their numbers in the whole list, over a plain
// list and over a source that shows some channels only.

#include "widgets/guide/guide_search_channels.h"
#include "widgets/guide/guide_search_text.h"
#include "widgets/guide/guide_state.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// One key press in the form GuideSearchText::press takes it: the key code, the text a key event
// would carry, and the modifiers. The text is kept apart from the key because the two can
// disagree, as for Escape, whose text is a control character.
struct Press {
    int key;
    QString text;
    Qt::KeyboardModifiers modifiers;
};

// "Escape", "Backspace", "Return", "Down", "Tab", "Space", "Ctrl+F",
// "Ctrl+A", "AltGr+@", "G" (Shift+G, as the G key types without Caps Lock
// "g"), or a character typed as such.
Press pressOf(const QString &name)
{
    // Escape, Backspace, Return, Tab and the plain Ctrl presses carry control characters as text,
    // so a search that typed whatever text arrives would fail the rows that use them. Ctrl+Shift+A
    // and AltGr+@ both carry a printable character together with Control: the first must be
    // refused and the second typed, so neither the text nor the Control bit alone can decide.
    static const QHash<QString, Press> named{
        {QStringLiteral("Escape"), {Qt::Key_Escape, QStringLiteral("\x1b"), {}}},
        {QStringLiteral("Backspace"), {Qt::Key_Backspace, QStringLiteral("\b"), {}}},
        {QStringLiteral("Return"), {Qt::Key_Return, QStringLiteral("\r"), {}}},
        {QStringLiteral("Down"), {Qt::Key_Down, {}, {}}},
        {QStringLiteral("Tab"), {Qt::Key_Tab, QStringLiteral("\t"), {}}},
        {QStringLiteral("Space"), {Qt::Key_Space, QStringLiteral(" "), {}}},
        {QStringLiteral("Ctrl+F"), {Qt::Key_F, QStringLiteral("\x06"), Qt::ControlModifier}},
        {QStringLiteral("Ctrl+A"), {Qt::Key_A, QStringLiteral("\x01"), Qt::ControlModifier}},
        {QStringLiteral("Ctrl+Shift+A"), {Qt::Key_A, QStringLiteral("A"), Qt::ControlModifier | Qt::ShiftModifier}},
        {QStringLiteral("AltGr+@"), {Qt::Key_At, QStringLiteral("@"), Qt::ControlModifier | Qt::AltModifier}},
        {QStringLiteral("G"), {Qt::Key_G, QStringLiteral("G"), Qt::ShiftModifier}},
        {QStringLiteral("g"), {Qt::Key_G, QStringLiteral("g"), {}}},
    };
    if (named.contains(name))
        return named.value(name);
    // Qt's key codes for ASCII letters and digits equal the upper-case character, so "z" gives
    // 0x5A, which is Qt::Key_Z. "ä" lies beyond 0x80 and "𝔸" takes two UTF-16 units, so both
    // become Key_unknown and can be typed only through their text. A name missing from the table
    // above also ends here and is typed whole, so a new special key needs its own entry there.
    const QString upper = name.toUpper();
    const int key = upper.size() == 1 && upper.at(0).unicode() < 0x80 ? int(upper.at(0).unicode()) : int(Qt::Key_unknown);
    return {key, name, {}};
}

// Channels named as given, ids 1, 2, ...
Channels named(const QStringList &names)
{
    Channels channels;
    // Ids start at 1 and follow the order given, so in a fresh list a channel's id equals its
    // number. Each call makes new records, even for the same names.
    for (qsizetype i = 0; i < names.size(); ++i)
        channels.append(std::make_shared<Channel>(
            Channel{i + 1, names.at(i), QStringLiteral("http://127.0.0.1:9/%1.ts").arg(i + 1), {}}));
    return channels;
}

QStringList namesOf(const ChannelList &list)
{
    QStringList names;
    for (const ChannelPtr &channel : list.items())
        names << channel->name;
    return names;
}

// Reads each number twice, through numberAt and through the model's NumberRole, and returns {-1}
// as soon as the two differ. No expected list holds -1, so a disagreement fails the caller's
// comparison.
QList<int> numbersOf(const GuideSearchChannels &rows)
{
    QList<int> numbers;
    for (int row = 0; row < rows.size(); ++row) {
        numbers << rows.numberAt(row);
        if (rows.data(rows.index(row), GuideSearchChannels::NumberRole).toInt() != numbers.last())
            return {-1};
    }
    return numbers;
}

// A source that shows some of the channels, each with its own number, as
// the guide's favourites do: every second channel of a list, numbered by
// its place in that list.
class EverySecond : public ChannelList {
public:
    explicit EverySecond(const Channels &all)
    {
        // Takes the indexes 0, 2, 4 and so on: of six channels the first, third and fifth are
        // shown.
        Channels shown;
        for (qsizetype i = 0; i < all.size(); i += 2)
            shown.append(all.at(i));
        replaceAll(shown);
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Turns a row back into its place in the full list, counted from 1: rows 0, 1, 2 give 1,
        // 3, 5. The formula holds only while the rows stay as the constructor filled them; a move
        // or refill of this source would make the numbers wrong.
        return role == numberRole ? QVariant(2 * index.row() + 1) : ChannelList::data(index, role);
    }
    QHash<int, QByteArray> roleNames() const override
    {
        // The role's value is private to this class, so other code has to look it up here under
        // the name "number". The base names are kept, since the other roles are still answered by
        // ChannelList::data.
        QHash<int, QByteArray> names = ChannelList::roleNames();
        names.insert(numberRole, "number");
        return names;
    }

private:
    // Must not equal a role that ChannelList uses, because data() would then answer that role with
    // the number.
    static constexpr int numberRole = Qt::UserRole + 40;
};
} // namespace

class TestGuideSearch : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
    // row defined there, so the two must be renamed together.
    void keys_data();
    void keys();
    void rows_data();
    void rows();
    void rowsOverASourceWithNumbers();
    void followsItsSource();
    void aLetterThatKeepsTheRowsLeavesThemAlone();
    void stateFollowsTheRows();
};

void TestGuideSearch::keys_data()
{
    QTest::addColumn<QStringList>("presses");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("last"); // what the last press did

    // The column "last" is declared as int, and Qt Test checks the type of each value streamed
    // into a row. Copying the enumerators into int constants makes the types agree.
    const int notMine = GuideSearchText::NotMine, handled = GuideSearchText::Handled, close = GuideSearchText::Close;
    QTest::newRow("letters type") << QStringList{"z", "ä", "h"} << "zäh" << false << handled;
    QTest::newRow("digits type") << QStringList{"1", "2"} << "12" << false << handled;
    QTest::newRow("Backspace erases the last") << QStringList{"a", "b", "Backspace"} << "a" << false << handled;
    QTest::newRow("Backspace on nothing") << QStringList{"Backspace"} << "" << false << handled;
    // "𝔸" is a surrogate pair, two QChars in the string. Removing only the last QChar would leave
    // "a" followed by half a character.
    QTest::newRow("Backspace erases a character outside the first plane whole")
        << QStringList{"a", "𝔸", "Backspace"} << "a" << false << handled;
    QTest::newRow("Escape clears") << QStringList{"a", "b", "Escape"} << "" << false << handled;
    QTest::newRow("Escape on nothing closes") << QStringList{"Escape"} << "" << false << close;
    // The same key gives two results: the first Escape finds "ab" and clears it, the second finds
    // no text and asks to close.
    QTest::newRow("Escape twice closes") << QStringList{"a", "b", "Escape", "Escape"} << "" << false << close;
    QTest::newRow("G on nothing closes") << QStringList{"G"} << "" << false << close;
    QTest::newRow("g on nothing closes") << QStringList{"g"} << "" << false << close;
    QTest::newRow("G after a letter types") << QStringList{"a", "G"} << "aG" << false << handled;
    // G is judged by the text at the moment of the press: after "a" and Backspace the text is
    // empty again, so g closes instead of typing.
    QTest::newRow("G closes again once all is erased") << QStringList{"a", "Backspace", "g"} << "" << false << close;
    QTest::newRow("Ctrl+F makes G a letter") << QStringList{"Ctrl+F", "g"} << "g" << true << handled;
    // Contrast with the same keys without Ctrl+F two rows above: once the search is active, an
    // empty text no longer turns G into the closing key.
    QTest::newRow("Ctrl+F: G types with nothing left") << QStringList{"Ctrl+F", "a", "Backspace", "g"} << "g" << true
                                                        << handled;
    // Escape here clears "g" and also ends the active state, which the following g shows by
    // closing instead of typing.
    QTest::newRow("Escape ends the active search") << QStringList{"Ctrl+F", "g", "Escape", "g"} << "" << false << close;
    QTest::newRow("Escape on an active empty search closes") << QStringList{"Ctrl+F", "Escape"} << "" << false << close;
    QTest::newRow("a leading space is not the search's") << QStringList{"Space"} << "" << false << notMine;
    QTest::newRow("a space between words") << QStringList{"a", "Space", "b"} << "a b" << false << handled;
    QTest::newRow("Ctrl with a letter is not typed") << QStringList{"a", "Ctrl+A"} << "a" << false << notMine;
    // The text "A" is printable here, so only the modifiers can keep it out of the search.
    QTest::newRow("Ctrl+Shift with a letter is not typed") << QStringList{"Ctrl+Shift+A"} << "" << false << notMine;
    QTest::newRow("AltGr types") << QStringList{"AltGr+@"} << "@" << false << handled;
    QTest::newRow("Enter is not the search's") << QStringList{"a", "Return"} << "a" << false << notMine;
    QTest::newRow("arrows are not the search's") << QStringList{"a", "Down"} << "a" << false << notMine;
    QTest::newRow("Tab is not the search's") << QStringList{"Tab"} << "" << false << notMine;
    // Six presses more than fit: the surplus ones leave the text as it is but still count as
    // handled, so they are not passed on as somebody else's keys.
    QStringList many;
    for (int i = 0; i < GuideSearchText::maxLength + 6; ++i)
        many << QStringLiteral("a");
    QTest::newRow("typing stops at the limit") << many << QString(GuideSearchText::maxLength, u'a') << false << handled;
}

void TestGuideSearch::keys()
{
    QFETCH(QStringList, presses);
    GuideSearchText search;
    QSignalSpy changes(&search, &GuideSearchText::textChanged);
    int last = -1;
    QString before;
    int expectedChanges = 0;
    // Counts how often the text really differs after a press, which sets the number of signals to
    // expect. "a", "b", "Escape" make three changes; Ctrl+F followed by Escape makes none,
    // although the active state flips twice.
    for (const QString &name : presses) {
        const Press press = pressOf(name);
        last = search.press(press.key, press.text, int(press.modifiers.toInt()));
        if (search.text() != before)
            ++expectedChanges;
        before = search.text();
    }
    QTEST(search.text(), "text");
    QTEST(search.isActive(), "active");
    QTEST(last, "last");
    QCOMPARE(changes.size(), expectedChanges); // told once per change, never without one
}

void TestGuideSearch::rows_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("numbers");

    // The list: 1 Zähler TV, 2 Straße 1, 3 Das Erste, 4 Sport1, 5 Kanal 12, 6 Café.
    QTest::newRow("nothing typed: every channel")
        << "" << QStringList{"Zähler TV", "Straße 1", "Das Erste", "Sport1", "Kanal 12", "Café"}
        << QList<int>{1, 2, 3, 4, 5, 6};
    // Matching ignores case and accents on both sides: "zahler" finds "Zähler TV", and further
    // down "CAFÉ" finds "Café".
    QTest::newRow("an umlaut without its e") << "zahler" << QStringList{"Zähler TV"} << QList<int>{1};
    QTest::newRow("ss for ß") << "strasse" << QStringList{"Straße 1"} << QList<int>{2};
    // Digits are looked for in the names, not in the channel numbers: channel 1, "Zähler TV", is
    // not found, while "Kanal 12" is, because its name contains a 1.
    QTest::newRow("a digit") << "1" << QStringList{"Straße 1", "Sport1", "Kanal 12"} << QList<int>{2, 4, 5};
    QTest::newRow("two digits") << "12" << QStringList{"Kanal 12"} << QList<int>{5};
    QTest::newRow("a letter in several names") << "e" << QStringList{"Zähler TV", "Straße 1", "Das Erste", "Café"}
                                               << QList<int>{1, 2, 3, 6};
    QTest::newRow("an accent typed") << "CAFÉ" << QStringList{"Café"} << QList<int>{6};
    QTest::newRow("nothing matches") << "xyz" << QStringList{} << QList<int>{};
}

void TestGuideSearch::rows()
{
    QFETCH(QString, typed);
    // Declared before the model that points to it, so it is destroyed after it. The other tests
    // here keep the same order.
    ChannelList all;
    all.replaceAll(named({"Zähler TV", "Straße 1", "Das Erste", "Sport1", "Kanal 12", "Café"}));
    GuideSearchChannels rows;
    rows.setSource(&all);
    rows.setTyped(typed);
    QTEST(namesOf(rows), "names");
    QTEST(numbersOf(rows), "numbers");
    // Counts the channels before filtering, so it stays 6 even when no row is left.
    QCOMPARE(rows.sourceCount(), 6);
    // Number 5 is "Kanal 12". With "1" typed the rows hold the numbers 2, 4, 5, so it is on row 2;
    // with "12" it is alone on row 0; unfiltered it is on row 4. The remaining texts filter it
    // out, which gives -1.
    QCOMPARE(rows.rowOfNumber(5), typed == "1" ? 2 : typed == "12" ? 0 : typed.isEmpty() ? 4 : -1);
}

// Over a source that shows some channels only, the search keeps the
// source's numbers: they are the channels' numbers in the whole list.
void TestGuideSearch::rowsOverASourceWithNumbers()
{
    EverySecond shown(named({"Eins", "Zwei", "Drei", "Vier", "Fünf", "Sechs"})); // Eins 1, Drei 3, Fünf 5
    GuideSearchChannels rows;
    rows.setSource(&shown);
    QCOMPARE(numbersOf(rows), (QList<int>{1, 3, 5}));
    // "Drei" must keep 3. Counting the source's rows instead of asking for its number role would
    // give 2.
    rows.setTyped(QStringLiteral("e"));
    QCOMPARE(namesOf(rows), (QStringList{"Eins", "Drei"}));
    QCOMPARE(numbersOf(rows), (QList<int>{1, 3}));
    rows.setTyped(QStringLiteral("funf"));
    QCOMPARE(namesOf(rows), QStringList{"Fünf"});
    QCOMPARE(numbersOf(rows), QList<int>{5});
    QCOMPARE(rows.rowOfNumber(5), 0);
    // "Zwei" has number 2 in the full list, but the source does not show it, so there is no row to
    // find. Below, numberAt answers 0 for rows out of range, which cannot be mistaken for a
    // channel because numbers start at 1.
    QCOMPARE(rows.rowOfNumber(2), -1);
    QCOMPARE(rows.numberAt(1), 0);
    QCOMPARE(rows.numberAt(-1), 0);
}

// A refill or a move of the source is filtered with the text typed so far,
// and the demo set stays the demo set.
void TestGuideSearch::followsItsSource()
{
    ChannelList all;
    all.replaceAll(named({"Kanal A", "Kanal B", "Sport"}));
    GuideSearchChannels rows;
    rows.setSource(&all);
    rows.setTyped(QStringLiteral("kanal"));
    // Created after the source and the text are set, so it counts only what the source's own
    // changes cause.
    QSignalSpy changed(&rows, &ChannelList::changed);
    QCOMPARE(namesOf(rows), (QStringList{"Kanal A", "Kanal B"}));

    // After the move "Kanal B" has number 1 although its id is 2: numbers are places in the list,
    // not ids, and have to be taken anew when the source changes.
    all.move(1, 0);
    QCOMPARE(namesOf(rows), (QStringList{"Kanal B", "Kanal A"}));
    QCOMPARE(numbersOf(rows), (QList<int>{1, 2}));
    all.replaceAll(named({"Sport", "Kanal C"}), ChannelList::Origin::Demo);
    QCOMPARE(namesOf(rows), QStringList{"Kanal C"});
    QCOMPARE(numbersOf(rows), QList<int>{2});
    QVERIFY(rows.isDemo());
    QCOMPARE(rows.sourceCount(), 2);
    // One signal for the move and one for the refill.
    QCOMPARE(changed.size(), 2);

    rows.setSource(nullptr);
    QVERIFY(rows.isEmpty());
    QCOMPARE(rows.sourceCount(), 0);
    all.replaceAll(named({"Kanal D"})); // no longer followed
    QVERIFY(rows.isEmpty());
}

// A letter that lets the same channels through does not make the view
// build its rows anew.
void TestGuideSearch::aLetterThatKeepsTheRowsLeavesThemAlone()
{
    ChannelList all;
    all.replaceAll(named({"Kanal 1", "Kanal 2", "Sport"}));
    GuideSearchChannels rows;
    rows.setSource(&all);
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    // "k" drops "Sport", so the rows change and one reset is due. "ka" and "kanal" let the same
    // two channels through and must add none; "kanal 2" leaves one row and brings the second
    // reset.
    rows.setTyped(QStringLiteral("k"));
    QCOMPARE(resets.size(), 1);
    rows.setTyped(QStringLiteral("ka"));
    rows.setTyped(QStringLiteral("kanal"));
    QCOMPARE(resets.size(), 1);
    rows.setTyped(QStringLiteral("kanal 2"));
    QCOMPARE(resets.size(), 2);
    QCOMPARE(namesOf(rows), QStringList{"Kanal 2"});
}

// The guide's state over the search's rows: a new text keeps the time
// window, and the state reads the channels of the rows now shown.
void TestGuideSearch::stateFollowsTheRows()
{
    ChannelList all;
    Channels channels = named({"Kanal 1", "Kanal 2", "Sport"});
    const QDateTime evening(QDate(2026, 12, 17), QTime(18, 10), Qt::LocalTime);
    // Gives every channel one programme from 18:00 to 19:00, that is 600 seconds before and 3000
    // seconds after 18:10, so that it is running when the guide opens. The records are filled
    // before the list gets them.
    for (const ChannelPtr &channel : channels)
        channel->programs.append({channel->name + QStringLiteral(" am Abend"), evening.addSecs(-600),
                                  evening.addSecs(3000), QByteArray()});
    all.replaceAll(channels);
    GuideSearchChannels rows;
    rows.setSource(&all);
    GuideState state;
    state.setChannels(&rows);
    state.open(1, evening);
    const QDateTime windowStart = state.windowStart();
    QCOMPARE(state.focusedTitle(), QStringLiteral("Kanal 2 am Abend"));

    rows.setTyped(QStringLiteral("sport"));
    // Channel 2 is filtered out, so rowOfNumber returns -1, and the clamp to 0 puts the focus on
    // the first remaining row.
    state.focusRow(std::max(0, rows.rowOfNumber(2)));
    QCOMPARE(state.focusedRow(), 0);
    QCOMPARE(state.focusedTitle(), QStringLiteral("Sport am Abend"));
    QCOMPARE(state.windowStart(), windowStart);

    rows.setTyped(QStringLiteral("xyz"));
    // With no rows left the state must not read a channel at its old focus: it falls back to the
    // placeholder title and gives no cells.
    QCOMPARE(state.focusedTitle(), QStringLiteral("Keine Sendungsinformationen"));
    QVERIFY(state.shownCellsOf(0).isEmpty());
    QCOMPARE(state.windowStart(), windowStart);
}

// Runs the tests on a QCoreApplication, without a display. The class with Q_OBJECT is defined in
// this .cpp, so the .moc include below is needed to compile its meta-object code.
QTEST_GUILESS_MAIN(TestGuideSearch)
#include "tst_guide_search.moc"
