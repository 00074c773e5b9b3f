/*
 * Runs one application window through keyboard shortcuts and sidebar clicks, and checks the
 * selected section, the open sheets, the requested settings tabs and the theme. The window is
 * built once and shared by the tests, so the section and the sidebar's collapsed state carry over
 * from one to the next. Between tests only the record of settings requests, the focus and the open
 * sheets are reset. Opening the settings hub is replaced by a recorder, so those requests can be
 * compared as a list.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "reader/support/ShellTestSupport.h"
#include "kit/BoomSheet.h"
#include "kit/ModalHost.h"
#include "kit/SnackBar.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/ui/AppShell.h"
#include "reader/ui/ReaderVeskApp.h"
#include "reader/ui/desktop/DesktopSidebar.h"
#include "reader/ui/desktop/DesktopWorkspaceShell.h"
#include "reader/ui/library/LibraryScreen.h"
#include "support/TestSupport.h"

using namespace veskly;

class WorkspaceTest : public QObject {
    Q_OBJECT

private:
    // Owns the window; m_workspace below is borrowed from its shell and valid only as long as this
    // lives.
    std::unique_ptr<ReaderVeskApp> m_root;
    DesktopWorkspaceShell* m_workspace = nullptr;
    // The tabs asked for, in call order. Comparing the whole list also catches a request made
    // twice.
    QList<DesktopSettingsTab> m_hubOpened;

    void press(int key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        // Keys go to whichever widget has the focus, as they would for a user, so a focused text
        // field or sheet gets the chance to take them first. The workspace is used only when
        // nothing is focused.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : m_workspace;
        QTest::keyClick(target, Qt::Key(key), modifiers);
        QCoreApplication::processEvents();
    }
    QString topSheetTitle()
    {
        ModalRoute* top = ModalHost::of(m_root.get())->top();
        if (!top)
            return {};
        auto* title = top->findChild<QLabel*>(QStringLiteral("BoomTitle"));
        // A sheet without a title label yields a placeholder, so it is not confused with the empty
        // string returned when no sheet is open.
        return title ? title->text() : QStringLiteral("<untitled>");
    }
    void closeSheets()
    {
        // Sheets can be stacked, so the top one is closed until none is left. This relies on
        // close() taking the route off the top at once; the loop would not end otherwise.
        while (ModalRoute* top = ModalHost::of(m_root.get())->top())
            top->close();
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase()
    {
        test::prepareShellTest();
        // Set before the window is built, so no settings request can reach the real hub.
        DesktopWorkspaceShell::openSettingsHub = [this](QWidget*, DesktopSettingsTab tab) { m_hubOpened << tab; };
        m_root = std::make_unique<ReaderVeskApp>(std::nullopt);
        m_root->resize(1280, 820);
        m_root->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
        m_root->activateWindow();
        // Keyboard focus needs an active window, and the shortcut tests depend on it.
        QVERIFY(QTest::qWaitForWindowActive(m_root.get()));
        QVERIFY(m_root->shell());
        m_workspace = m_root->shell()->workspace();
        QVERIFY(m_workspace);
        // If a check here fails, Qt Test runs none of the test functions, so they can use
        // m_workspace without testing it for null. Waiting for the two books also keeps the first
        // load from being counted as a reload later.
        QVERIFY(test::waitUntil([&] { return m_workspace->libraryScreen()->books().size() == 2; }, 15000));
        // The workspace takes the keyboard focus when first shown.
        QVERIFY(m_workspace->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == m_workspace);
    }
    void init()
    {
        m_hubOpened.clear();
        // Moves the focus off whatever the last test left it on. The section and the sidebar are
        // not reset.
        m_workspace->setFocus();
    }
    void cleanup() { closeSheets(); }

    void sectionShortcuts()
    {
        press(Qt::Key_2);
        QCOMPARE(m_workspace->state().section(), DesktopNavSection::notebook);
        QCOMPARE(m_workspace->sidebar()->section(), DesktopNavSection::notebook);
        press(Qt::Key_3);
        QCOMPARE(m_workspace->state().section(), DesktopNavSection::stats);
        // Read after the statistics are first shown, so the difference below comes from the second
        // key press alone.
        const int generation = m_workspace->statsGeneration();
        const QString firstPage = m_workspace->currentSectionPage()->objectName();
        // Selecting statistics again builds its page anew.
        press(Qt::Key_3);
        QCOMPARE(m_workspace->statsGeneration(), generation + 1);
        QVERIFY(m_workspace->currentSectionPage()->objectName() != firstPage);
        // Selecting the shelf (even when shown) reloads it.
        QSignalSpy reloaded(m_workspace->libraryScreen(), &LibraryScreen::booksReloaded);
        press(Qt::Key_1);
        QCOMPARE(m_workspace->state().section(), DesktopNavSection::library);
        // The reload may finish within the key press itself; count rather than wait for a new one.
        QTRY_VERIFY_WITH_TIMEOUT(reloaded.count() >= 1, 5000);
        // The shelf is already shown this time. The count is cumulative, so two presses must have
        // given at least two reloads.
        press(Qt::Key_1);
        QTRY_VERIFY_WITH_TIMEOUT(reloaded.count() >= 2, 5000);
    }

    void sidebarClicksSelectSections()
    {
        test::clickWidget(m_workspace->sidebar()->findChild<QWidget*>(QStringLiteral("NavNotebook")));
        QCOMPARE(m_workspace->state().section(), DesktopNavSection::notebook);
        test::clickWidget(m_workspace->sidebar()->findChild<QWidget*>(QStringLiteral("NavLibrary")));
        QCOMPARE(m_workspace->state().section(), DesktopNavSection::library);
    }

    // Ctrl+O from another section shows the shelf and opens the import sheet over it.
    void importShortcutFromNotebook()
    {
        press(Qt::Key_2);
        press(Qt::Key_O);
        QVERIFY(test::waitUntil([&] { return !topSheetTitle().isEmpty(); }));
        QCOMPARE(m_workspace->state().section(), DesktopNavSection::library);
        QCOMPARE(topSheetTitle(), QStringLiteral("添加书籍"));
        // Keys of the workspace stay with the sheet while it is open.
        press(Qt::Key_2);
        QCOMPARE(m_workspace->state().section(), DesktopNavSection::library);
    }

    void shiftCtrlODoesNothing()
    {
        press(Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        // The condition is never true, so this simply runs the event loop for the given time, in
        // which a sheet opened by mistake would appear.
        test::waitUntil([] { return false; }, 100);
        QVERIFY(topSheetTitle().isEmpty());
    }

    void sidebarToggleShortcut()
    {
        // The starting state is read rather than assumed, and the second press puts it back for
        // the tests that follow.
        const bool before = m_workspace->sidebar()->isCollapsed();
        press(Qt::Key_Backslash);
        QCOMPARE(m_workspace->sidebar()->isCollapsed(), !before);
        QCOMPARE(
            m_workspace->sidebar()->width(), before ? DesktopSidebar::kExpandedWidth : DesktopSidebar::kCollapsedWidth);
        press(Qt::Key_Backslash);
        QCOMPARE(m_workspace->sidebar()->isCollapsed(), before);
    }

    // Without cloud sync, Ctrl+R opens the settings on "账号与云盘" and says nothing.
    void syncShortcutWithoutDrive()
    {
        press(Qt::Key_R);
        QCOMPARE(m_hubOpened, QList<DesktopSettingsTab> { DesktopSettingsTab::accountAndCloud });
        QVERIFY(!SnackBarHost::of(m_root.get())->isShowing());
    }

    void shortcutsSkipTextFields()
    {
        // The field is placed on the shelf page, and a hidden widget cannot hold the focus, so the
        // shelf has to be the section shown. The import test leaves it so and the tests in between
        // do not change it.
        auto* field = new QLineEdit(m_workspace->libraryScreen());
        field->show();
        field->setFocus();
        QCoreApplication::processEvents();
        QVERIFY(field->hasFocus());
        press(Qt::Key_2);
        press(Qt::Key_O);
        press(Qt::Key_R);
        press(Qt::Key_Backslash);
        QCOMPARE(m_workspace->state().section(), DesktopNavSection::library);
        QVERIFY(topSheetTitle().isEmpty());
        QVERIFY(m_hubOpened.isEmpty());
        // The settings shortcut still works.
        press(Qt::Key_Comma);
        QCOMPARE(m_hubOpened, QList<DesktopSettingsTab> { DesktopSettingsTab::preferences });
        delete field;
    }

    void sidebarEntriesOpenTheirSettingsTabs()
    {
        DesktopSidebar* sidebar = m_workspace->sidebar();
        // The sidebar is expanded first if needed. The collapsed sidebar test after this one
        // toggles without looking and relies on finding it expanded.
        if (sidebar->isCollapsed())
            m_workspace->state().toggleSidebar();
        test::clickWidget(sidebar->findChild<QWidget*>(QStringLiteral("SidebarSettings")));
        test::clickWidget(sidebar->findChild<QWidget*>(QStringLiteral("SidebarAccount")));
        auto* capsule = sidebar->findChild<DesktopSyncCapsule*>();
        QCOMPARE(capsule->statusText(), QStringLiteral("未开启云同步"));
        QCOMPARE(capsule->toolTip(), QStringLiteral("配置多端云同步"));
        test::clickWidget(capsule);
        // One entry per click, in order: settings, account, sync capsule. The last two lead to the
        // same tab.
        QCOMPARE(m_hubOpened,
            (QList<DesktopSettingsTab> { DesktopSettingsTab::preferences, DesktopSettingsTab::accountAndCloud,
                DesktopSettingsTab::accountAndCloud }));
    }

    // Collapsed, the sidebar shows no text: every control carries a tooltip instead.
    void collapsedSidebarUsesTooltips()
    {
        m_workspace->state().toggleSidebar();
        DesktopSidebar* sidebar = m_workspace->sidebar();
        QVERIFY(sidebar->isCollapsed());
        for (const char* name :
            { "NavLibrary", "NavNotebook", "NavStats", "SidebarImport", "SidebarSettings", "SidebarExpand" }) {
            QWidget* w = sidebar->findChild<QWidget*>(QString::fromLatin1(name));
            // The name is passed as the failure message, so a failure in the loop tells which
            // control it was; the pointer is checked before its tooltip is read.
            QVERIFY2(w, name);
            QVERIFY2(!w->toolTip().isEmpty(), name);
        }
        QCOMPARE(sidebar->findChild<QWidget*>(QStringLiteral("NavStats"))->toolTip(), QStringLiteral("阅读印记"));
        // Labels may keep their text while collapsed, as long as they are not visible.
        for (QLabel* label : sidebar->findChildren<QLabel*>())
            QVERIFY2(label->text().isEmpty() || !label->isVisible(), qPrintable(label->text()));
        test::clickWidget(sidebar->findChild<QWidget*>(QStringLiteral("SidebarExpand")));
        QVERIFY(!m_workspace->sidebar()->isCollapsed());
    }

    // The light/dark switch replaces the theme mode by the other brightness, and the window hears
    // of it.
    void themeToggle()
    {
        SettingsController& settings = settingsControllerProvider();
        // Fixes the starting theme, and does so before the spy exists, so a report caused by this
        // change is not counted.
        test::await(settings.setThemeMode(ThemeModePreference::light));
        QSignalSpy reported(m_root.get(), &ReaderVeskApp::brightnessReported);
        auto* toggle = m_workspace->sidebar()->findChild<ThemeQuickToggle*>();
        QVERIFY(toggle);
        QCOMPARE(toggle->toolTip(), QStringLiteral("切换夜间模式"));
        test::clickWidget(toggle);
        QVERIFY(test::waitUntil([&] { return settings.value().themeMode == ThemeModePreference::dark; }));
        QCOMPARE(reported.count(), 1);
        QVERIFY(m_root->theme().isDark());
        toggle = m_workspace->sidebar()->findChild<ThemeQuickToggle*>();
        // The toggle is looked up again on each poll instead of keeping the old pointer, since a
        // theme change may replace the widget.
        QVERIFY(test::waitUntil([&] {
            toggle = m_workspace->sidebar()->findChild<ThemeQuickToggle*>();
            return toggle && toggle->toolTip() == QStringLiteral("切换日间模式");
        }));
        // The second click checks the way back and also leaves the light theme set.
        test::clickWidget(toggle);
        QVERIFY(test::waitUntil([&] { return settings.value().themeMode == ThemeModePreference::light; }));
        QCOMPARE(reported.count(), 2);
    }
};

QTEST_MAIN(WorkspaceTest)
#include "WorkspaceTest.moc"
