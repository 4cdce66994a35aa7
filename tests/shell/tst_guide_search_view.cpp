// Finding a channel by name in the programme guide, in the real window with
// a fake player: typed letters and digits leave the rows whose names contain
// them, shown above the rows; Backspace erases, Escape clears and then
// closes, G closes while nothing is typed and types otherwise, Enter
// switches to the focused row's channel; Ctrl+F in the playback opens the
// guide with the search active, where G types as the first letter too.

#include "root_window.h"

#include <QQuickStyle>

namespace {
// The channels, numbered from 1: a few with names that need folding, then
// "Kanal 6" to "Kanal 40" and "Wetter 41" to "Wetter 45", which have no
// "a". The second plays.
const QStringList firstNames{"Das Erste", "Zähler TV", "Straße 1", "Sat.1 Sport", "Magenta"};
constexpr int channelCount = 45;
constexpr int playingNumber = 2;

QString nameOf(int number)
{
    if (number <= firstNames.size())
        return firstNames.at(number - 1);
    return (number <= 40 ? QStringLiteral("Kanal %1") : QStringLiteral("Wetter %1")).arg(number);
}

qint64 idOf(int number)
{
    return 100 + number;
}

// A press as the keyboard sends it: "Escape", "Backspace", "Return",
// "Down", "G" (the key, which types "g"), "Ctrl+F", or a character, typed as it
// is (with its key where it has a plain one).
void press(QWindow *window, const QString &name)
{
    static const QHash<QString, QPair<Qt::Key, Qt::KeyboardModifiers>> named{
        {QStringLiteral("Escape"), {Qt::Key_Escape, {}}},   {QStringLiteral("Backspace"), {Qt::Key_Backspace, {}}},
        {QStringLiteral("Return"), {Qt::Key_Return, {}}},   {QStringLiteral("Down"), {Qt::Key_Down, {}}},
        {QStringLiteral("G"), {Qt::Key_G, {}}}, {QStringLiteral("Ctrl+F"), {Qt::Key_F, Qt::ControlModifier}},
        {QStringLiteral("Tab"), {Qt::Key_Tab, {}}},
    };
    if (named.contains(name)) {
        const auto [key, modifiers] = named.value(name);
        QTest::keyClick(window, key, modifiers);
        return;
    }
    const QChar c = name.at(0);
    const Qt::Key key = c.isLetterOrNumber() && c.unicode() < 0x80 ? Qt::Key(c.toUpper().unicode())
                        : c == u' '                                 ? Qt::Key_Space
                                                                     : Qt::Key_unknown;
    QTest::sendKeyEvent(QTest::Press, window, key, name, {});
    QTest::sendKeyEvent(QTest::Release, window, key, name, {});
}

// Each character of `text` a press of its own.
QStringList typing(const QString &text)
{
    QStringList presses;
    for (QChar c : text)
        presses << QString(c);
    return presses;
}
} // namespace

class TestGuideSearchView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }
    void init();
    void cleanup()
    {
        m_window = nullptr;
        m_root.reset();
        m_data.reset();
    }

    void keys_data();
    void keys();
    void enterSwitchesToTheFocusedFilteredRow();
    void ctrlFOpensTheGuideWithTheSearchActive();
    void ctrlFInTheGuide();
    void searchWithinTheFavourites();

private:
    void waitForPages(int expected) const { m_root->waitForPages(expected); }
    void openGuide()
    {
        QTest::keyClick(m_window, Qt::Key_G);
        waitForPages(2);
    }
    QQuickItem *item(const QString &name) const { return m_root->item(name); }
    QString text(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QString();
    }
    QQuickItem *rows() const { return item(QStringLiteral("guideRows")); }
    // The numbers of the rows the guide shows, as its list's model has them.
    QList<int> shownNumbers() const;
    // The number of the focused row's channel; 0 for none. The list's
    // current row and its item follow the guide's focus.
    int focusedNumber() const;
    QString timeSlotLabels() const;

    std::unique_ptr<TestData> m_data;
    std::unique_ptr<RootWindow> m_root;
    QQuickWindow *m_window = nullptr; // the root's window
};

