#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

#include "RealProgram.h"
#include "platform/PreferenceStore.h"
#include "support/CloudConfigServerFixture.h"
#include "support/TestSupport.h"
#include "support/WebDavServer.h"

using namespace veskly;
using namespace veskly::test;

namespace {

// The lowest run of pixels of about this colour (icons are drawn smoothed) inside the box, rows that
// touch counting as one run; none when there are too few.
bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) < 40;
}

std::optional<QPoint> lowestPatch(const QImage& image, QRgb colour, const QRect& box)
{
    QList<QPoint> hits;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (near(image.pixel(x, y), colour))
                hits << QPoint(x, y);
    if (hits.size() < 20)
        return std::nullopt;
    // Walk up from the lowest hit while rows keep touching.
    int top = hits.last().y();
    for (qsizetype i = hits.size() - 1; i >= 0 && hits[i].y() >= top - 1; --i)
        top = std::min(top, hits[i].y());
    QPoint sum;
    int n = 0;
    for (const QPoint& p : hits)
        if (p.y() >= top) {
            sum += p;
            ++n;
        }
    return sum / n;
}

QImage grab()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

// For a look by eye: the screen as it is, when VESKLY_DRIVE_SHOTS names a folder.
void shot(const QString& name)
{
    const QString folder = qEnvironmentVariable("VESKLY_DRIVE_SHOTS");
    if (folder.isEmpty())
        return;
    waitUntil([] { return false; }, 1200);
    grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

// The real program on a display, driven by real input: the settings hub's "账号与云盘" tab, the
// drive row, the drive settings screen, a WebDAV drive typed in, tested against Apache and saved.
class DriveSettingsProgramTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void webDavConfiguredByHand()
    {
        WebDavServer dav(WebDavServer::Kind::Apache);
        FixtureHttpServer server;
        server.route("POST", QStringLiteral("/api/app/config"),
            CloudConfigServerFixture::answer(600, nlohmann::ordered_json::object()));
        QVERIFY(RealProgram::storeReturningUser());
        {
            PreferenceStore prefs(RealProgram::dataDir() + QStringLiteral("/preferences.json"));
            QVERIFY(await(prefs.setString(
                QStringLiteral("veskly.account_server_url"), server.baseUrl() + QStringLiteral("/api/"))));
        }
        RealProgram app { QStringLiteral(VESKLY_BIN) };
        app.start();
        QVERIFY2(app.waitForLog(
                     [](const RealProgram::Json& e) { return RealProgram::isBehavior(e, "desktop_window_ready"); }),
            "no desktop_window_ready");
        QRect frame;
        QVERIFY(waitUntil([&] { return (frame = app.windowGeometry()).width() >= 1280; }, 20000));
        const QPoint hub(frame.x() + (frame.width() - 880) / 2, frame.y() + (frame.height() - 640) / 2);
        const QRect content(hub.x() + 206, hub.y() + 42, 880 - 206, 640 - 42);
        const QPoint tabList(hub.x() + 100, hub.y() + 400);

        // A click on the page title gives the window the keys; Ctrl+, opens the hub.
        app.click(QPoint(frame.x() + frame.width() / 2, frame.y() + 30));
        QVERIFY2(waitUntil(
                     [&] {
                         app.key(QStringLiteral("ctrl+comma"));
                         return waitUntil([&] { return (grab().pixel(tabList) & 0xFFFFFF) == 0xF3F2EE; }, 1500);
                     },
                     20000),
            "the settings hub did not open");
        // "账号与云盘", the second entry (title bar 41, margin 12, entries 38 high, 4 apart).
        // The preferences tab shown first has rows in the same colour: wait for the account tab's
        // page to replace it and to stand still before looking for the drive row.
        const QImage preferences = grab().copy(content);
        app.click(QPoint(hub.x() + 70, hub.y() + 41 + 12 + 38 + 4 + 19));
        QVERIFY2(waitUntil([&] { return grab().copy(content) != preferences; }, 10000), "the account tab did not open");
        // The drive row: its icon is drawn in the account colour on a tint, the lowest such patch.
        // Standing still: the same place in three grabs in a row.
        std::optional<QPoint> row;
        std::optional<QPoint> lastRow;
        int sameRow = 0;
        shot(QStringLiteral("program-1-account-tab"));
        QVERIFY2(waitUntil(
                     [&] {
                         row = lowestPatch(grab(), 0xBC513B, content);
                         sameRow = row && row == lastRow ? sameRow + 1 : 0;
                         lastRow = row;
                         return sameRow >= 2;
                     },
                     10000),
            "no drive row");
        app.click(QPoint(content.x() + content.width() / 2, row->y()));

        // The drive settings screen: three provider cards; WebDAV is the first. Coordinates are the
        // screen's own layout in the hub's content area.
        const auto at = [&](int x, int y) { return QPoint(content.x() + x, content.y() + y); };
        QVERIFY2(waitUntil(
                     [&] {
                         app.click(at(135, 150));
                         // The chosen card's border in the account colour, in the same place in two
                         // grabs: the page has finished sliding in before anything is typed.
                         std::optional<QPoint> last;
                         int same = 0;
                         return waitUntil(
                             [&] {
                                 const std::optional<QPoint> border
                                     = lowestPatch(grab(), 0xBC513B, QRect(at(30, 90), at(235, 220)));
                                 same = border && border == last ? same + 1 : 0;
                                 last = border;
                                 return same >= 2;
                             },
                             2000);
                     },
                     15000),
            "the drive settings screen did not open");
        const auto fill = [&](QPoint input, const QString& text) {
            app.click(input);
            app.key(QStringLiteral("ctrl+a"));
            app.type(text);
        };
        fill(at(335, 305), dav.baseUrl());
        fill(at(335, 375), dav.user());
        fill(at(300, 445), dav.password());
        shot(QStringLiteral("program-2-form"));
        app.click(at(182, 561)); // "测试连接"
        QVERIFY2(waitUntil([&] { return QDir(dav.dataDir() + QStringLiteral("/QxReader")).exists(); }, 20000),
            "the connection test never reached the drive");
        // The probe is written, read back and deleted.
        QVERIFY(
            waitUntil([&] { return !QFile::exists(dav.dataDir() + QStringLiteral("/QxReader/.sync_test")); }, 10000));
        shot(QStringLiteral("program-3-tested"));
        app.click(at(487, 561)); // "保存并启用WebDAV"

        // Kept on this machine (nobody is signed in): the address and user in the preferences, the
        // password only in the secure store; the sync starts with it.
        QVERIFY2(waitUntil(
                     [&] {
                         const RealProgram::Json prefs = app.preferences();
                         const auto it = prefs.find("orvell_account_cloud_credential_1023");
                         return it != prefs.end() && it->is_string()
                             && QString::fromStdString(it->get<std::string>()).contains(dav.baseUrl());
                     },
                     20000),
            "the credential was not stored");
        QFile prefs(RealProgram::dataDir() + QStringLiteral("/preferences.json"));
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        QVERIFY(!prefs.readAll().contains(dav.password().toUtf8()));
        QVERIFY2(waitUntil([&] { return QDir(dav.dataDir() + QStringLiteral("/QxReader/books")).exists(); }, 60000),
            "no sync reached the drive");
        shot(QStringLiteral("program-4-saved"));
    }
};

QTEST_MAIN(DriveSettingsProgramTest)
#include "test_drive_settings_program.moc"
