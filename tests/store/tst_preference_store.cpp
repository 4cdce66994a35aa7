/*
 * Runs PreferenceStore on real files in temporary folders: values, kinds and key order must
 * survive a restart, a failed save must keep the value in memory, and a file that cannot be
 * decoded must be moved aside with its bytes intact. A restart is played by letting a store go out
 * of scope and opening another on the same folder. Table rows describe writes that apply()
 * replays, and sameValue() judges what comes back. Expected log lines are announced with
 * QTest::ignoreMessage before the call that causes them, and Qt Test fails a test whose announced
 * message never arrives.
 */
#include "store/preference_file.h"
#include "store/preference_store.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// One write of a session, or a clear().
struct Write {
    QString key;
    PreferenceValue value;
    // When set, key and value are ignored.
    bool clears = false;
};
using Session = QList<Write>;
using Sessions = QList<Session>;
using Entry = std::pair<QString, PreferenceValue>;
using Entries = QList<Entry>;

Write clearAll()
{
    return {{}, {}, true};
}

void apply(PreferenceStore &store, const Write &write)
{
    // Tested first, because a clearing write still carries a default value, which would otherwise
    // be stored under the empty key.
    if (write.clears)
        store.clear();
    else if (const auto *number = std::get_if<double>(&write.value))
        store.setDouble(write.key, *number);
    else if (const auto *integer = std::get_if<qint64>(&write.value))
        store.setInt(write.key, *integer);
    else
        store.setString(write.key, std::get<QString>(write.value));
}

// Same kind and same value; NaN equals NaN and -0.0 differs from 0.0.
bool sameValue(const PreferenceValue &a, const PreferenceValue &b)
{
    // Past this check both hold the same kind, so std::get<double>(b) cannot throw. An integer 7
    // and a double 7.0 count as different.
    if (a.index() != b.index())
        return false;
    // Plain == would call NaN different from itself and fail the "nan" row, and it would let
    // "minus zero" pass after losing its sign.
    if (const auto *x = std::get_if<double>(&a)) {
        const double y = std::get<double>(b);
        return std::isnan(*x) ? std::isnan(y) : (*x == y && std::signbit(*x) == std::signbit(y));
    }
    return a == b;
}

QString describe(const std::optional<PreferenceValue> &value)
{
    if (!value)
        return QStringLiteral("absent");
    // 17 significant digits tell any two different doubles apart, so a rounding error shows in the
    // failure message: 0.1 prints as 0.10000000000000001.
    if (const auto *number = std::get_if<double>(&*value))
        return QStringLiteral("double %1").arg(*number, 0, 'g', 17);
    if (const auto *integer = std::get_if<qint64>(&*value))
        return QStringLiteral("int %1").arg(*integer);
    return QStringLiteral("string \"%1\"").arg(std::get<QString>(*value));
}

// A file that cannot be opened gives the same result as an empty one. Where that matters, the
// caller has to check separately that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held. A failure ends the whole run, since the test would go on with the
// wrong input. The data is flushed when file is destroyed on return.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
}

QString storeFile(const QTemporaryDir &directory)
{
    return directory.filePath(QString::fromLatin1(PreferenceStore::fileName));
}

// Sorted by name, so two listings of the same files compare equal.
QStringList damagedFiles(const QTemporaryDir &directory)
{
    return QDir(directory.path()).entryList({QStringLiteral("preferences.damaged-*.json")}, QDir::Files, QDir::Name);
}

// The new name ends in eight digits, six digits and an optional further number, which can keep
// names apart when the first two groups are equal.
const QRegularExpression damagedLogLine(
    QStringLiteral("^\\[preferences\\] The settings file .*/preferences\\.json is damaged .*moved it to .*"
                   "/preferences\\.damaged-\\d{8}-\\d{6}(-\\d+)?\\.json"));

} // namespace

// Lets QTest::addColumn and QFETCH carry these types. The macro must stand outside any namespace,
// and Entries needs its alias because a macro argument cannot hold the bare comma of
// std::pair<QString, PreferenceValue>.
Q_DECLARE_METATYPE(Sessions)
Q_DECLARE_METATYPE(Entries)

