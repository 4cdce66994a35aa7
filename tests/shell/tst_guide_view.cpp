// The programme guide in the real window with a fake player: G (or a right
// click) opens it over the playback at now on the playing channel, the
// arrows move, Enter switches and closes, Escape closes without a switch;
// the wheel scrolls the list at once and leaves the focus where it is.

#include "root_window.h"

#include <QAccessible>
#include <QQuickStyle>
#include <QWheelEvent>

// Drives the whole root window by synthetic key, mouse and wheel events and reads the result back
// from QML items found by object name, from the fake player's list of opened addresses and from
// the store. Qt Test runs init() before and cleanup() after each test, so each one starts with
// fresh data, a new window and channel 3 playing. The tests then open the guide as a second page
// above the playback. Row numbers in the checks follow from the order of ids in init(): row 0 is
// channel 5, row 1 channel 3, row 2 channel 9.
class TestGuideView : public QObject {
    Q_OBJECT

private slots:
    // The style has to be chosen before any QML that uses Qt Quick Controls is loaded; this slot
    // runs once, ahead of the first init().
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }
    void init();
    void cleanup()
    {
        // Teardown goes against the order of construction: the pointer into the root first, then
        // the root, which was built on *m_data, and the data last.
        m_window = nullptr;
        m_root.reset();
        m_data.reset();
    }

    void opensAtNowOnThePlayingChannelAndSwitches();
    void escapeClosesWithoutASwitch();
    void showsTheDescriptionAsPlainText();
    void rightClickOpensIt();
    void wheelScrollsWholeNotchesAndKeepsTheFocus();
    void tabShowsTheFavouritesInTheUsersOrder();
    void tabsSwitchByPointer();
    void emptyFavouritesShowAHint();

private:
    void waitForPages(int expected) const { m_root->waitForPages(expected); }
    // Gives an empty string for a missing item as well as for an empty text, so a comparison with
    // a non-empty text also proves that the item exists.
    QString text(const QString &name) const
    {
        QQuickItem *item = findItem(m_window->contentItem(), name);
        return item ? item->property("text").toString() : QString();
    }

    // Declared before m_root, so that the implicit destruction, which runs in reverse order, also
    // ends the window before its data.
    std::unique_ptr<TestData> m_data;
    std::unique_ptr<RootWindow> m_root;
    QQuickWindow *m_window = nullptr; // the root's window
};

// Three channels with half-hour programmes around the present, named
// "<channel>: <start>", then forty more, so that the list is longer than
// the view; the second channel is stored as the last one. The programmes
// of the third have a long description with markup in it.
const QByteArray longDescription = "<b>Fett?</b> <img src=\"http://127.0.0.1:9/x.png\"> "
                                   + QByteArray("Eine lange Beschreibung. ").repeated(160);

void TestGuideView::init()
{
    m_data = std::make_unique<TestData>();
    // The order is deliberately not by number: rows and channel ids differ, so a mix-up of the two
    // shows. With 21 to 60 added there are 43 channels.
    QList<int> ids{5, 3, 9};
    for (int id = 21; id <= 60; ++id)
        ids.append(id);
    Channels channels = channelsWithIds(ids, QStringLiteral(".m3u8"));
    const QDateTime now = QDateTime::currentDateTime();
    // Sixteen half hours from two hours ago to six hours ahead, aligned to the current minute
    // rather than to the clock's half hours. At 20:10:30 the first starts at 18:10:00 and the
    // fifth (i = 4) at 20:10:00, so the running one has just begun and has neighbours on both
    // sides.
    const QDateTime first = now.addSecs(-2 * 3600).addSecs(-now.time().second());
    for (const ChannelPtr &channel : channels) {
        for (int i = 0; i < 16; ++i) {
            const QDateTime start = first.addSecs(i * 1800);
            const QString title = channel->name + QStringLiteral(": ") + start.toString(QStringLiteral("HH:mm"));
            // Only channel 9 gets the long text with markup; the others get a short one derived
            // from the title, which a test can rebuild from the title shown.
            const QByteArray description = channel->id == 9 ? longDescription : "Über " + title.toUtf8();
            channel->programs.append({title, start, start.addSecs(1800), description});
        }
    }
    // Channels and last channel must be in place before load(), since the window picks what to
    // play from them as it starts.
    m_data->channels().replaceAll(channels);
    m_data->store().setInt(QStringLiteral("last_channel"), 3);
    m_root = std::make_unique<RootWindow>(*m_data);
    m_root->load();
    // A failed check inside load() returns only from load(), so the failure has to be asked for
    // here before the window is used.
    if (QTest::currentTestFailed())
        return;
    m_window = m_root->window();
    // Focus arrives asynchronously; a key sent before the listener has it could get lost.
    QTRY_VERIFY(m_window->activeFocusItem() && m_window->activeFocusItem()->objectName() == "keyListener");
    // Exactly one address has been opened at this point. Later checks on the size of the list
    // count from this one.
    QCOMPARE(m_root->player()->openedUrls, QStringList{QStringLiteral("http://127.0.0.1:9/3.m3u8")});
}

