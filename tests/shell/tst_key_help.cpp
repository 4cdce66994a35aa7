// The key page (F1) at the smallest window size the program is made for and
// at its default size: every line can be brought into view with the keys
// (arrows, Page Down, End and Home) and with the wheel, no line is cut at
// the side, and a screen reader finds every line.

#include "root_window.h"

#include <QAccessible>
#include <QQuickStyle>
#include <QWheelEvent>

class TestKeyHelp : public QObject {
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

    void everyLineWithinReach_data();
    void everyLineWithinReach();
    void theWheelScrolls();
    void aScreenReaderFindsEveryLine();

private:
    void openAt(QSize size);
    QQuickItem *item(const QString &name) const { return m_root->item(name); }
    QQuickItem *list() const { return item(QStringLiteral("keyList")); }
    QList<QQuickItem *> lines() const
    {
        QList<QQuickItem *> found;
        while (QQuickItem *line = item(QStringLiteral("keyRow_%1").arg(found.size())))
            found << line;
        return found;
    }
    // Whether `line` lies whole inside the list's visible part, and that
    // inside the window.
    bool inView(QQuickItem *line) const
    {
        const QRectF shown = list()->mapRectToScene(QRectF(0, 0, list()->width(), list()->height()));
        const QRectF window(0, 0, m_window->width(), m_window->height());
        const QRectF at = line->mapRectToScene(QRectF(0, 0, line->width(), line->height()));
        return line->isVisible() && window.contains(shown) && shown.adjusted(-0.5, -0.5, 0.5, 0.5).contains(at);
    }
    qreal contentY() const { return list()->property("contentY").toReal(); }

    std::unique_ptr<TestData> m_data;
    std::unique_ptr<RootWindow> m_root;
    QQuickWindow *m_window = nullptr; // the root's window
};

void TestKeyHelp::init()
{
    m_data = std::make_unique<TestData>();
    m_data->channels().replaceAll(channelsWithIds({5, 3, 9}, QStringLiteral(".m3u8")));
    m_root = std::make_unique<RootWindow>(*m_data);
    m_root->load();
    if (QTest::currentTestFailed())
        return;
    m_window = m_root->window();
    QTRY_COMPARE(m_root->focusName(), QStringLiteral("keyListener"));
}

void TestKeyHelp::openAt(QSize size)
{
    m_window->resize(size);
    QTRY_COMPARE(m_window->size(), size);
    QTest::keyClick(m_window, Qt::Key_F1);
    m_root->waitForPages(2);
    QVERIFY(list());
    QTRY_COMPARE(list()->width(), m_window->width() - 2 * list()->x());
}

void TestKeyHelp::everyLineWithinReach_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1024 x 576") << QSize(1024, 576);
    QTest::newRow("1280 x 720") << QSize(1280, 720);
}

void TestKeyHelp::everyLineWithinReach()
{
    QFETCH(QSize, size);
    openAt(size);
    if (QTest::currentTestFailed())
        return;
    const QList<QQuickItem *> all = lines();
    QVERIFY(all.size() >= 20);
    QVERIFY2(!inView(all.last()), "the list is longer than these windows: it must scroll");

    // Down, a line at a time: each line comes into view, in order, and the
    // keys and what they do fit beside each other.
    int presses = 0;
    for (QQuickItem *line : all) {
        while (!inView(line) && presses < 4 * all.size()) {
            QTest::keyClick(m_window, Qt::Key_Down);
            ++presses;
        }
        QVERIFY2(inView(line), qPrintable(line->property("Accessible.name").toString() + line->objectName()));
        for (QQuickItem *text : line->childItems()) {
            QVERIFY(!text->property("truncated").toBool());
            QVERIFY(text->mapToItem(list(), QPointF(text->width(), 0)).x() <= list()->width());
            QVERIFY(text->property("contentWidth").toReal() <= text->width() + 0.5);
        }
    }
    QVERIFY(inView(all.last()));

    QTest::keyClick(m_window, Qt::Key_Home);
    QVERIFY(inView(all.first()));
    QCOMPARE(contentY(), 0.0);
    // Page Down: no line is skipped between one page and the next.
    QSet<QQuickItem *> seen;
    for (int page = 0; page < all.size() && !seen.contains(all.last()); ++page) {
        for (QQuickItem *line : all) {
            if (inView(line))
                seen.insert(line);
        }
        QTest::keyClick(m_window, Qt::Key_PageDown);
    }
    QCOMPARE(seen.size(), all.size());
    QTest::keyClick(m_window, Qt::Key_Home);
    QTest::keyClick(m_window, Qt::Key_End);
    QVERIFY(inView(all.last()));
    QTest::keyClick(m_window, Qt::Key_PageUp);
    QVERIFY(!inView(all.last()));
    QTest::keyClick(m_window, Qt::Key_Up);

    QTest::keyClick(m_window, Qt::Key_Escape);
    m_root->waitForPages(1);
    QTRY_COMPARE(m_root->focusName(), QStringLiteral("keyListener"));
}

void TestKeyHelp::theWheelScrolls()
{
    openAt(QSize(1024, 576));
    if (QTest::currentTestFailed())
        return;
    const QPointF over = list()->mapToScene(QPointF(list()->width() / 2, list()->height() / 2));
    const QList<QQuickItem *> all = lines();
    for (int notch = 0; notch < 4 * all.size() && !inView(all.last()); ++notch) {
        QWheelEvent event(over, m_window->mapToGlobal(over), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(m_window, &event);
        QTest::qWait(20);
    }
    QTRY_VERIFY(inView(all.last()));
}

// Every line is in the accessibility tree, named "<key>: <what it does>",
// the lines out of view too.
void TestKeyHelp::aScreenReaderFindsEveryLine()
{
    QAccessible::setActive(true);
    openAt(QSize(1024, 576));
    if (QTest::currentTestFailed())
        return;
    QStringList named;
    const std::function<void(QAccessibleInterface *)> collect = [&](QAccessibleInterface *node) {
        if (!node || node->state().invisible)
            return;
        if (node->role() == QAccessible::StaticText)
            named << node->text(QAccessible::Name);
        for (int i = 0; i < node->childCount(); ++i)
            collect(node->child(i));
    };
    collect(QAccessible::queryAccessibleInterface(m_window));
    for (QQuickItem *line : lines()) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(line);
        QVERIFY(accessible);
        const QString name = accessible->text(QAccessible::Name);
        QVERIFY2(name.contains(QStringLiteral(": ")), qPrintable(name));
        QVERIFY2(named.contains(name), qPrintable(name));
    }
    QVERIFY(named.contains(QStringLiteral("Strg+F: Programmübersicht öffnen und einen Sender nach dem Namen suchen")));
    QVERIFY(named.contains(QStringLiteral("Rücktaste: Den letzten Buchstaben der Suche löschen")));
    QAccessible::setActive(false);
}

QTEST_MAIN(TestKeyHelp)
#include "tst_key_help.moc"