class TestPreferenceStore : public QObject {
    Q_OBJECT

private slots:
    void keepsKindsAndOrderAcrossRestarts_data();
    void keepsKindsAndOrderAcrossRestarts();
    void typedReadOfAnotherKindIsAbsent();
    void writesReachTheDiskWithoutWaiting();
    void failedWriteKeepsTheValueAndLogs();
    void damagedFileIsSetAside_data();
    void damagedFileIsSetAside();
    void everyDamagedFileKeepsItsOwnCopy();
    void unopenableStoreNamesThePath_data();
    void unopenableStoreNamesThePath();
    void defaultDirectoryFollowsTheDataHome();
};

// Each inner list of a row is one run of the store, from opening to closing. The expected entries
// are in the order keys() must give after one more opening.
void TestPreferenceStore::keepsKindsAndOrderAcrossRestarts_data()
{
    QTest::addColumn<Sessions>("sessions");
    QTest::addColumn<Entries>("expected");

    // The number 7 and the text "7" must stay apart, and 1.0 must not come back as an integer
    // although it has no fraction.
    QTest::newRow("each kind keeps its kind")
        << Sessions{{{"volume", 1.0}, {"channel", qint64(7)}, {"text", QString("7")}}}
        << Entries{{"volume", 1.0}, {"channel", qint64(7)}, {"text", QString("7")}};

    constexpr auto maxInt = std::numeric_limits<qint64>::max();
    constexpr auto minInt = std::numeric_limits<qint64>::min();
    constexpr auto inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 2^53 + 1 = 9007199254740993 is the first positive integer a double cannot hold; it would
    // come back as 9007199254740992. JSON has no number for NaN or the infinities, so these rows
    // also need another form in the file.
    QTest::newRow("numbers at the limits")
        << Sessions{{{"max", maxInt}, {"min", minInt}, {"beyond 53 bits", qint64((1LL << 53) + 1)},
                     {"tenth", 0.1}, {"third", 1.0 / 3}, {"largest", std::numeric_limits<double>::max()},
                     {"tiniest", std::numeric_limits<double>::denorm_min()}, {"minus zero", -0.0},
                     {"nan", nan}, {"inf", inf}, {"minus inf", -inf}}}
        << Entries{{"max", maxInt}, {"min", minInt}, {"beyond 53 bits", qint64((1LL << 53) + 1)},
                   {"tenth", 0.1}, {"third", 1.0 / 3}, {"largest", std::numeric_limits<double>::max()},
                   {"tiniest", std::numeric_limits<double>::denorm_min()}, {"minus zero", -0.0},
                   {"nan", nan}, {"inf", inf}, {"minus inf", -inf}};

    const QString special = QStringLiteral("Grüße \U0001F4FA \"quoted\" back\\slash\nnew line\ttab");
    // The empty string is a key like any other. The null QString() may come back as an empty text,
    // since QString treats the two as equal in comparisons.
    QTest::newRow("texts")
        << Sessions{{{"", QString("empty key")}, {"empty", QString()}, {"special", special},
                     {"channel_order", QString("[12,-1,7]")}, {"ключ 🔑", QString("unicode key")}}}
        << Entries{{"", QString("empty key")}, {"empty", QString()}, {"special", special},
                   {"channel_order", QString("[12,-1,7]")}, {"ключ 🔑", QString("unicode key")}};

    // A key's place comes from its first write: a turns from a double into a text and b goes from
    // 2 to 20, yet the order stays a, b, c.
    QTest::newRow("rewriting keeps the place, also with another kind")
        << Sessions{{{"a", 1.0}, {"b", qint64(2)}, {"c", QString("3")}, {"a", QString("new")}, {"b", qint64(20)}}}
        << Entries{{"a", QString("new")}, {"b", qint64(20)}, {"c", QString("3")}};

    // The first run leaves zulu, alpha. The second appends mike and bravo, while zulu and the
    // repeated mike change only their values. The third sets alpha to 9 in second place.
    QTest::newRow("stored keys first, then new keys in order of first write")
        << Sessions{{{"zulu", 1.0}, {"alpha", qint64(1)}},
                    {{"mike", QString("m")}, {"zulu", 2.0}, {"bravo", qint64(5)}, {"mike", QString("m2")}},
                    {{"alpha", qint64(9)}}}
        << Entries{{"zulu", 2.0}, {"alpha", qint64(9)}, {"mike", QString("m2")}, {"bravo", qint64(5)}};

    // The clear has a run of its own, so it has to empty what the first run saved on closing.
    QTest::newRow("clear then restart is empty")
        << Sessions{{{"last_volume", 0.3}, {"last_channel", qint64(4)}}, {clearAll()}}
        << Entries{};

    QTest::newRow("clear in the same run")
        << Sessions{{{"last_volume", 0.3}, clearAll()}}
        << Entries{};

    // If clear() dropped the values but kept the old order, the keys would come back as a, b.
    QTest::newRow("writes after clear start a new order")
        << Sessions{{{"a", 1.0}, {"b", 2.0}}, {clearAll(), {"b", 3.0}, {"a", 4.0}}}
        << Entries{{"b", 3.0}, {"a", 4.0}};

    // Counting down from 99 gives an order that sorting by key would not produce, so it can only
    // come from the order of the writes.
    Session many;
    Entries manyExpected;
    for (int i = 99; i >= 0; --i) {
        const QString key = QStringLiteral("key %1").arg(i);
        const Write write{key, qint64(i)};
        many.append(write);
        manyExpected.append({key, write.value});
    }
    QTest::newRow("many keys in reverse name order") << Sessions{many} << manyExpected;
}

