// Renders the workspace in its main states to PNG files for a look by eye:
//   shell_screenshots <output folder> [books]
// Run with a throw-away HOME; it imports the starter books (and, given a count, that many
// generated copies) into that HOME's library.
#include <QApplication>
#include <QDir>
#include <QTimer>

#include "reader/support/ShellTestSupport.h"
#include "kit/BoomSheet.h"
#include "kit/ModalHost.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/ui/AppShell.h"
#include "reader/ui/ReaderVeskApp.h"
#include "reader/ui/desktop/DesktopWorkspaceShell.h"
#include "reader/ui/library/BookshelfView.h"
#include "reader/ui/library/LibraryScreen.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {
// Waits the whole time given, as the condition is never true. It is a pause for drawing and
// animations, not a check.
void settle(int ms = 300)
{
    test::waitUntil([] { return false; }, ms);
}

// Settles first, so callers can change a setting or open a sheet and save at once without a pause
// of their own.
void save(QWidget* w, const QString& dir, const QString& name)
{
    settle();
    w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    test::prepareShellTest();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("shots");
    QDir().mkpath(out);

    auto* root = new ReaderVeskApp(std::nullopt);
    root->resize(1280, 820);
    root->show();
    AppShell* shell = root->shell();
    // The workspace and its books turn up some time after show(). Two books are awaited, so the
    // grid has something to draw and books().first() further down has a book to return.
    test::waitUntil(
        [&] { return shell->workspace() && shell->workspace()->libraryScreen()->books().size() >= 2; }, 15000);
    DesktopWorkspaceShell* workspace = shell->workspace();
    LibraryScreen* library = workspace->libraryScreen();

    save(root, out, QStringLiteral("01-light-grid"));
    // Sidebar and grid changes come in pairs, one before the picture and one after, so the next
    // picture starts from the open sidebar and the grid. A step added between them has to keep to
    // this.
    workspace->state().toggleSidebar();
    save(root, out, QStringLiteral("02-light-grid-collapsed"));
    workspace->state().toggleSidebar();
    test::await(settingsControllerProvider().setIsGridView(false));
    save(root, out, QStringLiteral("03-light-list"));
    test::await(settingsControllerProvider().setIsGridView(true));
    library->openImportSheet();
    save(root, out, QStringLiteral("04-light-import-sheet"));
    // The sheet has to go before the next state is set up, or it would lie over the pictures that
    // follow. A null top means there is nothing to close.
    if (ModalRoute* top = ModalHost::of(root)->top())
        top->close();
    // The theme changes in the running window, so the dark pictures show widgets that were built
    // in the light theme.
    test::await(settingsControllerProvider().setThemeMode(ThemeModePreference::dark));
    save(root, out, QStringLiteral("05-dark-grid"));
    workspace->state().toggleSidebar();
    save(root, out, QStringLiteral("06-dark-grid-collapsed"));
    workspace->state().toggleSidebar();
    test::await(settingsControllerProvider().setIsGridView(false));
    save(root, out, QStringLiteral("07-dark-list"));
    test::await(settingsControllerProvider().setIsGridView(true));
    library->openImportSheet();
    save(root, out, QStringLiteral("08-dark-import-sheet"));
    if (ModalRoute* top = ModalHost::of(root)->top())
        top->close();
    // Calls the long-press handler directly, with no mouse events, to get the action sheet of the
    // first book.
    library->_onBookLongPress(library->books().first());
    save(root, out, QStringLiteral("09-dark-action-sheet"));
    if (ModalRoute* top = ModalHost::of(root)->top())
        top->close();
    // The dark action sheet was taken first, while that theme was still on, so one switch back to
    // light is enough for the rest.
    test::await(settingsControllerProvider().setThemeMode(ThemeModePreference::light));
    library->_onBookLongPress(library->books().first());
    save(root, out, QStringLiteral("10-light-action-sheet"));
    if (ModalRoute* top = ModalHost::of(root)->top())
        top->close();
    // The narrow widths come last: the workspace and library pointers taken at the start belong to
    // the wide layout, and nothing below uses them.
    root->resize(900, 700);
    save(root, out, QStringLiteral("11-rail-900"));
    root->resize(680, 760);
    save(root, out, QStringLiteral("12-tabs-680"));
    return 0;
}
