// Renders the settings hub on each tab (also in a window 800 wide) and the mine page, in the light
// and the dark theme, to PNG files for a look by eye:
//   settings_screenshots <output folder>
// Run with a throw-away HOME.
#include <QApplication>
#include <QDir>

#include "reader/support/ShellTestSupport.h"
#include "kit/ModalHost.h"
#include "kit/Unawaited.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/ui/AppShell.h"
#include "reader/ui/ReaderVeskApp.h"
#include "reader/ui/desktop/DesktopSettingsHub.h"
#include "reader/ui/desktop/DesktopWorkspaceShell.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

// Grabs the root window and not the hub alone, so the picture also has what lies around the modal.
void save(QWidget* w, const QString& dir, const QString& name)
{
    // The condition never holds, so this waits out its 400 ms; the hub opened just before gets
    // that time to load and draw.
    test::waitUntil([] { return false; }, 400);
    w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Closes one route but waits until none is left, so it expects the hub to be the only one open.
// With nothing open, both steps pass at once.
void closeTop(QWidget* root)
{
    if (ModalRoute* top = ModalHost::of(root)->top())
        top->close();
    test::waitUntil([&] { return !ModalHost::of(root)->top(); });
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
    test::waitUntil([&] { return root->shell() && root->shell()->workspace(); }, 15000);
    const struct {
        DesktopSettingsTab tab;
        const char* name;
    } tabs[] = { { DesktopSettingsTab::preferences, "preferences" }, { DesktopSettingsTab::accountAndCloud, "account" },
        { DesktopSettingsTab::agent, "agent" }, { DesktopSettingsTab::storage, "storage" },
        { DesktopSettingsTab::about, "about" } };
    // A pass saves eight pictures: five tabs, two at 800 wide and the mine page, so a full run
    // leaves sixteen.
    for (const ThemeModePreference theme : { ThemeModePreference::light, ThemeModePreference::dark }) {
        test::await(settingsControllerProvider().setThemeMode(theme));
        const QString mode = theme == ThemeModePreference::dark ? QStringLiteral("night") : QStringLiteral("day");
        // The pass before left the window 420 wide; the desktop width has to be back, and the
        // workspace with it, before a hub can be opened on it.
        root->resize(1280, 820);
        test::waitUntil([&] { return root->shell()->workspace(); }, 5000);
        for (const auto& t : tabs) {
            runUnawaited(showDesktopSettingsHub(root->shell()->workspace(), t.tab));
            // The agent tab in the dark theme, for example, goes to hub-agent-night.png.
            save(root, out, QStringLiteral("hub-%1-%2").arg(QString::fromLatin1(t.name), mode));
            closeTop(root);
        }
        // The wait is still for the workspace: 800 wide is expected to keep the desktop layout.
        root->resize(800, 600);
        test::waitUntil([&] { return root->shell()->workspace(); }, 5000);
        runUnawaited(showDesktopSettingsHub(root->shell()->workspace(), DesktopSettingsTab::preferences));
        save(root, out, QStringLiteral("hub-800-preferences-%1").arg(mode));
        closeTop(root);
        runUnawaited(showDesktopSettingsHub(root->shell()->workspace(), DesktopSettingsTab::accountAndCloud));
        save(root, out, QStringLiteral("hub-800-account-%1").arg(mode));
        closeTop(root);

        // At 420 wide the tab shell is awaited in place of the workspace, and the page is chosen
        // by its index there.
        root->resize(420, 820);
        test::waitUntil([&] { return root->shell()->tabShell(); }, 5000);
        root->shell()->tabShell()->setSelected(2);
        save(root, out, QStringLiteral("mine-%1").arg(mode));
        // Puts the first tab back, so that the second pass starts as the first did.
        root->shell()->tabShell()->setSelected(0);
    }
    return 0;
}
