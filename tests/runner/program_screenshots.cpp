// Pictures of the real program for a look by eye (a tool, not a test): 菜根谭 opened from the
// shelf by a click, a page turned, a passage marked, the side panels and the typography panel, in
// the light or the dark look. Run it under the desktop display of tests/support/run-test.sh:
//   VESKLY_SCREENSHOT_DIR=/abs/dir tests/support/run-test.sh desktop 0 build/tests/runner/program_screenshots
//   [day|night]
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QThread>

#include <cstdio>

#include "support/RealProgram.h"
#include "platform/PreferenceStore.h"
#include "reader/features/reader/ReaderOptions.h"
#include "reader/features/settings/SettingsRepository.h"
#include "support/TestSupport.h"

using namespace veskly;
using namespace veskly::test;

namespace {

QString g_dir;
QString g_look;

void shoot(const QString& name)
{
    // Let the last input's effects draw.
    QThread::msleep(900);
    QCoreApplication::processEvents();
    const QString file = QStringLiteral("%1/%2-%3.png").arg(g_dir, g_look, name);
    QProcess::execute(QStringLiteral("bash"),
        { QStringLiteral("-c"), QStringLiteral("xwd -root -silent | convert xwd:- '%1'").arg(file) });
    std::printf("%s\n", qPrintable(file));
}

bool fail(const char* what)
{
    std::fprintf(stderr, "program_screenshots: %s\n", what);
    return false;
}

bool run(RealProgram& app)
{
    if (!app.storeReturningUser())
        return fail("consent not stored");
    // The program in the dark look with the night page, or in the light look with the day page.
    const bool night = g_look == QLatin1String("night");
    PreferenceStore prefs(app.preferencesPath());
    const QString settings
        = night ? QStringLiteral("{\"themeMode\":\"dark\"}") : QStringLiteral("{\"themeMode\":\"light\"}");
    if (!await(prefs.setString(SettingsRepository::settingsKey, settings))
        || !await(prefs.setString(ReaderOptions::skinKey, night ? QStringLiteral("night") : QStringLiteral("day"))))
        return fail("look not stored");
    const QRect window = app.startShown();
    if (window.isEmpty())
        return fail("no window");
    if (!waitUntil([&] { return app.books().size() == 2; }, 30000))
        return fail("no starter books");
    if (!app.waitForLog([&](const Json& e) { return isShelfShowing(e, 2); }))
        return fail("no shelf");
    shoot(QStringLiteral("01-shelf"));
    app.key(QStringLiteral("ctrl+comma"));
    shoot(QStringLiteral("01b-settings-hub"));
    app.key(QStringLiteral("Escape"));

    qsizetype from = app.log().size();
    app.click(shelfBook(kCaigentan));
    if (!app.waitForLog(isFirstPage, from))
        return fail("菜根谭 did not open");
    shoot(QStringLiteral("02-first-page"));

    for (int i = 0; i < 3; ++i) {
        from = app.log().size();
        app.key(QStringLiteral("Right"));
        app.waitForLog(isLocation, from, 20000);
    }
    shoot(QStringLiteral("03-page-4"));

    const std::optional<RealProgram::Place> page = app.waitForShown({ QStringLiteral("readerScreen") });
    if (!page)
        return fail("no reading page");
    const QPoint centre = page->rect.center();
    const QPoint a(centre.x() - 120, centre.y());
    const QPoint b(centre.x() + 120, centre.y());
    from = app.log().size();
    app.drag(a, b);
    app.waitForLog([](const Json& e) { return isMessage(e, QStringLiteral("selection")); }, from, 20000);
    shoot(QStringLiteral("04-selection"));
    app.click({ QStringLiteral("selectionBubbleMenu"), {}, QStringLiteral("划线") });
    waitUntil(
        [&] {
            return app.query(QStringLiteral("SELECT count(*) FROM highlights")).value(0).value(0) == QLatin1String("1");
        },
        20000);
    shoot(QStringLiteral("05-marked"));

    // A dialog over a selection: its backdrop dims the bubble too.
    from = app.log().size();
    app.drag(a + QPoint(0, 80), b + QPoint(0, 80));
    app.waitForLog([](const Json& e) { return isMessage(e, QStringLiteral("selection")); }, from, 20000);
    app.key(QStringLiteral("ctrl+f"));
    shoot(QStringLiteral("05b-selection-under-search"));
    app.key(QStringLiteral("Escape"));
    app.key(QStringLiteral("Escape"));
    QThread::msleep(500);
    if (!app.running())
        return fail("the program ended");

    app.key(QStringLiteral("ctrl+2"));
    shoot(QStringLiteral("06-notes-drawer"));
    app.key(QStringLiteral("ctrl+2"));
    app.key(QStringLiteral("ctrl+1"));
    shoot(QStringLiteral("07-contents"));
    app.key(QStringLiteral("ctrl+1"));
    shoot(QStringLiteral("08-contents-closed"));
    app.key(QStringLiteral("Escape"));
    shoot(QStringLiteral("09-after-escape"));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication qapp(argc, argv);
    g_dir = qEnvironmentVariable("VESKLY_SCREENSHOT_DIR");
    g_look = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("day");
    if (g_dir.isEmpty() || !QDir().mkpath(g_dir))
        return fail("VESKLY_SCREENSHOT_DIR names no folder") ? 0 : 2;
    RealProgram app { QStringLiteral(VESKLY_BIN) };
    const bool ok = run(app);
    app.kill9();
    return ok ? 0 : 1;
}
