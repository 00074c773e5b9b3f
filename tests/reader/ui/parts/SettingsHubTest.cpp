/*
 * Opens the settings hub in a window and drives it with clicks and key events, from the tab shown
 * first to the theme chosen in it. open() starts the hub without awaiting its result and hands
 * back the route, through which tabs and pages are found by object name. initTestCase() prepares
 * what the tests share: a local server, the account layer launched against it, and the factories
 * for the drive and storage panes. The account card is also tested by itself, against the session
 * held by the account container.
 */
#include <QPushButton>
#include <QTest>

#include "account/ui/AccountUiSupport.h"
#include "reader/support/ShellTestSupport.h"
#include "account/providers/SessionNotifier.h"
#include "account/ui/AboutScreen.h"
#include "account/ui/AccountScreen.h"
#include "account/ui/FeedbackScreen.h"
#include "reader/core/AppTheme.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/ui/AppShell.h"
#include "reader/ui/ReaderVeskApp.h"
#include "reader/ui/desktop/DesktopSettingsHub.h"
#include "reader/ui/mine/AccountHeaderCard.h"
#include "reader/ui/parts/DesktopModal.h"
#include "reader/ui/parts/SettingsPage.h"
#include "reader/ui/parts/SettingsPanes.h"
#include "reader/ui/parts/SettingsSelectBottomSheet.h"
#include "reader/ui/parts/SettingsTile.h"
#include "reader/ui/settings/SettingsScreen.h"

using namespace veskly;

namespace {

// A page another part of the program builds, as its factory would give it.
class PanePage : public QWidget {
public:
    // The class has no Q_OBJECT, so qobject_cast cannot tell it from another widget; the tests
    // recognise it by this object name.
    explicit PanePage(const QString& name) { setObjectName(name); }
};

} // namespace

// The settings hub: a tab list, each tab on a page stack of its own, pages a tab opens staying inside
// the hub; the panes other parts build come through their registered factories.
class SettingsHubTest : public QObject {
    Q_OBJECT

    struct OpenHub {
        // Not owned here: the pointer is good only while the hub is open, and both lookups below
        // search under it.
        ModalRoute* route;
        QAbstractButton* tab(const char* name) const { return route->findChild<QAbstractButton*>(name); }
        PageStack* pages() const { return route->findChild<PageStack*>(QStringLiteral("SettingsHubPages")); }
    };

    OpenHub open(test::TestWindow& window, DesktopSettingsTab tab)
    {
        // The task is left running because the tests need the hub open while they work on it; the
        // route, not the task's result, shows that it is there.
        runUnawaited(showDesktopSettingsHub(window.root.get(), tab));
        test::waitUntil([&] { return window.topRoute() != nullptr; });
        return { window.topRoute() };
    }

private Q_SLOTS:
    void initTestCase()
    {
        test::prepareShellTest();
        // The server comes first because the account layer is launched against it, and its config
        // route is set before the launch so that a request made during start-up finds an answer.
        m_server = std::make_unique<test::FixtureHttpServer>();
        m_server->route(
            "POST", QStringLiteral("/api/app/config"), test::envelope(600, {}, nlohmann::ordered_json::object()));
        test::launchAccountLayer(*m_server);
        // Registered before a hub is opened, so the drive and storage pages found later can be
        // traced to these factories by name.
        registerSettingsPane(SettingsPane::cloudSyncSettings, [] { return new PanePage(QStringLiteral("DrivePane")); });
        registerSettingsPane(
            SettingsPane::storageManagement, [] { return new PanePage(QStringLiteral("StoragePane")); });
    }

