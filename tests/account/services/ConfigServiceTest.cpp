/*
 * Tests when ConfigService asks the server for the app configuration and when it answers from what
 * it already has. Each test gets a local HTTP server with a good default answer, its own
 * preference file and a client, while one fake clock drives the time windows. Counting the
 * server's requests shows whether a refresh was shared, reused or really sent. The stored copy
 * lives in the preferences and can be read by a later service object, and StatsPolicy decides
 * whether a request carries the device id.
 */
#include <QtTest>

#include "../AccountTestSupport.h"
#include "support/TestSupport.h"
#include "account/network/HttpHost.h"
#include "account/services/ConfigService.h"
#include "account/services/StatsPolicy.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"

using namespace veskly;
using veskly::test::FixtureHttpServer;
using veskly::test::FixtureResponse;

namespace {
// The data part of a good answer. Version code 8 is what tests look for later, and the session
// with its token is there to show that it does not reach the stored copy.
Json configData()
{
    Json data = Json::object();
    data["version"] = { { "name", "1.1.0" }, { "code", 8 }, { "marketUrl", "https://m.example/" } };
    data["otherApps"] = { { "data", Json::array({ { { "name", "记账" } } }) } };
    data["session"] = { { "objectId", "s" }, { "userid", "u-1" }, { "token", "tok-IN-CONFIG" } };
    return data;
}
} // namespace

class ConfigServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void concurrentRefreshesShareOneRequest();
    void forcedRefreshWithinTwentySecondsReusesTheFetch();
    void anotherDeviceFetchesAgain();
    void diskCacheIsNoFetch();
    void unforcedReadUsesTheCache();
    void answerWithDataIsUsedWhateverItsCode();
    void answerWithoutDataFailsAndKeepsTheCache();
    void failedTransportIsNotRemembered();
    void requestFormAndDebugPackages();
    void statsPolicyFallsBackToReporting();

private:
    // Each call gives a service with no memory of earlier fetches but with the same client and
    // preferences, which is how the tests play a later start of the program.
    std::unique_ptr<ConfigService> makeService(const StatsPolicy* statsPolicy = nullptr);

    // Clock::setCurrent gets its address, so it lives as long as the test object. It is not set
    // back between tests and only moves forward; tests must rely on differences, not on absolute
    // times.
    FakeClock m_clock;
    std::unique_ptr<FixtureHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<HttpClient> m_client;
};

void ConfigServiceTest::initTestCase()
{
    // Installed before any service exists, so that the windows measured below follow advance() and
    // no test has to wait in real time.
    Clock::setCurrent(&m_clock);
    test::await(UnifiedLog::init(QStringLiteral("1.0.0"), QStringLiteral("Veskly")));
}

void ConfigServiceTest::init()
{
    m_server = std::make_unique<FixtureHttpServer>();
    // The default answer. A test that needs another one sets the same route again, and the later
    // setting takes effect.
    m_server->route("POST", QStringLiteral("/api/app/config"), test::envelope(600, QStringLiteral("ok"), configData()));
    m_dir = std::make_unique<QTemporaryDir>();
    m_prefs = std::make_unique<PreferenceStore>(m_dir->filePath(QStringLiteral("preferences.json")));
    m_client
        = std::make_unique<HttpClient>(HttpHost::accountClientOptions(m_server->baseUrl() + QStringLiteral("/api/")));
}

// The client goes before the server it talks to, and the preferences before the directory that
// holds their file.
void ConfigServiceTest::cleanup()
{
    m_client.reset();
    m_prefs.reset();
    m_dir.reset();
    m_server.reset();
}

// The policy is passed as a plain pointer and stays with the caller, who has to keep it alive
// while the service makes requests.
std::unique_ptr<ConfigService> ConfigServiceTest::makeService(const StatsPolicy* statsPolicy)
{
    return std::make_unique<ConfigService>(
        test::readerConfig(m_server->baseUrl() + QStringLiteral("/api/")), *m_client, m_prefs.get(), statsPolicy);
}

void ConfigServiceTest::concurrentRefreshesShareOneRequest()
{
    // The delay keeps the first request open long enough for the second refresh to find it in
    // flight. With an instant answer the second could be served by the twenty-second window, and
    // the joining would go untested.
    m_server->route("POST", QStringLiteral("/api/app/config"), test::envelope(600, {}, configData()).withDelay(100));
    auto service = makeService();
    auto first = service->refresh(QStringLiteral("dev-1"), QStringLiteral("a@x.com"));
    auto second = service->refresh(QStringLiteral("dev-1"), QStringLiteral("a@x.com"));
    // Both refreshes were called before either is awaited; awaiting the first at once would leave
    // nothing to join.
    const AppServerConfig a = test::await(std::move(first));
    const AppServerConfig b = test::await(std::move(second));
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(a.version->code, qint64(8));
    QCOMPARE(b.version->code, qint64(8));
    QVERIFY(test::loggedMessages(QStringLiteral("ConfigService"))
                .contains(QStringLiteral("config request deduped (joined in-flight request)")));
}