void TestGuideView::opensAtNowOnThePlayingChannelAndSwitches()
{
    QTest::keyClick(m_window, Qt::Key_G);
    waitForPages(2);
    QQuickItem *rows = findItem(m_window->contentItem(), QStringLiteral("guideRows"));
    QVERIFY(rows);
    QCOMPARE(rows->property("currentIndex").toInt(), 1);
    // The programme running now, on the playing channel.
    const QDateTime now = QDateTime::currentDateTime();
    const Channel &playing = *m_data->channels().at(1);
    // Start is inclusive and stop exclusive, so at the very turn of a half hour only the later
    // programme matches.
    const auto running = std::find_if(playing.programs.cbegin(), playing.programs.cend(),
                                      [&](const ProgramEntry &p) { return p.start <= now && now < p.stop; });
    QVERIFY(running != playing.programs.cend());
    const QString title = text(QStringLiteral("focusedTitle"));
    // std::next() can be dereferenced here: the running programme is the fifth of sixteen, or the
    // sixth if time has moved on.
    QVERIFY2(title == running->title || title == std::next(running)->title, qPrintable(title)); // a half hour may turn
    QQuickItem *nowLine = findItem(m_window->contentItem(), QStringLiteral("nowLine"));
    QVERIFY(nowLine);
    QVERIFY(nowLine->isVisible());
    QVERIFY(findItem(m_window->contentItem(), QStringLiteral("focusedCell")));

    QTest::keyClick(m_window, Qt::Key_Right);
    QVERIFY(text(QStringLiteral("focusedTitle")) != title);
    QTest::keyClick(m_window, Qt::Key_Down);
    QCOMPARE(rows->property("currentIndex").toInt(), 2);
    QVERIFY(text(QStringLiteral("focusedTitle")).startsWith(QStringLiteral("Kanal 9: ")));
    // Two steps up from row 2 pass the playing channel and end on row 0, channel 5, so that Enter
    // has a different channel to switch to.
    QTest::keyClick(m_window, Qt::Key_Up);
    QTest::keyClick(m_window, Qt::Key_Up);
    QCOMPARE(rows->property("currentIndex").toInt(), 0);
    QTest::keyClick(m_window, Qt::Key_Return);
    waitForPages(1);
    QCOMPARE(m_root->player()->openedUrls.last(), QStringLiteral("http://127.0.0.1:9/5.m3u8"));
    // The switch is also written to the store, where the next start finds its channel.
    QCOMPARE(m_data->store().getInt(QStringLiteral("last_channel")), std::optional<qint64>(5));
    QTRY_VERIFY(m_window->activeFocusItem() && m_window->activeFocusItem()->objectName() == "keyListener");
}

void TestGuideView::escapeClosesWithoutASwitch()
{
    QTest::keyClick(m_window, Qt::Key_G);
    waitForPages(2);
    // Moves the focus off the playing channel first; otherwise Escape would have no other channel
    // it could wrongly switch to.
    QTest::keyClick(m_window, Qt::Key_Down);
    QTest::keyClick(m_window, Qt::Key_Escape);
    waitForPages(1);
    QCOMPARE(m_root->player()->openedUrls.size(), 1);
    QTRY_VERIFY(m_window->activeFocusItem() && m_window->activeFocusItem()->objectName() == "keyListener");
}

