// The rows of the programme guide: all channels, or the favourites alone in
// the user's channel order, each with its number in the whole list, in step
// with the list; and the guide's state on them when the set shown changes.

#include "test_data.h"
#include "store/user_settings.h"
#include "widgets/guide/guide_shown_channels.h"
#include "widgets/guide/guide_state.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// "<number>:<name>" per row.
QStringList rowsOf(const GuideShownChannels &shown)
{
    // Reads through data() and its roles, as a view does, so the order, the numbers and the role
    // answers are checked in one comparison.
    QStringList rows;
    for (int row = 0; row < shown.rowCount(); ++row) {
        const QModelIndex index = shown.index(row);
        rows << QStringLiteral("%1:%2").arg(shown.data(index, GuideShownChannels::NumberRole).toInt())
                    .arg(shown.data(index, ChannelList::NameRole).toString());
    }
    return rows;
}
} // namespace

class TestGuideShownChannels : public QObject {
    Q_OBJECT

private slots:
    void rows_data();
    void rows();
    void followsTheList_data();
    void followsTheList();
    void rowAfterSwitch_data();
    void rowAfterSwitch();
    void stateFollowsTheSwitch();
};

void TestGuideShownChannels::rows_data()
{
    // A QVariant, so that "nothing stored" (an invalid value) stays distinct from any stored text,
    // including a damaged one.
    QTest::addColumn<QVariant>("favourites"); // the stored text
    QTest::addColumn<bool>("demo");
    QTest::addColumn<QStringList>("all");
    QTest::addColumn<QStringList>("favouritesOnly");

    // The user's order is 5, 3, 9, 7.
    const QStringList all{"1:Kanal 5", "2:Kanal 3", "3:Kanal 9", "4:Kanal 7"};
    QTest::newRow("none stored") << QVariant() << false << all << QStringList{};
    QTest::newRow("in the user's order, not the marking order")
        << QVariant("[7,3]") << false << all << QStringList{"2:Kanal 3", "4:Kanal 7"};
    QTest::newRow("ids no channel has") << QVariant("[99,9]") << false << all << QStringList{"3:Kanal 9"};
    QTest::newRow("all of them") << QVariant("[9,7,5,3]") << false << all << all;
    QTest::newRow("damaged") << QVariant("[9,") << false << all << QStringList{};
    // Id 9 is stored and is also present among the channels; only the list's demo origin keeps it
    // from being a favourite.
    QTest::newRow("the demo set has none") << QVariant("[9]") << true << all << QStringList{};
}

void TestGuideShownChannels::rows()
{
    QFETCH(QVariant, favourites);
    QFETCH(bool, demo);
    QFETCH(QStringList, all);
    QFETCH(QStringList, favouritesOnly);

    TestData data;
    // Written as raw text, because UserSettings takes a list of ids and could not store the
    // damaged value.
    if (favourites.isValid())
        data.store().setString(QStringLiteral("favourite_channels"), favourites.toString());
    data.channels().replaceAll(channelsWithIds({5, 3, 9, 7}), demo ? ChannelList::Origin::Demo : ChannelList::Origin::Guide);
    GuideShownChannels shown;
    // Preferences come before the source here and after it in the tests below, so both orders have
    // to work.
    shown.setPreferences(&data.store());
    shown.setSource(&data.channels());
    QCOMPARE(rowsOf(shown), all);
    QCOMPARE(shown.at(1), data.channels().at(1)); // the list's own records

    QSignalSpy resets(&shown, &QAbstractItemModel::modelReset);
    shown.setFavouritesOnly(true);
    QCOMPARE(rowsOf(shown), favouritesOnly);
    // Exactly one reset per switch, also in the "all of them" case, where the rows before and
    // after are the same.
    QCOMPARE(resets.size(), 1);
    shown.setFavouritesOnly(false);
    QCOMPARE(rowsOf(shown), all);
}

void TestGuideShownChannels::followsTheList_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("favouritesOnly");

    // Channels 5, 3, 9, 7 with the favourites 9 and 5.
    QTest::newRow("moved") << "move" << QStringList{"1:Kanal 9", "2:Kanal 5"};
    QTest::newRow("refilled without a favourite") << "refill" << QStringList{"2:Kanal 9"};
    QTest::newRow("emptied") << "empty" << QStringList{};
}

void TestGuideShownChannels::followsTheList()
{
    QFETCH(QString, change);
    QFETCH(QStringList, favouritesOnly);

    TestData data;
    UserSettings(data.store()).setFavouriteChannels({9, 5});
    data.channels().replaceAll(channelsWithIds({5, 3, 9, 7}));
    GuideShownChannels shown;
    shown.setSource(&data.channels());
    shown.setPreferences(&data.store());
    shown.setFavouritesOnly(true);
    QCOMPARE(rowsOf(shown), (QStringList{"1:Kanal 5", "3:Kanal 9"}));

    // Starts counting after the setup, so each kind of change has to give exactly one signal, with
    // no extra one for the filtering.
    QSignalSpy changes(&shown, &ChannelList::changed);
    if (change == QLatin1String("move"))
        data.channels().move(2, 0);
    else if (change == QLatin1String("refill"))
        data.channels().replaceAll(channelsWithIds({3, 9, 7}));
    else
        data.channels().replaceAll({});
    QCOMPARE(rowsOf(shown), favouritesOnly);
    QCOMPARE(changes.size(), 1);
}

