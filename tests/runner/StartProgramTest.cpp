#include <QFileInfo>
#include <QTest>

#include <nlohmann/json.hpp>

#include "support/RealProgram.h"
#include "support/TestSupport.h"

#include <csignal>

// Starts the real program (runner + App) as a user would, under the test's display and HOME.
class StartProgramTest : public QObject {
    Q_OBJECT

    using Json = veskly::test::RealProgram::Json;

    static bool isReady(const Json& e) { return veskly::test::isBehavior(e, "desktop_window_ready"); }

private Q_SLOTS:
    // A user who has been here before: the program starts straight into its home view.
    void initTestCase() { QVERIFY(veskly::test::RealProgram(QStringLiteral(VESKLY_BIN)).storeReturningUser()); }

    void windowLogAndCrashRecord()
    {
        veskly::test::RealProgram app { QStringLiteral(VESKLY_BIN) };
        app.start();
        QVERIFY2(app.waitForLog(isReady), "no desktop_window_ready");

        // Every line carries its keys in the fixed order.
        for (const auto& e : app.log()) {
            std::vector<std::string> keys;
            for (auto it = e.begin(); it != e.end(); ++it)
                keys.push_back(it.key());
            QVERIFY(keys.size() >= 7);
            const std::vector<std::string> head(keys.begin(), keys.begin() + 7);
            QCOMPARE(head, (std::vector<std::string> { "ts", "sid", "type", "level", "tag", "message", "v" }));
        }
        for (const auto& e : app.log()) {
            if (isReady(e)) {
                QCOMPARE(e["input"]["width"].get<int>(), 1280);
                QCOMPARE(e["input"]["height"].get<int>(), 820);
            }
        }

        // The window is 1280 × 820 and centred on the 1920 × 1080 test screen.
        QRect frame;
        const bool placed = veskly::test::waitUntil(
            [&] {
                frame = app.windowGeometry();
                return frame.size() == QSize(1280, 820);
            },
            10000);
        QVERIFY2(placed,
            qPrintable(QStringLiteral("window frame %1,%2 %3x%4")
                           .arg(frame.x())
                           .arg(frame.y())
                           .arg(frame.width())
                           .arg(frame.height())));
        QCOMPARE(frame.topLeft(), QPoint((1920 - 1280) / 2, (1080 - 820) / 2));

        // An abrupt end leaves the marker in the foreground state; the next start reports it.
        app.kill9();
        const qsizetype from = app.log().size();
        app.start();
        QVERIFY2(app.waitForLog(
                     [](const Json& e) {
                         return veskly::test::str(e, "type") == QLatin1String("crash")
                             && veskly::test::str(e, "message").startsWith(QStringLiteral("上次会话疑似异常退出"));
                     },
                     from),
            "no crash record after kill -9");
    }

    // The system ending the program (logout, shutdown, Ctrl+C) is no crash: it ends as a closed
    // window does, its crash marker gone, and the next start reports nothing.
    void endSignalIsNoCrash_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void endSignalIsNoCrash()
    {
        QFETCH(int, signalNumber);
        veskly::test::RealProgram app { QStringLiteral(VESKLY_BIN) };
        const qsizetype first = app.log().size();
        app.start();
        QVERIFY2(app.waitForLog(isReady, first), "no desktop_window_ready");
        const QString marker = app.dataDir() + QStringLiteral("/crash_sentinel.json");
        QVERIFY(veskly::test::waitUntil([&] { return QFileInfo::exists(marker); }));

        QCOMPARE(::kill(pid_t(app.pid()), signalNumber), 0);
        QVERIFY2(app.waitForExit(30000), "still running after the signal");
        QCOMPARE(app.exitCode(), 0);
        QVERIFY2(!QFileInfo::exists(marker), "the crash marker is left behind");

        const qsizetype from = app.log().size();
        app.start();
        QVERIFY2(app.waitForLog(isReady, from), "no desktop_window_ready after the restart");
        const auto crash = [](const Json& e) { return veskly::test::str(e, "type") == QLatin1String("crash"); };
        const QList<Json> entries = app.log().mid(from);
        QVERIFY(std::none_of(entries.begin(), entries.end(), crash));
        app.kill9();
        QFile::remove(marker);
    }

    // A second start hands its app link to the running program, whose drive settings take the
    // ticket from there; the ticket itself never reaches the log.
    void secondStartHandsTheTicketOver()
    {
        veskly::test::RealProgram running { QStringLiteral(VESKLY_BIN) };
        const qsizetype from = running.log().size();
        running.start();
        QVERIFY2(running.waitForLog(isReady, from), "no desktop_window_ready");
        const auto ticketsReceived = [&] {
            return running.countLog([](const Json& e) {
                return veskly::test::str(e, "message") == QLatin1String("oauth ticket received");
            });
        };
        const qsizetype before = ticketsReceived();

        const QString ticket = QStringLiteral("6b1f0c2e-93aa-4f1e-ticket-%1").arg(QCoreApplication::applicationPid());
        veskly::test::RealProgram second { QStringLiteral(VESKLY_BIN) };
        second.start(
            { QStringLiteral("reader://oauth?ticket=") + ticket + QStringLiteral("&state=app%3Areader%3Aab") });
        QVERIFY(second.waitForExit(30000));
        QCOMPARE(second.exitCode(), 0);

        QVERIFY2(veskly::test::waitUntil([&] { return ticketsReceived() == before + 1; }, 20000),
            "the running program did not receive the ticket");
        QVERIFY(running.running());
        for (const auto& e : running.log())
            QVERIFY(e.dump().find(ticket.toStdString()) == std::string::npos);
    }
};

QTEST_GUILESS_MAIN(StartProgramTest)
#include "StartProgramTest.moc"
