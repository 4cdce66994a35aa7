// The program as a screen reader and a keyboard-only user meet it: the real
// root component with a fake player, its accessibility tree walked through
// QAccessible on the overlay, on every settings page, on the key page and in
// the programme guide with its search, presses made through the accessibility interface,
// and the settings and the guide worked through with keys alone.

#include "root_window.h"
#include "store/user_settings.h"

#include <QAccessible>
#include <QQuickStyle>

namespace {
// One element of the accessibility tree, as a screen reader reads it.
struct Node {
    QAccessible::Role role;
    QString name;
    QStringList actions;
    QAccessibleInterface *interface;
};

// Every element that is on screen, depth first.
void collect(QAccessibleInterface *node, QList<Node> &into)
{
    if (!node || node->state().invisible)
        return;
    QStringList actions;
    if (QAccessibleActionInterface *action = node->actionInterface())
        actions = action->actionNames();
    into.append({node->role(), node->text(QAccessible::Name), actions, node});
    for (int i = 0; i < node->childCount(); ++i)
        collect(node->child(i), into);
}

// Buttons, radio buttons, check boxes, sliders, text fields, and whatever
// else offers an action beyond taking the focus (the side menu's entries).
bool isInteractive(const Node &node)
{
    switch (node.role) {
    case QAccessible::Button:
    case QAccessible::RadioButton:
    case QAccessible::CheckBox:
    case QAccessible::Slider:
    case QAccessible::EditableText:
        return true;
    default:
        return std::any_of(node.actions.cbegin(), node.actions.cend(), [](const QString &action) {
            return action != QAccessibleActionInterface::setFocusAction();
        });
    }
}

// What a screen reader needs to use the element: its name, and a press (a
// slider: a step up and down; a text field: the focus).
QString missingFor(const Node &node)
{
    if (node.name.trimmed().isEmpty())
        return QStringLiteral("a name");
    QStringList needed;
    if (node.role == QAccessible::Slider)
        needed = {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()};
    else if (node.role == QAccessible::EditableText)
        needed = {QAccessibleActionInterface::setFocusAction()};
    else
        needed = {QAccessibleActionInterface::pressAction()};
    for (const QString &action : needed) {
        if (!node.actions.contains(action))
            return QStringLiteral("the action ") + action;
    }
    return {};
}
} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        // As when a screen reader runs: controls build their accessible side.
        QAccessible::setActive(true);
    }
    void init();
    void cleanup();

    void everyControlHasANameAndAnAction();
    void pressesThroughTheAccessibilityInterface();
    void settingsWithTheKeyboardAlone();
    void keyPageOpensAndCloses();
    void programmeGuide();
    void programmeGuideSearch();
    void noChannelsScreen();

private:
    QList<Node> tree() const
    {
        QList<Node> nodes;
        collect(QAccessible::queryAccessibleInterface(m_window), nodes);
        return nodes;
    }
    // The interactive elements that lack something, one line each.
    QStringList lacking() const
    {
        QStringList lines;
        for (const Node &node : tree()) {
            if (!isInteractive(node))
                continue;
            if (const QString missing = missingFor(node); !missing.isEmpty())
                lines << QStringLiteral("role %1 \"%2\" lacks %3").arg(int(node.role)).arg(node.name, missing);
        }
        return lines;
    }
    QStringList namesOf(QAccessible::Role role) const
    {
        QStringList names;
        for (const Node &node : tree()) {
            if (node.role == role)
                names << node.name;
        }
        return names;
    }
    QStringList allNames() const
    {
        QStringList names;
        for (const Node &node : tree())
            names << node.name;
        return names;
    }
    // The names of the elements of `role` that have the focus.
    QStringList focusedNames(QAccessible::Role role) const
    {
        QStringList names;
        for (const Node &node : tree()) {
            if (node.role == role && node.interface->state().focused)
                names << node.name;
        }
        return names;
    }
    QAccessibleInterface *find(QAccessible::Role role, const QString &name) const
    {
        for (const Node &node : tree()) {
            if (node.role == role && node.name == name)
                return node.interface;
        }
        return nullptr;
    }
    void press(QAccessible::Role role, const QString &name)
    {
        QAccessibleInterface *node = find(role, name);
        QVERIFY2(node, qPrintable(QStringLiteral("no element \"%1\"").arg(name)));
        node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    // The focused control; a list's row counts as its list.
    QQuickItem *focusedControl() const
    {
        for (QQuickItem *item = m_window->activeFocusItem(); item; item = item->parentItem()) {
            if (item->inherits("QQuickListView"))
                return item;
        }
        return m_window->activeFocusItem();
    }
    // Whether the focus frame shows on `item` (a frame among its children).
    static bool framed(QQuickItem *item)
    {
        for (QQuickItem *child : item->childItems()) {
            if ((child->property("shown").toBool() && child->isVisible()) || framed(child))
                return true;
        }
        return false;
    }
    QQuickItem *item(const QString &name) const { return m_root->item(name); }
    QString focusName() const { return m_root->focusName(); }
    void waitForPages(int expected) const { m_root->waitForPages(expected); }

    std::unique_ptr<TestData> m_data;
    std::unique_ptr<RootWindow> m_root;
    QQuickWindow *m_window = nullptr; // the root's window
};