void TestGuideShownChannels::rowAfterSwitch_data()
{
    QTest::addColumn<int>("focusedNumber");
    QTest::addColumn<int>("playingNumber");
    QTest::addColumn<int>("row");

    // The favourites are the channels numbered 2 and 4.
    QTest::newRow("the focused channel is shown") << 4 << 2 << 1;
    QTest::newRow("else the playing one") << 3 << 2 << 0;
    QTest::newRow("else the first row") << 3 << 1 << 0;
    // Number 0 belongs to no channel, so the playing channel 4 decides. It is on row 1, which
    // tells this choice apart from the fallback to the first row.
    QTest::newRow("nothing was focused") << 0 << 4 << 1;
}

void TestGuideShownChannels::rowAfterSwitch()
{
    QFETCH(int, focusedNumber);
    QFETCH(int, playingNumber);
    QFETCH(int, row);

    TestData data;
    UserSettings(data.store()).setFavouriteChannels({7, 3});
    data.channels().replaceAll(channelsWithIds({5, 3, 9, 7}));
    GuideShownChannels shown;
    shown.setSource(&data.channels());
    shown.setPreferences(&data.store());
    shown.setFavouritesOnly(true);
    QCOMPARE(shown.rowAfterSwitch(focusedNumber, playingNumber), row);
    QCOMPARE(shown.numberAt(row), row == 0 ? 2 : 4);
    // Only the rows 0 and 1 exist, so row 2 has no number. Number 3 is in the list but is not a
    // favourite, hence no row below.
    QCOMPARE(shown.numberAt(2), 0);
    QCOMPARE(shown.rowOfNumber(3), -1);
}

// The guide's state on the shown rows: switching the set keeps the focused
// time and never reads the focus of one set in the other.
void TestGuideShownChannels::stateFollowsTheSwitch()
{
    TestData data;
    UserSettings(data.store()).setFavouriteChannels({7});
    const QDateTime start(QDate(2026, 12, 17), QTime(18, 0));
    Channels channels = channelsWithIds({5, 3, 9, 7});
    for (const ChannelPtr &channel : channels) {
        // Four programmes of an hour each, 18:00 to 22:00, titled with the channel's name and the
        // starting hour, so a title shows both the focused row and the focused time.
        for (int i = 0; i < 4; ++i) {
            const QDateTime from = start.addSecs(i * 3600);
            channel->programs.append({channel->name + from.toString(QStringLiteral(" HH")), from, from.addSecs(3600), {}});
        }
    }
    data.channels().replaceAll(channels);
    GuideShownChannels shown;
    shown.setSource(&data.channels());
    shown.setPreferences(&data.store());
    GuideState state;
    state.setChannels(&shown);
    // Opens at 19:10 on "Kanal 3"; one step right moves the focus to the programme that starts at
    // 20:00.
    state.open(1, start.addSecs(3600 + 600));
    state.moveRight();
    QCOMPARE(state.focusedTitle(), QStringLiteral("Kanal 3 20"));

    // Must be read before the switch, because a row means another channel afterwards. Here it is
    // 2, which is not among the favourites, so the focus goes to row 0, "Kanal 7", still at 20:00.
    const int focusedNumber = shown.numberAt(state.focusedRow());
    shown.setFavouritesOnly(true);
    state.focusRow(shown.rowAfterSwitch(focusedNumber, 2));
    QCOMPARE(state.focusedRow(), 0);
    QCOMPARE(state.focusedTitle(), QStringLiteral("Kanal 7 20"));

    shown.setFavouritesOnly(false);
    // Number 4 is "Kanal 7", the channel focused just before; in the whole list it is on row 3.
    state.focusRow(shown.rowAfterSwitch(4, 2));
    QCOMPARE(state.focusedRow(), 3);
    QCOMPARE(state.focusedTitle(), QStringLiteral("Kanal 7 20"));

    // No favourites left: nothing to focus.
    UserSettings(data.store()).setFavouriteChannels({});
    // The favourites were emptied while all channels were shown, so this switch has to use the
    // stored choice as it is now, not the one from the earlier switch.
    shown.setFavouritesOnly(true);
    state.focusRow(shown.rowAfterSwitch(4, 2));
    QCOMPARE(state.focusedTitle(), QStringLiteral("Keine Sendungsinformationen"));
    QVERIFY(state.shownCellsOf(0).isEmpty());
}

QTEST_GUILESS_MAIN(TestGuideShownChannels)
#include "tst_guide_shown_channels.moc"
