#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include "../account/FeedbackServerFixture.h"
#include "support/TestSupport.h"
#include "platform/PackageInfo.h"
#include "platform/PreferenceStore.h"

using namespace veskly;
using namespace veskly::test;

namespace {

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void xdotool(const QStringList& args)
{
    run(QStringLiteral("xdotool"), args);
}

// The centre of the pixels of exactly this colour inside the box, split into an upper and a lower
// group when asked; none when there are too few to be a badge.
std::optional<QPoint> centreOf(const QImage& image, QRgb colour, const QRect& box, int group = 0)
{
    QList<QPoint> hits;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                hits << QPoint(x, y);
        }
    }
    if (hits.size() < 200)
        return std::nullopt;
    if (group != 0) {
        int top = hits.first().y(), bottom = hits.last().y();
        const int middle = (top + bottom) / 2;
        if (bottom - top < 40)
            return std::nullopt; // one badge only
        hits.removeIf([&](const QPoint& p) { return group < 0 ? p.y() > middle : p.y() <= middle; });
    }
    QPoint sum;
    for (const QPoint& p : hits)
        sum += p;
    return sum / int(hits.size());
}

} // namespace

// The real program on a display, driven by real input: the settings hub's about tab, the feedback
// page reached from its contact card, a report typed and sent to a loopback account server.
class FeedbackProgramTest : public QObject {
    Q_OBJECT

    QString dataDir() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/veskly");
    }

    bool logHas(const char* op) const
    {
        const QDir dir(dataDir() + QStringLiteral("/logs"));
        for (const QString& name : dir.entryList({ QStringLiteral("local-*.jsonl") }, QDir::Files)) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(op))
                return true;
        }
        return false;
    }