void TestGuideSearchView::init()
{
    m_data = std::make_unique<TestData>();
    Channels channels;
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime first = now.addSecs(-2 * 3600).addSecs(-now.time().second());
    for (int number = 1; number <= channelCount; ++number) {
        auto channel = std::make_shared<Channel>(
            Channel{idOf(number), nameOf(number), QStringLiteral("http://127.0.0.1:9/%1.m3u8").arg(idOf(number)), {}});
        for (int i = 0; i < 16; ++i) {
            const QDateTime start = first.addSecs(i * 1800);
            channel->programs.append({channel->name + QStringLiteral(": ") + start.toString(QStringLiteral("HH:mm")),
                                      start, start.addSecs(1800), {}});
        }
        channels.append(channel);
    }
    m_data->channels().replaceAll(channels);
    m_data->store().setInt(QStringLiteral("last_channel"), idOf(playingNumber));
    m_root = std::make_unique<RootWindow>(*m_data);
    m_root->load();
    if (QTest::currentTestFailed())
        return;
    m_window = m_root->window();
    QTRY_COMPARE(m_root->focusName(), QStringLiteral("keyListener"));
    QCOMPARE(m_root->player()->openedUrls.size(), 1);
}

QList<int> TestGuideSearchView::shownNumbers() const
{
    QList<int> numbers;
    auto *model = qobject_cast<QAbstractItemModel *>(rows()->property("model").value<QObject *>());
    if (!model)
        return {-1};
    const int role = int(model->roleNames().key(QByteArrayLiteral("number")));
    for (int row = 0; row < model->rowCount(); ++row)
        numbers << model->data(model->index(row, 0), role).toInt();
    return numbers;
}

int TestGuideSearchView::focusedNumber() const
{
    QObject *guideState = rows()->parentItem()->property("guideState").value<QObject *>();
    const int row = guideState->property("focusedRow").toInt();
    const QList<int> numbers = shownNumbers();
    if (row < 0 || row >= numbers.size())
        return 0;
    if (rows()->property("currentIndex").toInt() != row)
        return -1;
    // The focused row's item is in the list's view, and shows the channel.
    QQuickItem *rowItem = item(QStringLiteral("guideRow_%1").arg(row));
    if (!rowItem || rowItem->property("number").toInt() != numbers.at(row))
        return -2;
    const qreal top = rows()->property("contentY").toReal();
    if (rowItem->y() < top - 0.5 || rowItem->y() + rowItem->height() > top + rows()->height() + 0.5)
        return -3;
    return numbers.at(row);
}

QString TestGuideSearchView::timeSlotLabels() const
{
    QObject *guideState = rows()->parentItem()->property("guideState").value<QObject *>();
    QStringList labels;
    for (const QVariant &slot : guideState->property("timeSlots").toList())
        labels << slot.toMap().value(QStringLiteral("label")).toString();
    return labels.join(' ');
}

