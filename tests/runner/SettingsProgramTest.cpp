#include <QImage>
#include <QTest>

#include "support/RealProgram.h"
#include "support/TestSupport.h"

using namespace veskly::test;

namespace {

// The stored settings JSON of the program, as an object (empty when there is none).
RealProgram::Json storedSettings(const RealProgram& app)
{
    const RealProgram::Json prefs = app.preferences();
    const auto it = prefs.find("reader_vesk.global_settings");
    if (it == prefs.end() || !it->is_string())
        return RealProgram::Json::object();
    return RealProgram::Json::parse(it->get<std::string>(), nullptr, false);
}

const RealProgram::Target kRow { QStringLiteral("上下翻页") };
const RealProgram::Target kSwitch { QStringLiteral("SettingsTileSwitch"), QStringLiteral("上下翻页") };

// The switch on, as the program says and as the screen shows it: its track left of the knob is
// the accent when on.
bool switchIsOn(const RealProgram& app)
{
    const std::optional<RealProgram::Place> at = app.locate(kSwitch);
    if (!at || at->checked != true)
        return false;
    const QColor pixel = RealProgram::grabScreen().pixelColor(QPoint(at->rect.left() + 9, at->rect.center().y()));
    return std::abs(pixel.red() - 0xBC) < 12 && std::abs(pixel.green() - 0x51) < 12
        && std::abs(pixel.blue() - 0x3B) < 12;
}

} // namespace

// The real program by real input: Ctrl+, opens the settings hub, a click changes a row, and the next
// start of the program shows the change kept.
class SettingsProgramTest : public QObject {
    Q_OBJECT

    // Ctrl+, once the shelf takes the keys; the hub opens on its preferences.
    static bool openHub(const RealProgram& app)
    {
        if (!app.waitForShown({ QStringLiteral("LibraryScreen") }))
            return false;
        app.key(QStringLiteral("ctrl+comma"));
        return app.waitForClickable(kRow).has_value();
    }

private Q_SLOTS:
    void changedRowIsKeptAcrossARestart()
    {
        RealProgram app { QStringLiteral(VESKLY_BIN) };
        QVERIFY(app.storeReturningUser());
        QVERIFY(!app.startShown().isEmpty());
        QVERIFY2(openHub(app), "Ctrl+, did not open the settings hub");
        QVERIFY(app.locate(kSwitch) && app.locate(kSwitch)->checked == false);
        QVERIFY(!switchIsOn(app));
        QVERIFY(!storedSettings(app).value("scrollReadingMode", false));

        QVERIFY(app.click(kRow));
        QVERIFY2(waitUntil([&] { return switchIsOn(app); }, 10000), "the switch did not turn on");
        QVERIFY2(waitUntil([&] { return storedSettings(app).value("scrollReadingMode", false); }, 10000),
            "the change was not stored");

        // However the program ends, the next start shows the row as it was left.
        app.kill9();
        QVERIFY(!app.startShown().isEmpty());
        QVERIFY2(openHub(app), "Ctrl+, did not open the settings hub after the restart");
        QVERIFY2(waitUntil([&] { return switchIsOn(app); }, 10000), "the switch lost its value");
        app.kill9();
    }
};

QTEST_MAIN(SettingsProgramTest)
#include "SettingsProgramTest.moc"