void TestPreferenceStore::keepsKindsAndOrderAcrossRestarts()
{
    QFETCH(Sessions, sessions);
    QFETCH(Entries, expected);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());

    for (const Session &session : sessions) {
        auto opened = PreferenceStore::open(directory.path());
        QVERIFY2(opened.store, qPrintable(opened.error));
        for (const Write &write : session) {
            apply(*opened.store, write);
            // Reads see the write at once, before it reaches the disk.
            if (write.clears)
                QVERIFY(opened.store->keys().isEmpty());
            else
                QVERIFY2(opened.store->get(write.key) && sameValue(*opened.store->get(write.key), write.value),
                         qPrintable(write.key + u' ' + describe(opened.store->get(write.key))));
        }
    } // closing the store writes what is pending

    auto reopened = PreferenceStore::open(directory.path());
    QVERIFY2(reopened.store, qPrintable(reopened.error));
    QStringList expectedKeys;
    for (const auto &[key, value] : expected) {
        expectedKeys.append(key);
        const auto stored = reopened.store->get(key);
        QVERIFY2(stored && sameValue(*stored, value),
                 qPrintable(QStringLiteral("%1: stored %2, expected %3").arg(key, describe(stored), describe(value))));
    }
    // The loop above looks up expected keys only. Comparing the whole list also finds surplus keys
    // and a wrong order.
    QCOMPARE(reopened.store->keys(), expectedKeys);
    // A file set aside as damaged leaves an empty store behind, which the rows that expect no
    // entries would otherwise accept.
    QCOMPARE(damagedFiles(directory), QStringList());
}

// The typed getters do not convert, even where nothing would be lost: the integer 5 is absent for
// getDouble(), and the text "5" is absent for getInt().
void TestPreferenceStore::typedReadOfAnotherKindIsAbsent()
{
    QTemporaryDir directory;
    auto opened = PreferenceStore::open(directory.path());
    QVERIFY(opened.store);
    PreferenceStore &store = *opened.store;
    store.setDouble("double", 0.5);
    store.setInt("int", 5);
    store.setString("text", "5");

    QCOMPARE(store.getDouble("double"), 0.5);
    QCOMPARE(store.getInt("double"), std::nullopt);
    QCOMPARE(store.getString("double"), std::nullopt);
    QCOMPARE(store.getInt("int"), 5);
    QCOMPARE(store.getDouble("int"), std::nullopt);
    QCOMPARE(store.getString("text"), QString("5"));
    QCOMPARE(store.getInt("text"), std::nullopt);
    QCOMPARE(store.getDouble("absent"), std::nullopt);
    QVERIFY(!store.get("absent"));
}

void TestPreferenceStore::writesReachTheDiskWithoutWaiting()
{
    QTemporaryDir directory;
    auto opened = PreferenceStore::open(directory.path());
    QVERIFY(opened.store);
    for (int i = 0; i <= 200; ++i)
        opened.store->setInt("last_channel", i);

    // The background writer gets there on its own; the last state wins.
    const auto stored = [&] {
        // Decodes the file itself, because the store would answer from memory. A file that is
        // missing or does not decode gives a default value, which is not the integer 200, so the
        // polling goes on.
        auto decoded = PreferenceFile::decode(readFile(storeFile(directory)));
        return decoded.entries ? decoded.entries->values.value("last_channel") : PreferenceValue();
    };
    // The store is still open while this polls, so the write done on closing cannot be what makes
    // the value appear.
    QTRY_COMPARE(stored(), PreferenceValue(qint64(200)));
}