void TestGuideSearchView::keys_data()
{
    QTest::addColumn<QStringList>("presses");
    QTest::addColumn<QString>("typed"); // shown above the rows
    QTest::addColumn<QList<int>>("numbers"); // of the rows shown; empty with `closed`
    QTest::addColumn<int>("focused"); // number of the focused channel; 0 for none
    QTest::addColumn<bool>("closed");

    QList<int> all;
    for (int number = 1; number <= channelCount; ++number)
        all << number;
    QList<int> kanal1x;
    for (int number = 10; number <= 19; ++number)
        kanal1x << number;

    QTest::newRow("nothing typed") << QStringList{} << "" << all << playingNumber << false;
    QTest::newRow("an umlaut typed without its e") << typing("zahler") << "zahler" << QList<int>{2} << 2 << false;
    QTest::newRow("an umlaut typed as ae") << typing("zaeh") << "zaeh" << QList<int>{2} << 2 << false;
    QTest::newRow("ss for ß") << typing("strasse") << "strasse" << QList<int>{3} << 3 << false;
    QTest::newRow("capitals") << typing("SPORT") << "SPORT" << QList<int>{4} << 4 << false;
    QTest::newRow("digits") << typing("12") << "12" << QList<int>{12} << 12 << false;
    QTest::newRow("a name and a digit") << typing("kanal 1") << "kanal 1" << kanal1x << 10 << false;
    QTest::newRow("the focused channel still shown keeps the focus")
        << typing("t") << "t" << QList<int>{1, 2, 3, 4, 5, 41, 42, 43, 44, 45} << 2 << false;
    // Far down the list, on a row that keeps its place while the rows after
    // it go: the list is made anew and must show it again.
    QStringList down;
    for (int i = 0; i < 28; ++i)
        down << QStringLiteral("Down");
    QTest::newRow("a row far down that keeps its place stays in view")
        << down + typing("a") << "a" << all.mid(0, 40) << 30 << false;
    QTest::newRow("a row far down that moves stays in view")
        << down + typing("k") << "k" << all.mid(5, 35) << 30 << false;
    QTest::newRow("Backspace erases a letter") << QStringList{"s", "p", "x", "Backspace"} << "sp" << QList<int>{4} << 4
                                               << false;
    QTest::newRow("Backspace back to every channel: the focus stays")
        << QStringList{"s", "p", "Backspace", "Backspace"} << "" << all << 4 << false;
    QTest::newRow("a text that matches nothing") << typing("xq") << "xq" << QList<int>{} << 0 << false;
    QTest::newRow("Escape clears the text") << QStringList{"m", "a", "Escape"} << "" << all << 5 << false;
    QTest::newRow("Escape twice closes") << QStringList{"m", "a", "Escape", "Escape"} << "" << QList<int>{} << 0
                                         << true;
    QTest::newRow("G with nothing typed closes") << QStringList{"G"} << "" << QList<int>{} << 0 << true;
    QTest::newRow("G after a letter types") << QStringList{"a", "G"} << "ag" << QList<int>{5} << 5 << false;
    QTest::newRow("G once the text is erased closes") << QStringList{"a", "Backspace", "G"} << "" << QList<int>{} << 0
                                                      << true;
}

void TestGuideSearchView::keys()
{
    QFETCH(QStringList, presses);
    QFETCH(bool, closed);
    openGuide();
    QCOMPARE(text(QStringLiteral("guideSearchText")), QString());
    QVERIFY(item(QStringLiteral("guideSearchHint"))->isVisible());
    QCOMPARE(text(QStringLiteral("guideSearchHint")), QStringLiteral("Tippen, um Sender zu suchen"));
    const QString window = timeSlotLabels();

    for (const QString &name : presses)
        press(m_window, name);
    if (closed) {
        waitForPages(1);
        QTRY_COMPARE(m_root->focusName(), QStringLiteral("keyListener"));
        QCOMPARE(m_root->player()->openedUrls.size(), 1); // no switch
        return;
    }
    QCOMPARE(m_root->depth(), 2);
    QTEST(text(QStringLiteral("guideSearchText")), "typed");
    QFETCH(QString, typed);
    QCOMPARE(item(QStringLiteral("guideSearchHint"))->isVisible(), typed.isEmpty());
    QTEST(shownNumbers(), "numbers");
    QTEST(focusedNumber(), "focused");
    QFETCH(QList<int>, numbers);
    QCOMPARE(item(QStringLiteral("guideSearchNothing"))->isVisible(), numbers.isEmpty());
    if (!typed.isEmpty())
        QCOMPARE(text(QStringLiteral("guideSearchCount")), QStringLiteral("%1 Sender").arg(numbers.size()));
    QCOMPARE(timeSlotLabels(), window); // the time window stays
    if (!numbers.isEmpty())
        QVERIFY(text(QStringLiteral("focusedTitle")).startsWith(nameOf(focusedNumber()) + QStringLiteral(": ")));
}

// Enter switches to the channel of the focused row, which is not its
// channel's place in the whole list.
void TestGuideSearchView::enterSwitchesToTheFocusedFilteredRow()
{
    openGuide();
    for (const QString &name : typing("kanal 1"))
        press(m_window, name);
    press(m_window, QStringLiteral("Down"));
    press(m_window, QStringLiteral("Down"));
    QCOMPARE(focusedNumber(), 12);
    press(m_window, QStringLiteral("Return"));
    waitForPages(1);
    QCOMPARE(m_root->player()->openedUrls.last(), QStringLiteral("http://127.0.0.1:9/%1.m3u8").arg(idOf(12)));
    QCOMPARE(m_data->store().getInt(QStringLiteral("last_channel")), std::optional<qint64>(idOf(12)));

    // With nothing shown, Enter switches to nothing.
    QTRY_COMPARE(m_root->focusName(), QStringLiteral("keyListener"));
    openGuide();
    for (const QString &name : typing("xq"))
        press(m_window, name);
    press(m_window, QStringLiteral("Return"));
    QCOMPARE(m_root->depth(), 2);
    QCOMPARE(m_root->player()->openedUrls.size(), 2);
}