// Every test starts with three channels playing, but the one about the
// screen of a guide without channels. For the programme guide the channels
// have half-hour programmes around the present, named "<channel>: <start>",
// and channel 9 is the one favourite.
void TestAccessibility::init()
{
    const bool withChannels = qstrcmp(QTest::currentTestFunction(), "noChannelsScreen") != 0;
    m_data = std::make_unique<TestData>();
    Channels channels = channelsWithIds({5, 3, 9}, QStringLiteral(".m3u8"));
    if (qstrcmp(QTest::currentTestFunction(), "programmeGuide") == 0) {
        UserSettings(m_data->store()).setFavouriteChannels({9});
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime first = now.addSecs(-2 * 3600).addSecs(-now.time().second());
        for (const ChannelPtr &channel : channels) {
            for (int i = 0; i < 16; ++i) {
                const QDateTime start = first.addSecs(i * 1800);
                const QString title = channel->name + QStringLiteral(": ") + start.toString(QStringLiteral("HH:mm"));
                channel->programs.append({title, start, start.addSecs(1800), {}});
            }
        }
    }
    if (withChannels)
        m_data->channels().replaceAll(channels);
    m_root = std::make_unique<RootWindow>(*m_data);
    m_root->player()->devices = {{QStringLiteral("sink-a"), QStringLiteral("Lautsprecher")},
                                 {QStringLiteral("sink-b"), QStringLiteral("Kopfhörer")}};
    m_root->load();
    if (QTest::currentTestFailed())
        return;
    m_window = m_root->window();
    if (!withChannels)
        return;
    QTRY_COMPARE(focusName(), QStringLiteral("keyListener"));
    // A movement shows the overlay.
    QTest::mouseMove(m_window, QPoint(100, 100));
    QTest::mouseMove(m_window, QPoint(120, 110));
    QTRY_VERIFY(item(QStringLiteral("overlay"))->isVisible());
}

void TestAccessibility::cleanup()
{
    m_window = nullptr;
    m_root.reset();
    m_data.reset();
}

// The overlay, each settings page and the key page: every interactive
// element has a name and an action, and the overlay's buttons have their
// German names.
void TestAccessibility::everyControlHasANameAndAnAction()
{
    const QStringList overlayNames = namesOf(QAccessible::Button);
    for (const char *name : {"Vorheriger Sender", "Nächster Sender", "Einstellungen", "Stummschalten",
                             "Zu den Favoriten hinzufügen"})
        QVERIFY2(overlayNames.contains(QString::fromUtf8(name)), qPrintable(overlayNames.join(", ")));
    if (item(QStringLiteral("fullScreenButton"))->isVisible())
        QVERIFY2(overlayNames.contains(QStringLiteral("Vollbild")), qPrintable(overlayNames.join(", ")));
    QVERIFY(namesOf(QAccessible::Slider).contains(QStringLiteral("Lautstärke")));
    QVERIFY2(lacking().isEmpty(), qPrintable(lacking().join('\n')));

    QTest::keyClick(m_window, Qt::Key_E);
    waitForPages(2);
    const QStringList menu = namesOf(QAccessible::ListItem);
    QCOMPARE(menu, (QStringList{QStringLiteral("Audiogeräte"), QStringLiteral("Senderliste"), QStringLiteral("Diagnose")}));
    QVERIFY(namesOf(QAccessible::Button).contains(QStringLiteral("Zurück")));

    const QList<QPair<QString, QStringList>> pages = {
        {QStringLiteral("Audiogeräte"), {QStringLiteral("Lautsprecher"), QStringLiteral("Kopfhörer")}},
        {QStringLiteral("Senderliste"), {QStringLiteral("Kanal 5"), QStringLiteral("Kanal 3"), QStringLiteral("Kanal 9")}},
        {QStringLiteral("Diagnose"), {QStringLiteral("In die Zwischenablage kopieren"), QStringLiteral("Lokale Daten löschen"),
                                      QStringLiteral("Demo-Modus aktivieren")}},
    };
    for (const auto &[page, names] : pages) {
        press(QAccessible::ListItem, page);
        for (const QString &name : names)
            QTRY_VERIFY2(allNames().contains(name), qPrintable(page + " lacks \"" + name + "\": " + allNames().join(", ")));
        QVERIFY2(lacking().isEmpty(), qPrintable(page + ": " + lacking().join('\n')));
    }

    QTest::keyClick(m_window, Qt::Key_Escape);
    waitForPages(1);
    // The playback takes the keyboard back once the page stack is done; a
    // key sent before that reaches nobody.
    QTRY_COMPARE(focusName(), QStringLiteral("keyListener"));
    QTest::keyClick(m_window, Qt::Key_F1);
    waitForPages(2);
    QVERIFY2(lacking().isEmpty(), qPrintable(lacking().join('\n')));
}

