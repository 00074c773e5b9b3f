#include <QTest>

#include "../account/FeedbackServerFixture.h"
#include "account/config/AccountEndpoints.h"
#include "support/RealProgram.h"
#include "support/TestSupport.h"

using namespace veskly;
using namespace veskly::test;
using Json = RealProgram::Json;

// The real program on a display, driven by real input: the settings hub's about tab, a link there
// handed to the desktop's opener, the feedback page reached from its contact card, a report typed and
// sent to a loopback account server.
class FeedbackProgramTest : public QObject {
    Q_OBJECT

    static bool isConfigLoaded(const Json& e)
    {
        return str(e, "tag") == QLatin1String("ConfigService")
            && str(e, "message").startsWith(QLatin1String("config loaded"));
    }

private Q_SLOTS:
    void reportSentFromTheAboutPage()
    {
        RealProgram app { QStringLiteral(VESKLY_BIN) };
        FeedbackServerFixture feedback(app.accountServer());
        QVERIFY(app.storeReturningUser());

        QVERIFY(!app.startShown().isEmpty());
        // The program asks its configured server, not the built-in one; the about page is rebuilt
        // with the answer, so it is opened only once the answer is in.
        QVERIFY(app.accountServer().waitForRequests(1, 30000));
        QCOMPARE(app.accountServer().requests().first().path, QStringLiteral("/api/app/config"));
        QVERIFY2(app.waitForLog(isConfigLoaded), "the configuration never loaded");

        // Ctrl+, opens the settings hub once the shelf takes the keys; "关于Veskly" is its last tab.
        QVERIFY(app.waitForShown({ QStringLiteral("LibraryScreen") }));
        app.key(QStringLiteral("ctrl+comma"));
        QVERIFY2(app.click(QStringLiteral("HubTabAbout")), "the settings hub did not open");
        QVERIFY(app.waitForShown({ QStringLiteral("AboutScreen") }));

        // A link of the page goes to the desktop's opener (the tests' stand-in), and only there.
        QVERIFY(app.click(QStringLiteral("AboutDeveloperHome")));
        const QString home = AccountEndpoints().developerHomepageUrl;
        QVERIFY2(waitUntil([&] { return RealProgram::openedLinks() == QStringList { home }; }, 30000),
            qPrintable(RealProgram::openedLinks().join(QLatin1Char('\n'))));

        // The contact card lies further down the page: the wheel brings "意见反馈" into view.
        QVERIFY(app.scrollIntoView({ QStringLiteral("AboutFeedback") }, { QStringLiteral("AboutScreen") }));
        QVERIFY(app.click(QStringLiteral("AboutFeedback")));

        // The feedback page gives its title the keys; Tab walks to the details, the contact, the log
        // option and the submit button.
        QVERIFY(app.typeInto(QStringLiteral("FeedbackTitle"), QStringLiteral("Crash when opening a book")));
        app.key(QStringLiteral("Tab"));
        QVERIFY(app.typeInto(
            QStringLiteral("FeedbackContent"), QStringLiteral("The shelf closes as soon as I open the first book.")));
        app.key(QStringLiteral("Tab"));
        QVERIFY(app.typeInto(QStringLiteral("FeedbackContact"), QStringLiteral("reader@example.com")));
        app.key(QStringLiteral("Tab"));
        app.key(QStringLiteral("Tab"));
        QVERIFY(waitUntil([&] { return app.focusedName() == QLatin1String("FeedbackSubmit"); }, 30000));
        app.key(QStringLiteral("space"));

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

        // No click on the way landed on another link.
        QCOMPARE(RealProgram::openedLinks(), QStringList { home });
        app.kill9();
    }
};

QTEST_MAIN(FeedbackProgramTest)
#include "FeedbackProgramTest.moc"