// Below the focused programme's title and times, its description as plain
// text: markup shows as written, and a long one is cut inside the panel,
// which keeps its height. Screen readers get the text as its description.
void TestGuideView::showsTheDescriptionAsPlainText()
{
    QAccessible::setActive(true);
    QTest::keyClick(m_window, Qt::Key_G);
    waitForPages(2);
    QQuickItem *details = findItem(m_window->contentItem(), QStringLiteral("guideDetails"));
    QQuickItem *description = findItem(m_window->contentItem(), QStringLiteral("focusedDescription"));
    QVERIFY(details && description);
    // Taken while the short description is shown, to compare with the height once the long one is
    // in the panel.
    const qreal panelHeight = details->height();
    QCOMPARE(text(QStringLiteral("focusedDescription")), QStringLiteral("Über ") + text(QStringLiteral("focusedTitle")));
    QVERIFY(!description->property("truncated").toBool());

    // Down leads from channel 3 to channel 9, the one with the long description.
    QTest::keyClick(m_window, Qt::Key_Down);
    const QString shown = QString::fromUtf8(longDescription);
    QCOMPARE(text(QStringLiteral("focusedDescription")), shown);
    QCOMPARE(description->property("textFormat").toInt(), 0); // Text.PlainText
    QVERIFY(description->property("truncated").toBool());
    QCOMPARE(details->height(), panelHeight);
    // Both rectangles must be in the same coordinates, so the text's bounds are mapped into those
    // of the panel.
    const QRectF inPanel = description->mapRectToItem(details, description->boundingRect());
    QVERIFY(QRectF(0, 0, details->width(), details->height()).contains(inPanel));
    QVERIFY(description->clip());
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(description);
    QVERIFY(accessible);
    // Screen readers get the full text, although the visible one is truncated.
    QCOMPARE(accessible->text(QAccessible::Description), shown);
    QAccessible::setActive(false);
}

void TestGuideView::rightClickOpensIt()
{
    QTest::mouseClick(m_window, Qt::RightButton, {}, QPoint(640, 300));
    waitForPages(2);
    QVERIFY(findItem(m_window->contentItem(), QStringLiteral("guideRows")));
    // G closes the guide as well as opening it, whichever way it was opened.
    QTest::keyClick(m_window, Qt::Key_G);
    waitForPages(1);
}