// A press through the accessibility interface does what a click does.
void TestAccessibility::pressesThroughTheAccessibilityInterface()
{
    const qsizetype opened = m_root->player()->openedUrls.size();
    press(QAccessible::Button, QStringLiteral("Nächster Sender"));
    QCOMPARE(m_root->player()->openedUrls.size(), opened + 1);
    QCOMPARE(m_root->player()->openedUrls.last(), QStringLiteral("http://127.0.0.1:9/3.m3u8"));

    QAccessibleInterface *slider = find(QAccessible::Slider, QStringLiteral("Lautstärke"));
    QVERIFY(slider);
    const double volume = m_root->player()->volume();
    slider->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    QVERIFY(qAbs(m_root->player()->volume() - (volume + 0.1)) < 1e-9);
    slider->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    QVERIFY(qAbs(m_root->player()->volume() - volume) < 1e-9);

    press(QAccessible::Button, QStringLiteral("Stummschalten"));
    QCOMPARE(m_root->player()->volume(), 0.0);
    QVERIFY(find(QAccessible::Button, QStringLiteral("Ton einschalten")));

    // The star beside the name marks the playing channel (Kanal 3 now),
    // and a notice says so; pressed again it unmarks it.
    press(QAccessible::Button, QStringLiteral("Zu den Favoriten hinzufügen"));
    QCOMPARE(UserSettings(m_data->store()).favouriteChannels(), (std::optional<QList<qint64>>{{3}}));
    QTRY_VERIFY(find(QAccessible::AlertMessage, QStringLiteral("Zu den Favoriten hinzugefügt")));
    press(QAccessible::Button, QStringLiteral("Aus den Favoriten entfernen"));
    QCOMPARE(UserSettings(m_data->store()).favouriteChannels(), (std::optional<QList<qint64>>{QList<qint64>{}}));
    QTRY_VERIFY(find(QAccessible::AlertMessage, QStringLiteral("Aus den Favoriten entfernt")));
    QVERIFY(find(QAccessible::Button, QStringLiteral("Zu den Favoriten hinzufügen")));

    press(QAccessible::Button, QStringLiteral("Einstellungen"));
    waitForPages(2);
    press(QAccessible::RadioButton, QStringLiteral("Kopfhörer"));
    QCOMPARE(UserSettings(m_data->store()).device(), std::optional<QString>(QStringLiteral("sink-b")));
    QTRY_VERIFY(find(QAccessible::RadioButton, QStringLiteral("Kopfhörer"))->state().checked);

    press(QAccessible::Button, QStringLiteral("Zurück"));
    waitForPages(1);
}