private Q_SLOTS:
    void reportSentFromTheAboutPage()
    {
        FixtureHttpServer server;
        FeedbackServerFixture feedback(server);
        server.route("POST", QStringLiteral("/api/app/config"), envelope(600, {}, nlohmann::ordered_json::object()));
        {
            QVERIFY(QDir().mkpath(dataDir()));
            PreferenceStore prefs(dataDir() + QStringLiteral("/preferences.json"));
            QVERIFY(await(prefs.setBool(QStringLiteral("orvell_account_privacy_agreed_1023_v1"), true)));
            // This build's changelog was seen already.
            QVERIFY(await(
                prefs.setInt(QStringLiteral("ovk_changelog_last_version_code"), PackageInfo::buildNumber().toInt())));
            QVERIFY(await(prefs.setString(
                QStringLiteral("veskly.account_server_url"), server.baseUrl() + QStringLiteral("/api/"))));
        }

        QProcess program;
        program.setProgram(QStringLiteral(VESKLY_BIN));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start();
        QVERIFY(program.waitForStarted(10000));
        QVERIFY2(waitUntil([&] { return logHas("desktop_window_ready"); }, 60000), "no desktop_window_ready");
        // The program asks its configured server, not the built-in one.
        QVERIFY(server.waitForRequests(1, 30000));
        QCOMPARE(server.requests().first().path, QStringLiteral("/api/app/config"));

        QString window;
        QVERIFY(waitUntil(
            [&] {
                window = run(QStringLiteral("xdotool"),
                    { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        QStringLiteral("^Veskly$") })
                             .section(QLatin1Char('\n'), 0, 0);
                return !window.isEmpty();
            },
            20000));
        const QString geometry = run(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), window });
        static const QRegularExpression pattern(QStringLiteral(R"(Position:\s*(\d+),(\d+).*Geometry:\s*(\d+)x(\d+))"),
            QRegularExpression::DotMatchesEverythingOption);
        const auto m = pattern.match(geometry);
        QVERIFY2(m.hasMatch(), qPrintable(geometry));
        const QRect frame(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());

        // Ctrl+, opens the settings hub; "关于Veskly" is the last entry of its tab list, at the foot of the
        // 880 × 640 frame centred in the window (1 of border, 12 of margin, entries 38 high).
        const auto grab = [] { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); };
        const int hubLeft = (frame.width() - 880) / 2;
        const int hubTop = (frame.height() - 640) / 2;
        const QPoint tabList(frame.x() + hubLeft + 100, frame.y() + hubTop + 400);
        // A click on the page title gives the window the keys.
        xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(frame.width() / 2),
            QStringLiteral("30"), QStringLiteral("click"), QStringLiteral("1") });
        QVERIFY2(waitUntil(
                     [&] {
                         xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+comma") });
                         // The tab list's own background.
                         return waitUntil([&] { return (grab().pixel(tabList) & 0xFFFFFF) == 0xF3F2EE; }, 1500);
                     },
                     20000),
            "the settings hub did not open");
        xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(hubLeft + 70),
            QString::number(hubTop + 640 - 1 - 12 - 19), QStringLiteral("click"), QStringLiteral("1") });

        // The contact card lies further down the page: scroll until its badges show, then click the
        // one of "意见反馈", under "小红书" (red) and beside "微信交流群" (the lower green one).
        const QRect content(frame.x() + hubLeft + 205, frame.y() + hubTop + 41, 880 - 206, 640 - 42);
        std::optional<QPoint> red, lowerGreen, lastRed, lastGreen;
        int same = 0;
        QVERIFY2(waitUntil(
                     [&] {
                         const QImage shot = grab();
                         red = centreOf(shot, 0xFF2442, content);
                         lowerGreen = centreOf(shot, 0x07C160, content, 1);
                         // Clicked only once the page stands still: the same place in three grabs.
                         if (red && lowerGreen && lowerGreen->y() < content.bottom() - 40) {
                             same = red == lastRed && lowerGreen == lastGreen ? same + 1 : 0;
                             lastRed = red;
                             lastGreen = lowerGreen;
                             return same >= 2;
                         }
                         same = 0;
                         xdotool({ QStringLiteral("mousemove"), QString::number(content.center().x()),
                             QString::number(content.center().y()), QStringLiteral("click"), QStringLiteral("5") });
                         return false;
                     },
                     30000),
            "the contact card never showed");
        // The feedback page takes the place of the about page. A wheel step still queued in the program
        // when the badges were found can move the card under the click; then the click is made again at
        // the card's new place (no wheel steps are sent any more).
        QVERIFY2(waitUntil(
                     [&] {
                         const QImage shot = grab();
                         red = centreOf(shot, 0xFF2442, content);
                         lowerGreen = centreOf(shot, 0x07C160, content, 1);
                         if (!red)
                             return true;
                         if (!lowerGreen)
                             return false;
                         xdotool({ QStringLiteral("mousemove"), QString::number(red->x()),
                             QString::number(lowerGreen->y()), QStringLiteral("click"), QStringLiteral("1") });
                         return waitUntil([&] { return !centreOf(grab(), 0xFF2442, content); }, 4000);
                     },
                     30000),
            "the feedback page did not open");

        // The feedback page gives its title the keys; Tab walks to the details, the contact, the log
        // option and the submit button.
        const auto type = [&](const QString& text) {
            xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text });
        };
        const auto key = [&](const QString& name) { xdotool({ QStringLiteral("key"), name }); };
        type(QStringLiteral("Crash when opening a book"));
        key(QStringLiteral("Tab"));
        type(QStringLiteral("The shelf closes as soon as I open the first book."));
        key(QStringLiteral("Tab"));
        type(QStringLiteral("reader@example.com"));
        key(QStringLiteral("Tab"));
        key(QStringLiteral("Tab"));
        key(QStringLiteral("space"));

        QVERIFY2(waitUntil([&] { return !feedback.reports.isEmpty(); }, 30000), "no report reached the server");
        const FeedbackServerFixture::Report& report = feedback.reports.first();
        QCOMPARE(report.value(QStringLiteral("title")), QStringLiteral("Crash when opening a book"));
        QCOMPARE(report.value(QStringLiteral("content")),
            QStringLiteral("The shelf closes as soon as I open the first book."));
        QCOMPARE(report.value(QStringLiteral("contact")), QStringLiteral("reader@example.com"));
        QCOMPARE(report.value(QStringLiteral("kind")), QStringLiteral("0"));
        QCOMPARE(report.value(QStringLiteral("deviceType")), QStringLiteral("linux"));
        QCOMPARE(report.value(QStringLiteral("appId")), QStringLiteral("1023"));
        const QString logs = report.value(QStringLiteral("logs"));
        QVERIFY2(logs.contains(QStringLiteral("\"tag\":\"device\"")), qPrintable(logs));
        QVERIFY2(logs.count(QLatin1Char('\n')) > 1, qPrintable(logs)); // the program's own entries follow

        program.kill();
        program.waitForFinished(10000);
    }
};

QTEST_MAIN(FeedbackProgramTest)
#include "test_feedback_program.moc"