void TestGuideView::wheelScrollsWholeNotchesAndKeepsTheFocus()
{
    QTest::keyClick(m_window, Qt::Key_G);
    waitForPages(2);
    QQuickItem *rows = findItem(m_window->contentItem(), QStringLiteral("guideRows"));
    QVERIFY(rows);
    QVERIFY(rows->parentItem());
    const QString title = text(QStringLiteral("focusedTitle"));
    const qreal rowHeight = rows->parentItem()->property("rowHeight").toReal();
    // The largest contentY: the list's end then sits at the bottom edge of the view.
    const qreal last = rows->property("contentHeight").toReal() - rows->height();
    // Leaves room for the steps below, which go down 4.5 rows at most before the one meant to hit
    // the end.
    QVERIFY(last > 10 * rowHeight);
    const QPointF over = rows->mapToScene(QPointF(rows->width() / 2, rows->height() / 2));
    // Sends one wheel event to the middle of the list. sendEvent() delivers it before it returns,
    // so the position can be checked right away, without waiting.
    const auto turn = [&](QPoint angle, QPoint pixels = {}) {
        QWheelEvent event(over, m_window->mapToGlobal(over), pixels, angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(m_window, &event);
    };
    // Each contentY is the position after all steps so far, not the distance of one. A notch is an
    // angle of 120 and moves three rows, so 60 moves 1.5: 0, 3, 4.5, then back to 1.5 rows. In the
    // touchpad step the 10 pixels count and not the angle of 20, which would be half a row. The
    // last two steps ask for 15 and 300 rows and are held at the ends.
    const struct {
        const char *what;
        QPoint angle, pixels;
        qreal contentY;
    } steps[] = {
        {"a notch down: three rows", {0, -120}, {}, 3 * rowHeight},
        {"half a notch of a fine wheel", {0, -60}, {}, 4.5 * rowHeight},
        {"a notch up", {0, 120}, {}, 1.5 * rowHeight},
        {"a touchpad: its own distance", {0, 20}, {0, 10}, 1.5 * rowHeight - 10},
        {"up past the top: stops there", {0, 5 * 120}, {}, 0},
        {"down past the end: stops there", {0, -100 * 120}, {}, last},
    };
    for (const auto &step : steps) {
        turn(step.angle, step.pixels);
        // qFuzzyCompare() compares relative to the size of its values and is of no use near 0,
        // which is one of the expected positions; adding 1 to both sides avoids that.
        QVERIFY2(qFuzzyCompare(rows->property("contentY").toReal() + 1, step.contentY + 1), step.what);
        QVERIFY2(!rows->property("flicking").toBool(), step.what); // no glide goes on
    }
    // The focus stays on row 1 even with the list scrolled to its end, where that row is out of
    // view.
    QCOMPARE(rows->property("currentIndex").toInt(), 1);
    QCOMPARE(text(QStringLiteral("focusedTitle")), title);
    QTest::keyClick(m_window, Qt::Key_Escape);
    waitForPages(1);
}

// Tab shows the favourites alone, in the user's order, numbered as in the
// whole list; Enter switches to the focused favourite, Backspace back to
// the channel played before; Tab again shows every channel.
void TestGuideView::tabShowsTheFavouritesInTheUsersOrder()
{
    // Stored in another order than the rows expected below: 5, 9, 30 is the order of the channel
    // list, which decides, not that of this setting.
    m_data->store().setString(QStringLiteral("favourite_channels"), QStringLiteral("[30,9,5]"));
    QTest::keyClick(m_window, Qt::Key_G);
    waitForPages(2);
    QQuickItem *rows = findItem(m_window->contentItem(), QStringLiteral("guideRows"));
    QVERIFY(rows);
    QVERIFY(findItem(m_window->contentItem(), QStringLiteral("allChannelsTab"))->property("selected").toBool());
    QCOMPARE(rows->property("count").toInt(), 43);

    QTest::keyClick(m_window, Qt::Key_Tab);
    QVERIFY(findItem(m_window->contentItem(), QStringLiteral("favouritesTab"))->property("selected").toBool());
    QVERIFY(!findItem(m_window->contentItem(), QStringLiteral("allChannelsTab"))->property("selected").toBool());
    QTRY_COMPARE(rows->property("count").toInt(), 3);
    // Reads the row's accessible name, number and channel together. It is empty while the row does
    // not exist yet, so the first call is retried.
    const auto rowName = [&](int row) {
        QQuickItem *item = findItem(m_window->contentItem(), QStringLiteral("guideRow_%1").arg(row));
        QAccessibleInterface *accessible = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        return accessible ? accessible->text(QAccessible::Name) : QString();
    };
    QAccessible::setActive(true);
    QTRY_COMPARE(rowName(0), QStringLiteral("1 Kanal 5"));
    QCOMPARE(rowName(1), QStringLiteral("3 Kanal 9"));
    // Channel 30 is the tenth of those from 21 on and comes after the first three, hence number 13
    // even as the third favourite.
    QCOMPARE(rowName(2), QStringLiteral("13 Kanal 30"));
    QAccessible::setActive(false);
    QVERIFY(!findItem(m_window->contentItem(), QStringLiteral("favouritesHint"))->isVisible());
    // The playing channel (number 2) is no favourite: the focus is on the first.
    QCOMPARE(rows->property("currentIndex").toInt(), 0);
    QVERIFY(text(QStringLiteral("focusedTitle")).startsWith(QStringLiteral("Kanal 5: ")));
    QTest::keyClick(m_window, Qt::Key_Down);
    QTest::keyClick(m_window, Qt::Key_Down);
    QTest::keyClick(m_window, Qt::Key_Down); // stays on the last
    QCOMPARE(rows->property("currentIndex").toInt(), 2);
    QTest::keyClick(m_window, Qt::Key_Up);
    QVERIFY(text(QStringLiteral("focusedTitle")).startsWith(QStringLiteral("Kanal 9: ")));

    // Back to all channels, still on the channel focused.
    QTest::keyClick(m_window, Qt::Key_Tab);
    QTRY_COMPARE(rows->property("count").toInt(), 43);
    // Channel 9 is row 2 among all channels and row 1 among the favourites: the focus follows the
    // channel, not the row number.
    QCOMPARE(rows->property("currentIndex").toInt(), 2);
    QTest::keyClick(m_window, Qt::Key_Backtab);
    QTRY_COMPARE(rows->property("count").toInt(), 3);
    QCOMPARE(rows->property("currentIndex").toInt(), 1);

    QTest::keyClick(m_window, Qt::Key_Return);
    waitForPages(1);
    QCOMPARE(m_root->player()->openedUrls.last(), QStringLiteral("http://127.0.0.1:9/9.m3u8"));
    QCOMPARE(m_data->store().getInt(QStringLiteral("last_channel")), std::optional<qint64>(9));
    QTRY_VERIFY(m_window->activeFocusItem() && m_window->activeFocusItem()->objectName() == "keyListener");
    // Backspace swaps the current and the previous channel, so pressing it twice ends on channel 9
    // again.
    QTest::keyClick(m_window, Qt::Key_Backspace);
    QCOMPARE(m_root->player()->openedUrls.last(), QStringLiteral("http://127.0.0.1:9/3.m3u8"));
    QTest::keyClick(m_window, Qt::Key_Backspace);
    QCOMPARE(m_root->player()->openedUrls.last(), QStringLiteral("http://127.0.0.1:9/9.m3u8"));
    // The opened addresses in order are 3, 9, 3, 9: one from the start, one from Enter and two
    // from Backspace.
    QCOMPARE(m_root->player()->openedUrls.size(), 4);
}

void TestGuideView::tabsSwitchByPointer()
{
    m_data->store().setString(QStringLiteral("favourite_channels"), QStringLiteral("[9]"));
    QTest::keyClick(m_window, Qt::Key_G);
    waitForPages(2);
    QQuickItem *rows = findItem(m_window->contentItem(), QStringLiteral("guideRows"));
    // Clicks the middle of a tab, mapped to the scene because mouseClick() takes window
    // coordinates. A failed QVERIFY here leaves only the lambda.
    const auto click = [&](const QString &tab) {
        QQuickItem *item = findItem(m_window->contentItem(), tab);
        QVERIFY(item);
        QTest::mouseClick(m_window, Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    };
    click(QStringLiteral("favouritesTab"));
    QTRY_COMPARE(rows->property("count").toInt(), 1);
    click(QStringLiteral("favouritesTab")); // the shown one: no change
    QCOMPARE(rows->property("count").toInt(), 1);
    click(QStringLiteral("allChannelsTab"));
    QTRY_COMPARE(rows->property("count").toInt(), 43);
    // The only favourite, channel 9, had the focus and keeps it in the full list, where it is row
    // 2.
    QCOMPARE(rows->property("currentIndex").toInt(), 2);
    QTest::keyClick(m_window, Qt::Key_Escape);
    waitForPages(1);
}

void TestGuideView::emptyFavouritesShowAHint()
{
    // No favourites are stored in this test, so the second tab has no rows at all.
    QTest::keyClick(m_window, Qt::Key_G);
    waitForPages(2);
    QTest::keyClick(m_window, Qt::Key_Tab);
    QQuickItem *hint = findItem(m_window->contentItem(), QStringLiteral("favouritesHint"));
    QVERIFY(hint);
    QTRY_VERIFY(hint->isVisible());
    QVERIFY(hint->property("text").toString().startsWith(QStringLiteral("Noch keine Favoriten.")));
    QCOMPARE(text(QStringLiteral("focusedTitle")), QStringLiteral("Keine Sendungsinformationen"));
    QTest::keyClick(m_window, Qt::Key_Return); // no channel to switch to
    QTest::keyClick(m_window, Qt::Key_Down);
    // Neither Enter nor Down did anything on the empty list; in particular Enter did not close the
    // guide.
    QCOMPARE(m_root->depth(), 2);
    QTest::keyClick(m_window, Qt::Key_Tab);
    QTRY_VERIFY(!hint->isVisible());
    // With no favourite to carry the focus over, it is on the playing channel again.
    QCOMPARE(findItem(m_window->contentItem(), QStringLiteral("guideRows"))->property("currentIndex").toInt(), 1);
    QTest::keyClick(m_window, Qt::Key_Escape);
    waitForPages(1);
    QCOMPARE(m_root->player()->openedUrls.size(), 1);
}

// Makes the application object and runs the slots. The moc output is included below because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestGuideView)
#include "tst_guide_view.moc"