// Keys alone: E opens the settings on the highlighted menu entry; Tab goes
// into the page, arrows move, Enter picks; the channel moves with Ctrl+Down;
// Tab never stays on one control; Escape closes and the overlay has the
// keyboard again.
void TestAccessibility::settingsWithTheKeyboardAlone()
{
    QTest::keyClick(m_window, Qt::Key_E);
    waitForPages(2);
    QTRY_COMPARE(focusName(), QStringLiteral("menu:/settings/audio_devices"));

    QTest::keyClick(m_window, Qt::Key_Tab);
    QCOMPARE(focusedControl()->objectName(), QStringLiteral("deviceList"));
    QCOMPARE(item(QStringLiteral("deviceList"))->property("currentIndex").toInt(), 0);
    QVERIFY(framed(item(QStringLiteral("device_0"))));
    QVERIFY(!framed(item(QStringLiteral("device_1"))));
    QTest::keyClick(m_window, Qt::Key_Down);
    QVERIFY(framed(item(QStringLiteral("device_1"))));
    QTest::keyClick(m_window, Qt::Key_Return);
    QCOMPARE(UserSettings(m_data->store()).device(), std::optional<QString>(QStringLiteral("sink-b")));

    QTest::keyClick(m_window, Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(focusName(), QStringLiteral("menu:/settings/audio_devices"));
    QVERIFY(framed(m_window->activeFocusItem()));
    QVERIFY(!framed(item(QStringLiteral("device_1"))));
    QTest::keyClick(m_window, Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(focusName(), QStringLiteral("backButton"));
    QTest::keyClick(m_window, Qt::Key_Tab);
    QTest::keyClick(m_window, Qt::Key_Down);
    QCOMPARE(focusName(), QStringLiteral("menu:/settings/channel_order"));
    QTest::keyClick(m_window, Qt::Key_Return);
    QTRY_VERIFY(item(QStringLiteral("row_0")));
    QTRY_VERIFY(!item(QStringLiteral("settingsPages"))->property("busy").toBool());

    QTest::keyClick(m_window, Qt::Key_Tab);
    QQuickItem *list = focusedControl();
    QVERIFY(list && list->inherits("QQuickListView"));
    QCOMPARE(list->property("currentIndex").toInt(), 0);
    QTest::keyClick(m_window, Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(UserSettings(m_data->store()).channelOrder(), (std::optional<QList<qint64>>{{3, 5, 9}}));
    QCOMPARE(focusedControl(), list);
    QCOMPARE(list->property("currentIndex").toInt(), 1);
    QTest::keyClick(m_window, Qt::Key_Up);
    QTest::keyClick(m_window, Qt::Key_Up, Qt::ControlModifier); // the first row stays first
    QCOMPARE(UserSettings(m_data->store()).channelOrder(), (std::optional<QList<qint64>>{{3, 5, 9}}));

    // Tab goes round the page and comes back: nothing keeps the focus.
    QSet<QQuickItem *> visited;
    for (int i = 0; i < 6; ++i) {
        QQuickItem *before = focusedControl();
        QTest::keyClick(m_window, Qt::Key_Tab);
        QVERIFY2(focusedControl() != before, qPrintable(focusName()));
        visited.insert(focusedControl());
    }
    QCOMPARE(visited.size(), 3); // back button, menu entry, channel list

    QTest::keyClick(m_window, Qt::Key_Escape);
    waitForPages(1);
    QTRY_COMPARE(focusName(), QStringLiteral("keyListener"));
    QCOMPARE(m_data->channels().at(0)->id, 3);
}

void TestAccessibility::keyPageOpensAndCloses()
{
    QTest::keyClick(m_window, Qt::Key_F1);
    waitForPages(2);
    QVERIFY(item(QStringLiteral("keyList")));
    QTest::keyClick(m_window, Qt::Key_Escape);
    waitForPages(1);
    QTRY_COMPARE(focusName(), QStringLiteral("keyListener"));
    // Escape on the key page closed only the page: playback's keys work.
    const qsizetype opened = m_root->player()->openedUrls.size();
    QTest::keyClick(m_window, Qt::Key_Up);
    QCOMPARE(m_root->player()->openedUrls.size(), opened + 1);
}

// The guide as a screen reader reads it: the pane, a row per channel named
// by its number and name, and the focused cell named by its programme's
// title, before and after each move; nothing in it lacks a name or action.
void TestAccessibility::programmeGuide()
{
    QTest::keyClick(m_window, Qt::Key_G);
    waitForPages(2);
    QVERIFY(find(QAccessible::Pane, QStringLiteral("Programmübersicht")));
    QTRY_COMPARE(namesOf(QAccessible::Row), (QStringList{QStringLiteral("1 Kanal 5"), QStringLiteral("2 Kanal 3"),
                                                         QStringLiteral("3 Kanal 9")}));
    QVERIFY2(lacking().isEmpty(), qPrintable(lacking().join('\n')));

    // The focused cell's name is the focused programme's title, which the
    // panel below shows too; the programmes of a channel are in its list.
    const auto focusedProgramme = [&](int row) -> qsizetype {
        const QStringList names = focusedNames(QAccessible::Cell);
        if (names.size() != 1 || names.first() != item(QStringLiteral("focusedTitle"))->property("text").toString())
            return -1;
        const QList<ProgramEntry> &programs = m_data->channels().at(row)->programs;
        const auto named = std::find_if(programs.cbegin(), programs.cend(),
                                        [&](const ProgramEntry &entry) { return entry.title == names.first(); });
        return named == programs.cend() ? -1 : named - programs.cbegin();
    };
    const qsizetype opened = focusedProgramme(0);
    QVERIFY2(opened >= 0, qPrintable(focusedNames(QAccessible::Cell).join(", ")));
    QTest::keyClick(m_window, Qt::Key_Right);
    QCOMPARE(focusedProgramme(0), opened + 1);
    QTest::keyClick(m_window, Qt::Key_Down);
    QCOMPARE(focusedProgramme(1), opened + 1); // the same time on the next channel
    QVERIFY2(lacking().isEmpty(), qPrintable(lacking().join('\n')));

    // The tabs say which channels are shown, and a press shows the other.
    QCOMPARE(namesOf(QAccessible::PageTab), (QStringList{QStringLiteral("Alle Sender"), QStringLiteral("Favoriten")}));
    QVERIFY(find(QAccessible::PageTab, QStringLiteral("Alle Sender"))->state().selected);
    QVERIFY(!find(QAccessible::PageTab, QStringLiteral("Favoriten"))->state().selected);
    press(QAccessible::PageTab, QStringLiteral("Favoriten"));
    QTRY_COMPARE(namesOf(QAccessible::Row), QStringList{QStringLiteral("3 Kanal 9")});
    QVERIFY(find(QAccessible::PageTab, QStringLiteral("Favoriten"))->state().selected);
    QCOMPARE(focusedProgramme(2), opened + 1);
    QVERIFY2(lacking().isEmpty(), qPrintable(lacking().join('\n')));
    press(QAccessible::PageTab, QStringLiteral("Alle Sender"));
    QTRY_COMPARE(namesOf(QAccessible::Row).size(), 3);

    QTest::keyClick(m_window, Qt::Key_Escape);
    waitForPages(1);
    QTRY_COMPARE(focusName(), QStringLiteral("keyListener"));
}

// The guide's search field as a screen reader reads it: a text field named
// "Sender suchen" whose value is what was typed, described by the hint
// while nothing is, then by how many channels are left; the rows read are
// those left.
void TestAccessibility::programmeGuideSearch()
{
    QTest::keyClick(m_window, Qt::Key_G);
    waitForPages(2);
    QAccessibleInterface *field = find(QAccessible::EditableText, QStringLiteral("Sender suchen"));
    QVERIFY(field);
    QCOMPARE(field->text(QAccessible::Value), QString());
    QCOMPARE(field->text(QAccessible::Description), QStringLiteral("Tippen, um Sender zu suchen"));
    QVERIFY2(lacking().isEmpty(), qPrintable(lacking().join('\n')));

    QTest::keyClick(m_window, Qt::Key_9);
    QCOMPARE(field->text(QAccessible::Value), QStringLiteral("9"));
    QCOMPARE(field->text(QAccessible::Description), QStringLiteral("1 Sender"));
    QTRY_COMPARE(namesOf(QAccessible::Row), QStringList{QStringLiteral("3 Kanal 9")});
    QVERIFY2(lacking().isEmpty(), qPrintable(lacking().join('\n')));

    // Its focus action gives the keyboard to the field, where typing goes on.
    field->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    QTest::keyClick(m_window, Qt::Key_Backspace);
    QCOMPARE(field->text(QAccessible::Value), QString());
    QTRY_COMPARE(namesOf(QAccessible::Row).size(), 3);

    QTest::keyClick(m_window, Qt::Key_Escape);
    waitForPages(1);
    QTRY_COMPARE(focusName(), QStringLiteral("keyListener"));
}

// Without channels the one button leads to the diagnosis page, pressed by
// a screen reader as by a click.
void TestAccessibility::noChannelsScreen()
{
    QTRY_VERIFY(find(QAccessible::Button, QStringLiteral("Diagnose anzeigen")));
    QVERIFY2(lacking().isEmpty(), qPrintable(lacking().join('\n')));
    press(QAccessible::Button, QStringLiteral("Diagnose anzeigen"));
    waitForPages(2);
    QVERIFY(find(QAccessible::Button, QStringLiteral("Demo-Modus aktivieren")));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