void ConfigServiceTest::forcedRefreshWithinTwentySecondsReusesTheFetch()
{
    auto service = makeService();
    test::await(service->refresh(QStringLiteral("dev-1")));
    QCOMPARE(m_server->requestCount(), 1);

    m_clock.advance(10000);
    // 10 s after the fetch: even a forced refresh gets the earlier result.
    const AppServerConfig again = test::await(service->refresh(QStringLiteral("dev-1")));
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(again.version->name, QStringLiteral("1.1.0"));

    m_clock.advance(15000); // 25 s after the fetch
    // The window runs from the fetch, not from the last use. Only 15 s have passed since the reuse
    // above, but 25 s since the fetch, so a second request goes out.
    test::await(service->refresh(QStringLiteral("dev-1")));
    QCOMPARE(m_server->requestCount(), 2);
}

void ConfigServiceTest::anotherDeviceFetchesAgain()
{
    auto service = makeService();
    test::await(service->refresh(QStringLiteral("dev-1")));
    m_clock.advance(5000);
    // Still inside the window at 5 s, but the earlier result belongs to dev-1 and must not answer
    // for dev-2.
    test::await(service->refresh(QStringLiteral("dev-2")));
    QCOMPARE(m_server->requestCount(), 2);
    // No device id at all is its own key.
    test::await(service->refresh());
    QCOMPARE(m_server->requestCount(), 3);
    test::await(service->refresh());
    QCOMPARE(m_server->requestCount(), 3);
}

void ConfigServiceTest::diskCacheIsNoFetch()
{
    // This service is gone after the statement; what remains of its fetch is the copy in the
    // preferences.
    test::await(makeService()->refresh(QStringLiteral("dev-1")));
    QCOMPARE(m_server->requestCount(), 1);

    // A new service (a later start) finds the stored copy, without its session.
    auto later = makeService();
    const auto cached = later->getCachedConfig();
    QVERIFY(cached);
    QVERIFY(!cached->session);
    // The stored copy is the data part without the envelope: reading it sets the code to 600 and
    // leaves the message empty, although the server had sent "ok".
    QCOMPARE(cached->statusCode, 600);
    QVERIFY(cached->statusMsg.isEmpty());
    QCOMPARE(cached->otherApps.size(), 1);
    // Checks the raw text too, since a reader that merely skipped the session would pass the test
    // above with the token still on disk.
    QVERIFY(!m_prefs->getString(later->cacheKey())->contains(QStringLiteral("session")));

    // Loaded from the preference, not fetched: a forced refresh right away goes to the network.
    test::await(later->refresh(QStringLiteral("dev-1")));
    // The clock has not moved, so if loading the copy counted as a fetch, this refresh would have
    // been answered without a request.
    QCOMPARE(m_server->requestCount(), 2);
}

void ConfigServiceTest::unforcedReadUsesTheCache()
{
    auto service = makeService();
    // The name is pinned because copies already stored under it would no longer be found after a
    // change.
    QCOMPARE(service->cacheKey(), QStringLiteral("orvell_account_app_config_1023"));
    test::await(m_prefs->setString(service->cacheKey(), QStringLiteral(R"({"version":{"code":3}})")));
    const AppServerConfig config = test::await(service->getConfig());
    // Code 3 can only come from the stored text, as the server would have answered 8.
    QCOMPARE(config.version->code, qint64(3));
    QCOMPARE(m_server->requestCount(), 0);

    // A corrupt stored copy counts as none.
    auto other = makeService();
    // A new service has not read anything yet, so it meets the broken text instead of a copy it
    // already holds.
    test::await(m_prefs->setString(other->cacheKey(), QStringLiteral("[broken")));
    QVERIFY(!other->getCachedConfig());
    test::await(other->getConfig());
    QCOMPARE(m_server->requestCount(), 1);
}

void ConfigServiceTest::answerWithDataIsUsedWhateverItsCode()
{
    // The 500 is the code inside the answer. Since data came with it, the refresh succeeds, keeps
    // code and message for the caller, and stores the copy as usual.
    m_server->route(
        "POST", QStringLiteral("/api/app/config"), test::envelope(500, QStringLiteral("degraded"), configData()));
    auto service = makeService();
    const AppServerConfig config = test::await(service->refresh(QStringLiteral("dev-1")));
    QCOMPARE(config.statusCode, 500);
    QCOMPARE(config.statusMsg, QStringLiteral("degraded"));
    QVERIFY(config.session); // the network answer keeps its session; only the stored copy drops it
    QVERIFY(m_prefs->containsKey(service->cacheKey()));
}