void TestPreferenceStore::failedWriteKeepsTheValueAndLogs()
{
    QTemporaryDir base;
    // A subfolder, so it can be removed and replaced by a file while base stays in place for the
    // final tidying up.
    const QString directory = base.filePath("settings");
    auto opened = PreferenceStore::open(directory);
    QVERIFY(opened.store);
    // The folder vanishes behind the store's back; a file takes its place.
    QVERIFY(QDir(directory).removeRecursively());
    writeFile(directory, "in the way");

    // Announced before the write, as the background writer may try to save at any time after
    // setDouble(). The path is escaped because its dots would otherwise match any character.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^\\[preferences\\] Could not save the settings to "
                                                       + QRegularExpression::escape(opened.store->filePath())));
    opened.store->setDouble("last_volume", 0.25);
    // Without this the checks below could run before any save had been tried.
    opened.store->flush();
    QCOMPARE(opened.store->getDouble("last_volume"), 0.25);
    QCOMPARE(readFile(directory), QByteArray("in the way"));
}

// Each row must be rejected as a whole, not read in part. From "top level array" on, the content
// is valid JSON with the wrong structure, going from the outermost value down to single entries.
void TestPreferenceStore::damagedFileIsSetAside_data()
{
    QTest::addColumn<QByteArray>("content");

    // Encoded by the real code, so the truncated row stays half of a genuine file when the format
    // changes.
    PreferenceEntries valid;
    valid.order = QStringList{"last_volume", "device"};
    valid.values = {{"last_volume", 0.5}, {"device", QString("pulse")}};
    const QByteArray validFile = PreferenceFile::encode(valid);

    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("truncated") << validFile.left(validFile.size() / 2);
    // The length is given because the first byte is zero: without it QByteArray would stop there
    // and repeat the empty row.
    QTest::newRow("garbage bytes") << QByteArray("\x00\xff\xfe\x01garbage\x80\x81", 13);
    QTest::newRow("top level array") << QByteArray(R"([{"key":"a","type":"int","value":"1"}])");
    QTest::newRow("another program's JSON") << QByteArray(R"({"last_volume":0.5})");
    // Well formed apart from the version. Moving it aside keeps the content from being overwritten
    // by the next save.
    QTest::newRow("newer version")
        << QByteArray(R"({"format":"vistaro-preferences","version":2,"entries":[]})");
    QTest::newRow("entries not an array")
        << QByteArray(R"({"format":"vistaro-preferences","version":1,"entries":{}})");
    QTest::newRow("entry not an object")
        << QByteArray(R"({"format":"vistaro-preferences","version":1,"entries":[5]})");
    QTest::newRow("unknown kind")
        << QByteArray(R"({"format":"vistaro-preferences","version":1,"entries":[{"key":"a","type":"bool","value":true}]})");
    // Integers are stored as text, so a bare JSON number is refused even when it is as small as 7.
    QTest::newRow("integer as a JSON number")
        << QByteArray(R"({"format":"vistaro-preferences","version":1,"entries":[{"key":"a","type":"int","value":7}]})");
    // Taking the leading 7 and dropping the rest would hide the damage.
    QTest::newRow("integer text that is no number")
        << QByteArray(R"({"format":"vistaro-preferences","version":1,"entries":[{"key":"a","type":"int","value":"7x"}]})");
    QTest::newRow("double as other text")
        << QByteArray(R"({"format":"vistaro-preferences","version":1,"entries":[{"key":"a","type":"double","value":"half"}]})");
    QTest::newRow("text as a number")
        << QByteArray(R"({"format":"vistaro-preferences","version":1,"entries":[{"key":"a","type":"string","value":1}]})");
    // Both entries are valid alone, but nothing tells whether 1 or 2 is the right value.
    QTest::newRow("key twice")
        << QByteArray(R"({"format":"vistaro-preferences","version":1,"entries":[)"
                      R"({"key":"a","type":"int","value":"1"},{"key":"a","type":"int","value":"2"}]})");
}

