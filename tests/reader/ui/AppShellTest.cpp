/*
 * Checks the shell's width-driven layout and tab selection, the path from an OAuth deep link to a
 * ticket, the parsing of the build number, and the root widget's brightness reports. Table-driven
 * checks pair a _data slot, which fills the rows, with the slot of the same name, which runs once
 * per row. The ticket bus, the settings controller and the platformBrightness hook are shared by
 * the whole process. A test that uses them therefore ends by disconnecting its listener or setting
 * the theme mode and hook back.
 */
#include <QSignalSpy>
#include <QTest>

#include "reader/support/ShellTestSupport.h"
#include "account/cloud/OAuthTicketBus.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/ui/AppLinks.h"
#include "reader/ui/AppShell.h"
#include "reader/ui/ReaderStartup.h"
#include "reader/ui/ReaderVeskApp.h"
#include "reader/ui/desktop/DesktopSidebar.h"
#include "support/TestSupport.h"

using namespace veskly;

// QTest columns hold their values through Qt's meta-type system, so both column types are declared
// to it.
Q_DECLARE_METATYPE(veskly::DesktopLayoutMode)
Q_DECLARE_METATYPE(std::optional<QString>)

class AppShellTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::prepareShellTest(); }

    void layoutModeByWidth_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<DesktopLayoutMode>("mode");
        // Both limits are inclusive: 1024 is already expanded and 720 is already rail. The
        // fractional rows show that the width is not rounded first, since 1023.5 would then become
        // 1024 and 719.9 would become 720.
        QTest::newRow("1024") << 1024.0 << DesktopLayoutMode::expanded;
        QTest::newRow("1023.5") << 1023.5 << DesktopLayoutMode::rail;
        QTest::newRow("720") << 720.0 << DesktopLayoutMode::rail;
        QTest::newRow("719.9") << 719.9 << DesktopLayoutMode::mobileFallback;
    }
    void layoutModeByWidth()
    {
        QFETCH(double, width);
        QFETCH(DesktopLayoutMode, mode);
        QCOMPARE(desktopLayoutModeFor(width), mode);
    }

    void oauthTicket_data()
    {
        QTest::addColumn<std::optional<QString>>("link");
        QTest::addColumn<std::optional<QString>>("ticket");
        const std::optional<QString> none;
        QTest::newRow("ticket") << std::optional<QString>(QStringLiteral("reader://oauth?ticket=t-1"))
                                << std::optional<QString>(QStringLiteral("t-1"));
        QTest::newRow("no parameter") << std::optional<QString>(QStringLiteral("reader://oauth?code=1")) << none;
        // A ticket parameter without a value yields a present but empty string, which differs from
        // the missing result of a link with no such parameter.
        QTest::newRow("empty ticket") << std::optional<QString>(QStringLiteral("reader://oauth?ticket="))
                                      << std::optional<QString>(QString());
        // Scheme and host must both match; a ticket parameter alone is not enough.
        QTest::newRow("other scheme") << std::optional<QString>(QStringLiteral("https://oauth?ticket=t")) << none;
        QTest::newRow("other host") << std::optional<QString>(QStringLiteral("reader://login?ticket=t")) << none;
        QTest::newRow("no link") << none << none;
    }
    void oauthTicket()
    {
        QFETCH(std::optional<QString>, link);
        QFETCH(std::optional<QString>, ticket);
        const std::optional<QString> got = _oauthTicketOf(link);
        // QCOMPARE leaves the slot on a mismatch, so *got is read below only when both optionals
        // hold a value.
        QCOMPARE(got.has_value(), ticket.has_value());
        if (ticket)
            QCOMPARE(*got, *ticket);
    }

    // Links that arrive later go through the same handler; only ticket links publish, with their state.
    void laterLinksPublishTickets()
    {
        QStringList received;
        const QMetaObject::Connection watch
            = connect(&OAuthTicketBus::instance(), &OAuthTicketBus::ticketChanged, this, [&] {
                  // The handler reads the current ticket back from the bus and adds nothing when
                  // the bus holds none.
                  if (const auto ticket = OAuthTicketBus::ticket())
                      received << ticket->ticket + QLatin1Char('|') + ticket->state;
              });
        DeepLinkReceiver links;
        // The link is set before listen() is called, yet it must still be published. It has no
        // state, so it is recorded as "first|".
        links.setInitialLink(QStringLiteral("reader://oauth?ticket=first"));
        AppLinks::listen(&links);
        links.deliver(QStringLiteral("reader://login?ticket=ignored"));
        // The state arrives percent-decoded: each %3A turns into a colon, giving "app:reader:9f".
        links.deliver(QStringLiteral("reader://oauth?ticket=second&state=app%3Areader%3A9f"));
        QCOMPARE(received, (QStringList { QStringLiteral("first|"), QStringLiteral("second|app:reader:9f") }));
        // The lambda refers to the local list, while its context object, the test itself, outlives
        // this slot. Left connected, a later ticket would write to a list that is gone.
        disconnect(watch);
        OAuthTicketBus::consume();
    }

    void buildNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::newRow("number") << QStringLiteral("37") << 37;
        // Text that is empty or not a whole number gives 1.
        QTest::newRow("empty") << QString() << 1;
        QTest::newRow("not a number") << QStringLiteral("1.0.3-beta") << 1;
    }
    void buildNumber()
    {
        QFETCH(QString, text);
        QFETCH(int, number);
        QCOMPARE(parseBuildNumber(text), number);
        // The parsed number must also reach the account configuration unchanged, as its request
        // version.
        QCOMPARE(buildReaderAccountConfig(QStringLiteral("1.0.0"), parseBuildNumber(text)).requestVersion, number);
    }

    // Narrow windows hold the sidebar collapsed; the stored flag takes effect again from 1024, and
    // the same workspace (with its pages) lives through the change.
    void widthChangesKeepTheWorkspace()
    {
        AppShell shell(std::nullopt);
        // 900 lies between 720 and 1024, so the shell starts in the rail layout.
        shell.resize(900, 700);
        shell.show();
        QVERIFY(shell.workspace());
        // QPointer turns null when its widget is destroyed, so it can show both that the workspace
        // survives a resize and that it is deleted later.
        QPointer<DesktopWorkspaceShell> workspace = shell.workspace();
        QCOMPARE(shell.layoutMode(), DesktopLayoutMode::rail);
        QVERIFY(workspace->sidebar()->isCollapsed());
        QCOMPARE(workspace->sidebar()->width(), DesktopSidebar::kCollapsedWidth);

        workspace->state().toggleSidebar(); // stored: collapsed
        shell.resize(1100, 700);
        QCoreApplication::processEvents();
        QCOMPARE(shell.workspace(), workspace.data());
        QCOMPARE(shell.layoutMode(), DesktopLayoutMode::expanded);
        QVERIFY(workspace->sidebar()->isCollapsed());
        // The first toggle, made in the rail layout, showed no change there but held at 1100. This
        // second one clears the flag, and the sidebar opens to its full width.
        workspace->state().toggleSidebar();
        QVERIFY(!workspace->sidebar()->isCollapsed());
        QCOMPARE(workspace->sidebar()->width(), DesktopSidebar::kExpandedWidth);

        // 700 is below 720, so the tab shell takes over. The old workspace may be deleted a little
        // later, hence the wait.
        shell.resize(700, 700);
        QCoreApplication::processEvents();
        QVERIFY(shell.tabShell());
        QVERIFY(test::waitUntil([&] { return workspace.isNull(); }));
    }

    void tabSelectionRules()
    {
        AppShell shell(std::nullopt);
        shell.resize(600, 800);
        shell.show();
        QVERIFY(shell.tabShell());
        QSignalSpy switched(&shell, &AppShell::tabSwitched);
        shell._onTabSelected(0); // already selected
        QCOMPARE(switched.count(), 0);
        // A real click on the third tab must arrive as index 2. Selecting index 2 again afterwards
        // emits nothing, so the count stays at 1.
        test::clickWidget(shell.tabShell()->findChild<QWidget*>(QStringLiteral("Tab2")));
        QCOMPARE(switched.count(), 1);
        QCOMPARE(switched.at(0).at(0).toInt(), 2);
        QCOMPARE(shell.selectedTab(), 2);
        shell._onTabSelected(2);
        QCOMPARE(switched.count(), 1);
    }

    // Brightness goes to the window once per change of the effective brightness.
    void brightnessReportedOncePerChange()
    {
        // Set before the root is built, because the root resolves the system theme mode to a
        // brightness during construction.
        ReaderVeskApp::platformBrightness = [] { return Brightness::Dark; };
        SettingsController& settings = settingsControllerProvider();
        test::await(settings.ready());
        test::await(settings.setThemeMode(ThemeModePreference::system));
        ReaderVeskApp root(std::nullopt);
        QCOMPARE(root.lastReportedBrightness(), std::optional<Brightness>(Brightness::Dark));
        // The spy is attached after construction, so the first report of Dark is not counted.
        QSignalSpy reported(&root, &ReaderVeskApp::brightnessReported);

        test::await(settings.setThemeMode(ThemeModePreference::dark)); // already dark: nothing
        QCOMPARE(reported.count(), 0);
        test::await(settings.setThemeMode(ThemeModePreference::light));
        QCOMPARE(reported.count(), 1);
        QCOMPARE(reported.at(0).at(0).value<Brightness>(), Brightness::Light);
        QVERIFY(!root.theme().isDark());
        test::await(settings.setThemeMode(ThemeModePreference::dark));
        QCOMPARE(reported.count(), 2);
        QVERIFY(root.theme().isDark());
        // The static palette must have switched together with the root's own theme.
        QCOMPARE(ActiveTheme::colors().surface, QColor::fromRgba(0xFF0D0D0D));
        test::await(settings.setThemeMode(ThemeModePreference::system));
        ReaderVeskApp::platformBrightness = {};
    }
};

QTEST_MAIN(AppShellTest)
#include "AppShellTest.moc"