void ConfigServiceTest::answerWithoutDataFailsAndKeepsTheCache()
{
    auto service = makeService();
    test::await(service->refresh(QStringLiteral("dev-1")));
    const QString stored = *m_prefs->getString(service->cacheKey());

    m_server->route("POST", QStringLiteral("/api/app/config"), test::envelope(601, QStringLiteral("no config")));
    // Moves past the twenty seconds; otherwise the refresh would reuse the good fetch and never
    // see the new answer.
    m_clock.advance(30000);
    try {
        test::await(service->refresh(QStringLiteral("dev-1")));
        QFAIL("expected a failure");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Failed to load app config: code=601"));
    }
    // An answer that is not JSON fails as well. The clock can stay where it is, because the failed
    // refresh before it started no new window.
    m_server->route("POST", QStringLiteral("/api/app/config"), FixtureResponse::text("<html/>"));
    QVERIFY_THROWS_EXCEPTION(std::exception, test::await(service->refresh(QStringLiteral("dev-1"))));

    // Neither failure may overwrite or remove the last good copy, which can still be read.
    QCOMPARE(*m_prefs->getString(service->cacheKey()), stored);
    QCOMPARE(service->getCachedConfig()->version->code, qint64(8));
}

void ConfigServiceTest::failedTransportIsNotRemembered()
{
    m_server->route("POST", QStringLiteral("/api/app/config"), FixtureResponse::text("down", 503));
    auto service = makeService();
    // An HTTP error status reaches the caller as HttpError.
    QVERIFY_THROWS_EXCEPTION(HttpError, test::await(service->refresh(QStringLiteral("dev-1"))));
    m_server->route("POST", QStringLiteral("/api/app/config"), test::envelope(600, {}, configData()));
    test::await(service->refresh(QStringLiteral("dev-1")));
    // The second refresh follows at once and still sends a request, so a failure neither opens the
    // reuse window nor leaves a request behind to join.
    QCOMPARE(m_server->requestCount(), 2);
}

void ConfigServiceTest::requestFormAndDebugPackages()
{
    // The policy gets the package name through a callable, which lets the test choose a release or
    // a debug name.
    const StatsPolicy release([] { return QStringLiteral("app.veskly.reader"); });
    auto service = makeService(&release);
    test::await(service->refresh(QStringLiteral("dev-1"), QStringLiteral("reader@example.com")));
    using Form = QList<QPair<QString, QString>>;
    // The list compares order as well as content, so moving a field in the request fails here.
    QCOMPARE(m_server->lastRequest().form,
        (Form { { "appId", "1023" }, { "email", "reader@example.com" }, { "deviceId", "dev-1" },
            { "requestVersion", "5" }, { "from", "linux" }, { "deviceType", "linux" } }));
    // The log shows only the first letter of the address before the @, and of the device id only
    // that there is one.
    QVERIFY(test::loggedMessages(QStringLiteral("ConfigService"))
                .contains(QStringLiteral("request app config appId=1023, versionCode=5, email=r***@example.com, "
                                         "deviceId=present")));

    const StatsPolicy debug([] { return QStringLiteral("app.veskly.reader.debug"); });
    QVERIFY(!debug.shouldReportDevice());
    service = makeService(&debug);
    m_clock.advance(30000);
    test::await(service->refresh(QStringLiteral("dev-1")));
    QCOMPARE(m_server->lastRequest().formValue(QStringLiteral("deviceId")), QString());
    // Six fields minus email and deviceId: no address was passed this time, and the policy held
    // back the id. Both are left out of the form, not sent empty.
    QCOMPARE(m_server->lastRequest().form.size(), 4);
    QVERIFY(test::loggedMessages(QStringLiteral("StatsPolicy"))
                .contains(QStringLiteral("debug 测试包：设备统计不上报（deviceId 置空）")));
}

void ConfigServiceTest::statsPolicyFallsBackToReporting()
{
    int reads = 0;
    const StatsPolicy policy([&reads]() -> QString {
        ++reads;
        throw std::runtime_error("no package information");
    });
    // When the package name cannot be read, the device is reported as for a release package, and
    // the exception does not reach the caller.
    QVERIFY(policy.shouldReportDevice());
    QVERIFY(policy.shouldReportDevice());
    // The fallback is remembered like any other decision, so the second question does not call the
    // failing callable again.
    QCOMPARE(reads, 1); // decided once
    QVERIFY(test::loggedMessages(QStringLiteral("StatsPolicy"))
                .contains(QStringLiteral("resolve packageName failed, fallback to report: no package information")));
}

QTEST_GUILESS_MAIN(ConfigServiceTest)
#include "ConfigServiceTest.moc"