void TestPreferenceStore::damagedFileIsSetAside()
{
    QFETCH(QByteArray, content);
    QTemporaryDir directory;
    writeFile(storeFile(directory), content);

    QTest::ignoreMessage(QtInfoMsg, damagedLogLine);
    {
        auto opened = PreferenceStore::open(directory.path());
        QVERIFY2(opened.store, qPrintable(opened.error));
        QCOMPARE(opened.store->keys(), QStringList());
        // Checked before setInt(), whose save creates the file anew. At this point it shows that
        // the damaged file was moved, not copied.
        QVERIFY(!QFile::exists(storeFile(directory)));
        opened.store->setInt("last_channel", 3);
    }

    const QStringList aside = damagedFiles(directory);
    // QCOMPARE leaves the function on a mismatch, so aside.first() is reached only when there is
    // exactly one copy.
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(directory.filePath(aside.first())), content);

    // The store works on as usual and leaves the damaged copy alone.
    auto reopened = PreferenceStore::open(directory.path());
    QVERIFY(reopened.store);
    QCOMPARE(reopened.store->getInt("last_channel"), 3);
    // An unchanged list also shows that the file written after the damage was accepted on this
    // opening.
    QCOMPARE(damagedFiles(directory), aside);
}

// The three damaged files follow each other quickly, so their time-based names may coincide. No
// copy may replace an earlier one.
void TestPreferenceStore::everyDamagedFileKeepsItsOwnCopy()
{
    QTemporaryDir directory;
    const QList<QByteArray> contents{"first {", "second [", "third"};
    for (const QByteArray &content : contents) {
        writeFile(storeFile(directory), content);
        QTest::ignoreMessage(QtInfoMsg, damagedLogLine);
        // The opened store is a temporary that is destroyed at the end of this statement, before
        // the next damaged file is written.
        QVERIFY(PreferenceStore::open(directory.path()).store);
    }
    QList<QByteArray> kept;
    for (const QString &name : damagedFiles(directory))
        kept.append(readFile(directory.filePath(name)));
    // Ordered by content, so the check does not depend on how the names of the copies sort.
    std::sort(kept.begin(), kept.end());
    QCOMPARE(kept, (QList<QByteArray>{"first {", "second [", "third"}));
}

void TestPreferenceStore::unopenableStoreNamesThePath_data()
{
    QTest::addColumn<QString>("directory"); // relative to a fresh temporary folder
    QTest::addColumn<QString>("blocker");   // a regular file created there first
    QTest::addColumn<QString>("named");     // the path the error must name

    // Root may write anywhere, so a regular file in the way stands in for a
    // folder without rights.
    QTest::newRow("folder below a regular file") << "file/settings" << "file" << "file/settings";
    QTest::newRow("folder is a regular file") << "file" << "file" << "file";
    // The empty blocker makes the test create a folder called preferences.json. The error must
    // then name that path, not just the settings folder.
    QTest::newRow("store file is a folder") << "settings" << "" << "settings/preferences.json";
}

void TestPreferenceStore::unopenableStoreNamesThePath()
{
    QFETCH(QString, directory);
    QFETCH(QString, blocker);
    QFETCH(QString, named);
    QTemporaryDir base;
    if (!blocker.isEmpty())
        writeFile(base.filePath(blocker), "not a folder");
    else
        QVERIFY(QDir(base.path()).mkpath(QStringLiteral("settings/preferences.json")));

    auto opened = PreferenceStore::open(base.filePath(directory));
    QVERIFY(!opened.store);
    // Only the path is required, so the rest of the message can be reworded freely.
    QVERIFY2(opened.error.contains(base.filePath(named)), qPrintable(opened.error));
}

void TestPreferenceStore::defaultDirectoryFollowsTheDataHome()
{
    QTemporaryDir dataHome;
    // qgetenv() returns a null array for an unset variable and an empty one for a variable set to
    // nothing. The isNull() test below relies on this to put back the right state.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    const QString directory = PreferenceStore::defaultDirectory();
    {
        // Opened without an argument while the variable still points to the temporary folder, so
        // it must choose the same place as defaultDirectory().
        auto opened = PreferenceStore::open();
        QVERIFY2(opened.store, qPrintable(opened.error));
        opened.store->setDouble("last_volume", 0.75);
        QCOMPARE(opened.store->filePath(), QDir(directory).filePath("preferences.json"));
    }
    saved.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", saved);

    // The added slash rules out a sibling folder whose name only starts the same: /tmp/ab is not
    // below /tmp/a.
    QVERIFY2(directory.startsWith(dataHome.path() + u'/'), qPrintable(directory));
    // The store was closed at the end of the block above, so its pending write has been carried
    // out by now.
    QVERIFY(QFile::exists(QDir(directory).filePath("preferences.json")));
}

QTEST_GUILESS_MAIN(TestPreferenceStore)
#include "tst_preference_store.moc"
