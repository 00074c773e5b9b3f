#include <QTest>

#include "support/RealProgram.h"
#include "support/TestSupport.h"

using veskly::test::RealProgram;
using Json = RealProgram::Json;

// The real program's first start on a display: the consent page is all there is until the user
// clicks "同意并继续" with the mouse; then the program's start work and the server configuration
// request follow.
class ConsentFirstStartProgramTest : public QObject {
    Q_OBJECT

    static bool isReady(const Json& e) { return veskly::test::isBehavior(e, "desktop_window_ready"); }
    static bool isAppStart(const Json& e) { return veskly::test::isBehavior(e, "app_start"); }
    static bool isWaitingForConsent(const Json& e)
    {
        return veskly::test::str(e, "tag") == QLatin1String("OrvellAccount")
            && veskly::test::str(e, "message").startsWith(QLatin1String("waiting for privacy consent"));
    }
    static bool isConfigRequest(const Json& e)
    {
        return veskly::test::str(e, "tag") == QLatin1String("ConfigService")
            && veskly::test::str(e, "message").startsWith(QLatin1String("request app config"));
    }

    bool consentStored(const RealProgram& app) const
    {
        return app.preferences().value("orvell_account_privacy_agreed_1023_v1", false);
    }

private Q_SLOTS:
    void consentThroughARealClick()
    {
        RealProgram app { QStringLiteral(VESKLY_BIN) };
        app.start();
        QVERIFY2(app.waitForLog(isReady), "no desktop_window_ready");

        // Before consent: only the layer's own set-up; no start work, no server configuration.
        // The consent page is up, so everything that runs before it has run.
        QVERIFY(app.waitForClickable({ QStringLiteral("ConsentAgree") }));
        QVERIFY(app.waitForLog(isWaitingForConsent));
        QCOMPARE(app.countLog(isAppStart), 0);
        QCOMPARE(app.countLog(isConfigRequest), 0);
        QVERIFY(!consentStored(app));
        QCOMPARE(app.accountServer().requestCount(), 0);

        QVERIFY(app.click(QStringLiteral("ConsentAgree")));
        const std::optional<qsizetype> started = app.waitForLog(isAppStart, 0, 30000);
        QVERIFY2(started, "no app_start after consent");
        QVERIFY(veskly::test::waitUntil([&] { return consentStored(app); }, 10000));
        // The start-up gate asks the server only now, and asks the loopback one.
        const std::optional<qsizetype> asked = app.waitForLog(isConfigRequest, 0, 30000);
        QVERIFY(asked);
        QVERIFY(*asked > *started);
        QVERIFY(app.accountServer().waitForRequests(1, 30000));
        QCOMPARE(app.accountServer().requests().first().path, QStringLiteral("/api/app/config"));
        app.kill9();
    }
};

QTEST_GUILESS_MAIN(ConsentFirstStartProgramTest)
#include "ConsentFirstStartProgramTest.moc"
