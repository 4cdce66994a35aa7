// A refreshed guide put into the list while the real window shows it, with a
// fake player: the open programme guide stays open on the focused channel,
// in view, with its new programmes; the playing channel goes on, with its
// new number; the overlay's lines show the new programmes.

#include "epg/channel_refill.h"
#include "root_window.h"

#include <QQuickStyle>

namespace {
// Half-hour programmes around the present, named "<kind> <channel id>: <start>".
Channels channels(const QList<int> &ids, const QString &kind)
{
    Channels made = channelsWithIds(ids, QStringLiteral(".m3u8"));
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime first = now.addSecs(-2 * 3600).addSecs(-now.time().second());
    for (const ChannelPtr &channel : made) {
        channel->name = kind + QStringLiteral(" Kanal %1").arg(channel->id);
        for (int i = 0; i < 16; ++i) {
            const QDateTime start = first.addSecs(i * 1800);
            const QString title = kind + QStringLiteral(" %1: ").arg(channel->id) + start.toString(QStringLiteral("HH:mm"));
            channel->programs.append({title, start, start.addSecs(1800), {}});
        }
    }
    return made;
}
} // namespace

class TestGuideRefreshWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }
    void openGuideFollowsTheRefresh();

private:
    QString text(QQuickWindow *window, const QString &name, const char *property = "text") const
    {
        QQuickItem *item = findItem(window->contentItem(), name);
        return item ? item->property(property).toString() : QString();
    }
};

void TestGuideRefreshWindow::openGuideFollowsTheRefresh()
{
    TestData data;
    QList<int> ids;
    for (int id = 1; id <= 60; ++id)
        ids.append(id);
    data.channels().replaceAll(channels(ids, QStringLiteral("Alt")));
    data.store().setInt(QStringLiteral("last_channel"), 3);
    RootWindow root(data);
    root.load();
    if (QTest::currentTestFailed())
        return;
    QQuickWindow *window = root.window();
    QTRY_VERIFY(window->activeFocusItem() && window->activeFocusItem()->objectName() == "keyListener");
    QCOMPARE(root.player()->openedUrls, QStringList{QStringLiteral("http://127.0.0.1:9/3.m3u8")});

    QCOMPARE(text(window, QStringLiteral("channelNumber")), QStringLiteral("3"));
    QCOMPARE(text(window, QStringLiteral("channelName")), QStringLiteral("Alt Kanal 3"));
    QVERIFY(text(window, QStringLiteral("currentProgram"), "title").startsWith(QStringLiteral("Alt 3: ")));

    QTest::keyClick(window, Qt::Key_G);
    root.waitForPages(2);
    QQuickItem *rows = root.item(QStringLiteral("guideRows"));
    QVERIFY(rows);
    for (int i = 0; i < 37; ++i)
        QTest::keyClick(window, Qt::Key_Down); // to channel 40, row 39
    QCOMPARE(rows->property("currentIndex").toInt(), 39);
    QVERIFY(text(window, QStringLiteral("focusedTitle")).startsWith(QStringLiteral("Alt 40: ")));
    const qreal rowHeight = rows->parentItem()->property("rowHeight").toReal();
    const auto inView = [&](int row) {
        const qreal top = rows->property("contentY").toReal();
        return top <= row * rowHeight && (row + 1) * rowHeight <= top + rows->height() + 0.5;
    };
    QVERIFY(inView(39));

    // The refreshed guide no longer lists channels 1 and 2.
    const Channels released = ChannelRefill::replaceKeepingRecords(data.channels(), channels(ids.mid(2), QStringLiteral("Neu")));

    QCOMPARE(root.depth(), 2);
    QCOMPARE(rows->property("currentIndex").toInt(), 37);
    QTRY_VERIFY(text(window, QStringLiteral("focusedTitle")).startsWith(QStringLiteral("Neu 40: ")));
    QTRY_VERIFY(inView(37));
    QCOMPARE(root.player()->openedUrls, QStringList{QStringLiteral("http://127.0.0.1:9/3.m3u8")});
    QCOMPARE(text(window, QStringLiteral("channelNumber")), QStringLiteral("1"));
    QCOMPARE(text(window, QStringLiteral("channelName")), QStringLiteral("Neu Kanal 3"));
    QVERIFY(text(window, QStringLiteral("currentProgram"), "title").startsWith(QStringLiteral("Neu 3: ")));

    // Enter switches to the focused channel and closes the guide.
    QTest::keyClick(window, Qt::Key_Return);
    root.waitForPages(1);
    QCOMPARE(root.player()->openedUrls.last(), QStringLiteral("http://127.0.0.1:9/40.m3u8"));
}

QTEST_MAIN(TestGuideRefreshWindow)
#include "tst_guide_refresh_window.moc"