// Ctrl+F in the playback opens the guide with the search active: G is a
// letter then, the first too, until Escape clears the search.
void TestGuideSearchView::ctrlFOpensTheGuideWithTheSearchActive()
{
    press(m_window, QStringLiteral("Ctrl+F"));
    waitForPages(2);
    QQuickItem *guide = rows()->parentItem();
    QVERIFY(guide->property("searchActive").toBool());
    QCOMPARE(focusedNumber(), playingNumber);
    for (const QString &name : QStringList{"G", "e"})
        press(m_window, name);
    QCOMPARE(text(QStringLiteral("guideSearchText")), QStringLiteral("ge"));
    QCOMPARE(shownNumbers(), QList<int>{5}); // "Magenta"
    QCOMPARE(m_root->player()->openedUrls.size(), 1);
    press(m_window, QStringLiteral("Escape"));
    QCOMPARE(text(QStringLiteral("guideSearchText")), QString());
    QVERIFY(!guide->property("searchActive").toBool());
    press(m_window, QStringLiteral("G"));
    waitForPages(1);
    QTRY_COMPARE(m_root->focusName(), QStringLiteral("keyListener"));
    QCOMPARE(m_root->player()->openedUrls.size(), 1);

    // G opens it as before, with the search not active.
    openGuide();
    QVERIFY(!rows()->parentItem()->property("searchActive").toBool());
}

void TestGuideSearchView::ctrlFInTheGuide()
{
    openGuide();
    press(m_window, QStringLiteral("Ctrl+F"));
    QVERIFY(rows()->parentItem()->property("searchActive").toBool());
    press(m_window, QStringLiteral("G"));
    QCOMPARE(m_root->depth(), 2);
    QCOMPARE(text(QStringLiteral("guideSearchText")), QStringLiteral("g"));
    QCOMPARE(shownNumbers(), QList<int>{5});
    QCOMPARE(focusedNumber(), 5);
}

// The search filters within the shown set: the favourites alone (Tab), in
// the user's order, and all channels again with the text kept.
void TestGuideSearchView::searchWithinTheFavourites()
{
    m_data->store().setString(QStringLiteral("favourite_channels"),
                              QStringLiteral("[%1,%2,%3,%4]").arg(idOf(2)).arg(idOf(4)).arg(idOf(12)).arg(idOf(41)));
    openGuide();
    press(m_window, QStringLiteral("Tab"));
    QCOMPARE(shownNumbers(), (QList<int>{2, 4, 12, 41}));
    press(m_window, QStringLiteral("a"));
    QCOMPARE(shownNumbers(), (QList<int>{2, 4, 12}));
    QCOMPARE(text(QStringLiteral("guideSearchCount")), QStringLiteral("3 Sender"));
    QVERIFY(!item(QStringLiteral("favouritesHint"))->isVisible()); // a favourite matched: no hint of an empty list
    press(m_window, QStringLiteral("x"));
    QCOMPARE(shownNumbers(), QList<int>{});
    QVERIFY(!item(QStringLiteral("favouritesHint"))->isVisible()); // nothing matched, but the favourites are there
    QVERIFY(item(QStringLiteral("guideSearchNothing"))->isVisible());
    press(m_window, QStringLiteral("Backspace"));
    QCOMPARE(focusedNumber(), 2);
    press(m_window, QStringLiteral("Tab")); // all channels, the text kept
    QCOMPARE(text(QStringLiteral("guideSearchText")), QStringLiteral("a"));
    QList<int> withA;
    for (int number = 1; number <= 40; ++number)
        withA << number;
    QCOMPARE(shownNumbers(), withA);
    QCOMPARE(focusedNumber(), 2);
}

QTEST_MAIN(TestGuideSearchView)
#include "tst_guide_search_view.moc"
