#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include "RealProgram.h"
#include "account/ui/AccountWidgets.h"
#include "platform/widgets/ModalHost.h"
#include "reader/core/AppTheme.h"
#include "reader/features/desktop/ui/DesktopSettingsHub.h"
#include "reader/features/settings/ui/SettingsScreen.h"
#include "reader/features/settings/ui/SettingsTile.h"
#include "support/TestSupport.h"

using namespace veskly;
using namespace veskly::test;

namespace {

bool isReady(const RealProgram::Json& e)
{
    return RealProgram::isBehavior(e, "desktop_window_ready");
}

// The stored settings JSON of the program, as an object (empty when there is none).
RealProgram::Json storedSettings(const RealProgram& app)
{
    const RealProgram::Json prefs = app.preferences();
    const auto it = prefs.find("reader_vesk.global_settings");
    if (it == prefs.end() || !it->is_string())
        return RealProgram::Json::object();
    return RealProgram::Json::parse(it->get<std::string>(), nullptr, false);
}

// Where a row of the settings page stands in a window of this size: the same hub, laid out here by
// the program's own code, never shown on screen.
QRect rowInWindow(QSize window, const QString& title)
{
    const AppThemeData theme = AppTheme::light();
    QApplication::setPalette(theme.palette());
    qApp->setStyleSheet(theme.styleSheet());
    ActiveTheme::instance().set(theme);
    QWidget root;
    root.setAttribute(Qt::WA_DontShowOnScreen);
    root.setFont(AppTextStyles::base());
    ModalHost::install(&root);
    root.resize(window);
    root.show();
    runUnawaited(showDesktopSettingsHub(&root, DesktopSettingsTab::preferences));
    SettingsTile* tile = nullptr;
    QRect last;
    // Measured once the hub has grown to its size and stands still.
    waitUntil([&] {
        auto* page = root.findChild<SettingsScreen*>();
        tile = page ? page->tile(title) : nullptr;
        if (!tile)
            return false;
        const QRect now(tile->mapTo(&root, QPoint(0, 0)), tile->size());
        const bool still = now == last;
        last = now;
        QTest::qWait(50);
        return still && now.width() > 0;
    });
    if (ModalRoute* route = ModalHost::of(&root)->top())
        route->close();
    return last;
}

// The switch's track left of its knob: the accent when on.
bool switchLooksOn(const QImage& screen, const QPoint& at)
{
    const QColor pixel = screen.pixelColor(at);
    return std::abs(pixel.red() - 0xBC) < 12 && std::abs(pixel.green() - 0x51) < 12
        && std::abs(pixel.blue() - 0x3B) < 12;
}

} // namespace

// The real program by real input: Ctrl+, opens the settings hub, a click changes a row, and the next
// start of the program shows the change kept.
class SettingsProgramTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(RealProgram::storeReturningUser()); }

    void changedRowIsKeptAcrossARestart()
    {
        RealProgram app { QStringLiteral(VESKLY_BIN) };
        app.start();
        QVERIFY2(app.waitForLog(isReady), "no desktop_window_ready");
        QRect window;
        QVERIFY(waitUntil([&] { return (window = app.windowGeometry()).width() > 0; }, 20000));
        const QRect row = rowInWindow(window.size(), QStringLiteral("上下翻页"));
        QVERIFY2(row.width() > 0, "the row was not laid out");
        const QPoint rowCentre = window.topLeft() + row.center();
        // The switch sits at the row's right end, 14 in; its track left of the knob when on.
        const QPoint track = window.topLeft() + QPoint(row.right() - 14 - 44 + 9, row.center().y());
        const auto grab = [] { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); };

        const auto openHub = [&] {
            // A click on the shelf's title area gives the window the keys.
            app.click(window.topLeft() + QPoint(window.width() / 2, 30));
            return waitUntil(
                [&] {
                    app.key(QStringLiteral("ctrl+comma"));
                    // The tab list's own background, at the left of the hub.
                    const QPoint tabs = window.topLeft() + QPoint(row.left() - 100, row.center().y());
                    return waitUntil([&] { return (grab().pixel(tabs) & 0xFFFFFF) == 0xF3F2EE; }, 1500);
                },
                20000);
        };
        QVERIFY2(openHub(), "Ctrl+, did not open the settings hub");
        QVERIFY(!switchLooksOn(grab(), track));
        QVERIFY(!storedSettings(app).value("scrollReadingMode", false));

        app.click(rowCentre);
        QVERIFY2(waitUntil([&] { return switchLooksOn(grab(), track); }, 10000), "the switch did not turn on");
        QVERIFY2(waitUntil([&] { return storedSettings(app).value("scrollReadingMode", false); }, 10000),
            "the change was not stored");

        // However the program ends, the next start shows the row as it was left.
        app.kill9();
        const qsizetype from = app.log().size();
        app.start();
        QVERIFY2(app.waitForLog(isReady, from), "no desktop_window_ready after the restart");
        QVERIFY(waitUntil([&] { return (window = app.windowGeometry()).width() > 0; }, 20000));
        QVERIFY2(openHub(), "Ctrl+, did not open the settings hub after the restart");
        QVERIFY2(waitUntil([&] { return switchLooksOn(grab(), track); }, 10000), "the switch lost its value");
        app.kill9();
    }
};

QTEST_MAIN(SettingsProgramTest)
#include "test_settings_program.moc"