    void tabsHoldTheirPanes_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("page");
        QTest::newRow("preferences") << int(DesktopSettingsTab::preferences) << "HubTabPreferences"
                                     << "阅读与同步"
                                     << "SettingsScreen";
        QTest::newRow("account") << int(DesktopSettingsTab::accountAndCloud) << "HubTabAccount"
                                 << "账号与云盘"
                                 << "AccountAndCloudPane";
        QTest::newRow("agent") << int(DesktopSettingsTab::agent) << "HubTabAgent"
                               << "AI Agent 接入"
                               << "AgentAccessScreen";
        QTest::newRow("storage") << int(DesktopSettingsTab::storage) << "HubTabStorage"
                                 << "存储管理"
                                 << "StoragePane";
        // An empty page name tells the test to check the root page by its type, AboutScreen,
        // instead of by object name.
        QTest::newRow("about") << int(DesktopSettingsTab::about) << "HubTabAbout"
                               << "关于Veskly"
                               << "";
    }
    void tabsHoldTheirPanes()
    {
        QFETCH(int, tab);
        QFETCH(QString, button);
        QFETCH(QString, label);
        QFETCH(QString, page);
        test::TestWindow window(nullptr, QSize(1280, 820));
        const OpenHub hub = open(window, DesktopSettingsTab(tab));
        auto* frame = qobject_cast<DesktopModalFrame*>(hub.route->panel());
        QVERIFY(frame);
        QCOMPARE(frame->titleLabel()->text(), QStringLiteral("设置中心"));
        // The window is large enough to leave the request uncut: 1280 - 48 = 1232 and 88% of 820
        // is about 721, both above 880 x 640.
        QCOMPARE(frame->size(), QSize(880, 640));
        QAbstractButton* selected = hub.tab(qPrintable(button));
        QCOMPARE(selected->text(), label);
        // Compares each tab button with the selected one, which proves both that the right tab is
        // checked and that no other is.
        for (QAbstractButton* b : hub.route->findChildren<QAbstractButton*>())
            if (b->objectName().startsWith(QStringLiteral("HubTab")))
                QCOMPARE(b->isChecked(), b == selected);
        QWidget* root = hub.pages()->topPage();
        if (page.isEmpty())
            QVERIFY(qobject_cast<AboutScreen*>(root));
        else
            QCOMPARE(root->objectName(), page);
        hub.route->close();
    }

    void tabsKeepTheirPagesInsideTheHub()
    {
        test::TestWindow window(nullptr, QSize(1280, 820));
        const OpenHub hub = open(window, DesktopSettingsTab::accountAndCloud);
        QAbstractButton* accountTab = hub.tab("HubTabAccount");
        QWidget* pane = hub.pages()->topPage();
        QCOMPARE(pane->objectName(), QStringLiteral("AccountAndCloudPane"));
        // static_cast checks nothing at run time, so this relies on the object name compared just
        // above.
        auto* paneBar = static_cast<SettingsPage*>(pane)->pageBar();
        QCOMPARE(paneBar->titleLabel()->text(), QStringLiteral("账号与云盘"));
        // The pane is the first page of its stack, so there is nothing to go back to.
        QVERIFY(!paneBar->backButton()->isVisible());

        // Selecting the tab shown, with nothing open in it, changes nothing.
        test::click(accountTab);
        // Comparing pointers shows that the same pane stayed, where an equal name would also fit a
        // rebuilt one.
        QCOMPARE(hub.pages()->topPage(), pane);
        QCOMPARE(hub.pages()->depth(), 1);

        // The drive row opens the drive page inside the hub; selecting the tab again goes back.
        auto* drive = pane->findChild<SettingsTile*>(QStringLiteral("CloudSyncEntryTile"));
        QVERIFY(drive);
        QCOMPARE(drive->title(), QStringLiteral("配置同步网盘"));
        test::click(drive);
        QVERIFY(test::waitUntil([&] { return hub.pages()->topPage()->objectName() == QStringLiteral("DrivePane"); }));
        // Shows that the page landed on the hub's own stack and not in a route or window beside
        // it.
        QVERIFY(hub.route->isAncestorOf(hub.pages()->topPage()));
        test::click(accountTab);
        QCOMPARE(hub.pages()->depth(), 1);
        QCOMPARE(hub.pages()->topPage(), pane);

        // Another tab starts afresh; coming back shows the pane, not the page that was open.
        test::click(drive);
        // Depth 2 is the pane plus the drive page. Waiting for it makes sure a page is really open
        // when the tab is left.
        QVERIFY(test::waitUntil([&] { return hub.pages()->depth() == 2; }));
        test::click(hub.tab("HubTabStorage"));
        QVERIFY(test::waitUntil([&] { return hub.pages()->topPage()->objectName() == QStringLiteral("StoragePane"); }));
        QVERIFY(!accountTab->isChecked());
        test::click(accountTab);
        // The pane is looked up by name and not compared with the earlier pointer, since a tab
        // that starts afresh need not show the same widget.
        QVERIFY(test::waitUntil(
            [&] { return hub.pages()->topPage()->objectName() == QStringLiteral("AccountAndCloudPane"); }));
        QCOMPARE(hub.pages()->depth(), 1);

        // The account card opens the account page inside the hub; Esc goes back to the pane first and
        // closes the hub from there.
        auto* card = hub.pages()->topPage()->findChild<AccountHeaderCard*>();
        QVERIFY(card);
        test::click(card);
        QVERIFY(test::waitUntil([&] { return qobject_cast<AccountScreen*>(hub.pages()->topPage()); }));
        // Sends Esc where a user's key press would go: to the focused widget if it is inside the
        // hub, otherwise to the frame. Focus can be null or lie outside the hub.
        auto escape = [&] {
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus && hub.route->isAncestorOf(focus) ? focus : hub.route->panel(), Qt::Key_Escape);
        };
        escape();
        QVERIFY(test::waitUntil([&] { return hub.pages()->depth() == 1; }));
        // The first Esc took the depth from 2 to 1, and the route on top must still be the hub.
        QCOMPARE(window.topRoute(), hub.route);
        escape();
        QVERIFY(test::waitUntil([&] { return !window.topRoute(); }));
    }

    void aboutTabKeepsItsFeedbackPageInside()
    {
        test::TestWindow window(nullptr, QSize(1280, 820));
        const OpenHub hub = open(window, DesktopSettingsTab::about);
        auto* about = qobject_cast<AboutScreen*>(hub.pages()->topPage());
        QVERIFY(about);
        QVERIFY(!about->pageBar()->backButton()->isVisible()); // the tab's first page
        about->openFeedback();
        // Checked without a wait, so openFeedback() has to push its page before it returns.
        QVERIFY(qobject_cast<FeedbackScreen*>(hub.pages()->topPage()));
        test::click(hub.tab("HubTabAbout"));
        QCOMPARE(hub.pages()->depth(), 1);
        // The same AboutScreen is back on top: selecting the tab again removed the feedback page
        // and did not rebuild the first one.
        QCOMPARE(hub.pages()->topPage(), about);
        hub.route->close();
    }

    // The card follows the session: the full address once somebody signs in.
    void accountCardFollowsTheSession()
    {
        // Made before the session is set, so the new title can only come from the card following
        // the change, not from what it read when built.
        AccountHeaderCard card;
        QCOMPARE(card.titleText(), QStringLiteral("登录 / 注册"));
        AccountSession session;
        session.objectId = QStringLiteral("s1");
        session.userid = QStringLiteral("u1");
        session.token = QStringLiteral("t");
        session.email = QStringLiteral("a.very.long.reader.address@example.com");
        test::await(OrvellAccount::container()->sessionProvider().setSession(session));
        QVERIFY(test::waitUntil([&] { return card.titleText() == session.email; }));
        QCOMPARE(card.subtitleText(), QStringLiteral("书籍与数据存在你自己的设备里"));
        // A session without an address still counts as signed in, and the subtitle then says so.
        session.email.clear();
        test::await(OrvellAccount::container()->sessionProvider().setSession(session));
        QVERIFY(test::waitUntil([&] { return card.subtitleText() == QStringLiteral("已登录"); }));
        // Brings back the signed-out title and leaves no session behind for the tests that follow.
        test::await(OrvellAccount::container()->sessionProvider().logout());
        QVERIFY(test::waitUntil([&] { return card.titleText() == QStringLiteral("登录 / 注册"); }));
    }

    // In a window 800 wide the modal frame shrinks the hub to 752; the tab list keeps its width.
    void clampedInANarrowWindow()
    {
        test::TestWindow window(nullptr, QSize(800, 600));
        const OpenHub hub = open(window, DesktopSettingsTab::preferences);
        auto* frame = qobject_cast<DesktopModalFrame*>(hub.route->panel());
        // The height is cut too: 88% of 600 is 528.
        QCOMPARE(frame->size(), QSize(752, 528));
        // The tab list stays at 204, so the lost width is taken from the rest of the hub.
        QCOMPARE(hub.route->findChild<QWidget*>(QStringLiteral("SettingsHubTabs"))->width(), 204);
        hub.route->close();
    }

    // The theme chosen in the hub recolours the whole window, the workspace behind the hub included,
    // in the same frame.
    void themeChoiceRecoloursTheWholeWindow()
    {
        // Start from a known theme: the tile's text and the brightness checks below expect the
        // light one.
        test::await(settingsControllerProvider().setThemeMode(ThemeModePreference::light));
        ReaderVeskApp root(std::nullopt);
        root.resize(1280, 820);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QVERIFY(test::waitUntil([&] { return root.shell() && root.shell()->workspace(); }, 15000));
        runUnawaited(showDesktopSettingsHub(root.shell()->workspace(), DesktopSettingsTab::preferences));
        SettingsScreen* page = nullptr;
        // The hub is opened from the workspace but searched for from the root, since it need not
        // be a child of the workspace.
        QVERIFY(test::waitUntil([&] { return (page = root.findChild<SettingsScreen*>()) != nullptr; }));
        SettingsTile* theme = page->tile(QStringLiteral("主题外观"));
        QCOMPARE(theme->valueText(), QStringLiteral("浅色素纸"));
        // Renders the whole window with its children and reads one pixel, lightness running from 0
        // to 255.
        const auto lightness = [&](QPoint at) { return root.grab().toImage().pixelColor(at).lightness(); };
        // In a 1280 x 820 window the centred 880 x 640 hub covers x 200 to 1080 and y 90 to 730,
        // so (12, 780) shows the workspace behind it.
        const QPoint sidebar(12, 780);
        // 640 - 440 is the hub's left edge at 200; 100 further in, at (300, 610), the point is
        // inside the 204 wide tab list.
        const QPoint tabList(root.width() / 2 - 440 + 100, root.height() / 2 + 200);
        QVERIFY(lightness(sidebar) > 150);
        QVERIFY(lightness(tabList) > 200);

        test::click(theme);
        SettingsSelectBottomSheet* sheet = nullptr;
        QVERIFY(test::waitUntil([&] { return (sheet = root.findChild<SettingsSelectBottomSheet*>()) != nullptr; }));
        sheet->choose(2);
        QVERIFY(test::waitUntil([&] { return theme->valueText() == QStringLiteral("深色夜墨"); }));
        QVERIFY(ActiveTheme::current().isDark());
        // No wait follows the tile's new text, so both areas must already be dark. The bounds lie
        // far from the light ones, 60 against 150 and 40 against 200, so an area left unchanged
        // fails.
        QVERIFY2(lightness(sidebar) < 60, "the workspace behind the hub kept the light theme");
        QVERIFY2(lightness(tabList) < 40, "the hub kept the light theme");
        // The settings controller outlives this test, so the light theme is put back.
        test::await(settingsControllerProvider().setThemeMode(ThemeModePreference::light));
    }

    void cleanupTestCase()
    {
        // The account layer was launched against the server, so it is reset before the server
        // goes.
        OrvellAccount::resetForTests();
        m_server.reset();
    }

private:
    std::unique_ptr<test::FixtureHttpServer> m_server;
};

QTEST_MAIN(SettingsHubTest)
#include "SettingsHubTest.moc"
