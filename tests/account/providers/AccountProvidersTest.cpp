/*
 * Drives the account container from outside: a scripted local server answers, the session and app
 * config notifiers react, and the tests look at the published state, the stored session and the
 * requests sent. Before each test a new server, preference file, client and container are built,
 * and the container is pointed at the first three before any notifier is asked for. Most tests
 * sign in through a helper that scripts a login answer, then script the call under test. Notifiers
 * load asynchronously, so the tests wait for a state before they read it.
 */
#include <QtTest>

#include "../AccountTestSupport.h"
#include "account/network/ApiError.h"
#include "account/network/HttpHost.h"
#include "account/providers/AccountContainer.h"
#include "account/providers/AppConfigNotifier.h"
#include "account/providers/SessionNotifier.h"
#include "account/services/ConfigService.h"
#include "account/services/SessionStorage.h"
#include "account/utils/AccountErrors.h"
#include "platform/PreferenceStore.h"
#include "support/FixtureHttpServer.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::FixtureHttpServer;
using veskly::test::FixtureResponse;

class AccountProvidersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void startsLoadingThenPublishesTheStoredSession();
    void loginKeepsThePasswordInMemory();
    void failedSignIns_data();
    void failedSignIns();
    void logoutSignsOutLocallyWhateverTheServerSays_data();
    void logoutSignsOutLocallyWhateverTheServerSays();
    void accountDeletion();
    void configSessionIsAdoptedOnlyForTheSignedInUser_data();
    void configSessionIsAdoptedOnlyForTheSignedInUser();
    void appConfigShowsTheCacheThenTheRefresh();
    void appConfigFailureShowsOnlyWhenNothingIsShown();
    void appConfigNotifierIsMadeAnewWhenTheSessionChanges();

private:
    // Can be called again within a test to get a new container over the same server and
    // preferences, for instance with a shorter receive limit.
    void makeContainer(int receiveTimeoutMs = 15000);
    // Gives the notifier after its first load, so that tests do not read a state that is still
    // loading.
    SessionNotifier& session();
    void signIn(const QString& objectId = QStringLiteral("sess-1"));

    // The container gets plain pointers to the client and the preferences, which stay owned here.
    // Members are destroyed in reverse order of declaration, so the container has to stay last.
    std::unique_ptr<FixtureHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<HttpClient> m_client;
    std::unique_ptr<AccountContainer> m_container;
};

// The log is started once for the whole run. The test of config sessions later reads messages back
// from it.
void AccountProvidersTest::initTestCase()
{
    test::await(UnifiedLog::init(QStringLiteral("1.0.0"), QStringLiteral("Veskly")));
}

// Qt Test calls this before each row of a table too, so neither routes nor stored sessions pass
// from one row to the next.
void AccountProvidersTest::init()
{
    m_server = std::make_unique<FixtureHttpServer>();
    m_dir = std::make_unique<QTemporaryDir>();
    m_prefs = std::make_unique<PreferenceStore>(m_dir->filePath(QStringLiteral("preferences.json")));
    makeContainer();
}

void AccountProvidersTest::makeContainer(int receiveTimeoutMs)
{
    // The old container goes first because it still points to the client that is replaced a few
    // lines below.
    m_container.reset();
    HttpClientOptions options = HttpHost::accountClientOptions(m_server->baseUrl() + QStringLiteral("/api/"));
    options.receiveTimeoutMs = receiveTimeoutMs;
    m_client = std::make_unique<HttpClient>(options);
    m_container = std::make_unique<AccountContainer>();
    // The overrides are in place before any provider is asked for, so the notifiers are made with
    // the test's address, client and store.
    m_container->overrideAccountConfig(test::readerConfig(m_server->baseUrl() + QStringLiteral("/api/")));
    m_container->overrideHttpClient(m_client.get());
    m_container->overridePreferenceStore(m_prefs.get());
}

void AccountProvidersTest::cleanup()
{
    // Users go before what they use: the container before the client and the preferences, and the
    // preference store before the directory its file lies in.
    m_container.reset();
    m_client.reset();
    m_prefs.reset();
    m_dir.reset();
    m_server.reset();
}

SessionNotifier& AccountProvidersTest::session()
{
    // Asking for the provider is what starts the load; the wait then runs the event loop until it
    // has ended. Later calls return quickly unless something is loading again.
    SessionNotifier& notifier = m_container->sessionProvider();
    test::waitUntil([&notifier] { return !notifier.value().isLoading(); });
    return notifier;
}

void AccountProvidersTest::signIn(const QString& objectId)
{
    // The standard session is reused with the id replaced, so a test can pass an empty id and get
    // a signed-in user whose session has none.
    Json data = test::sessionJson();
    data["objectId"] = objectId.toStdString();
    m_server->route("POST", QStringLiteral("/api/account/login"), test::envelope(600, {}, data));
    test::await(session().login(QStringLiteral("reader@example.com"), QStringLiteral("pw-1")));
}

void AccountProvidersTest::startsLoadingThenPublishesTheStoredSession()
{
    // The session has to be in storage before the provider is first asked for, as that is when the
    // load begins.
    test::await(m_container->sessionStorageProvider().saveSession(AccountSession::fromJson(test::sessionJson())));
    SessionNotifier& notifier = m_container->sessionProvider();
    // Nothing has run the event loop since the notifier was made, so it must still be loading.
    // While it is, the user does not count as logged in, even though a session is stored.
    QVERIFY(notifier.value().isLoading());
    QVERIFY(!m_container->isLoggedInProvider());
    QVERIFY(test::waitUntil([&notifier] { return notifier.value().hasData(); }));
    QCOMPARE(notifier.session()->userid, QStringLiteral("u-1"));
    QVERIFY(m_container->isLoggedInProvider());
    QVERIFY(!notifier.loginPassword()); // a restored session has no password
}

void AccountProvidersTest::loginKeepsThePasswordInMemory()
{
    signIn();
    QCOMPARE(session().session()->userid, QStringLiteral("u-1"));
    QCOMPARE(session().loginPassword(), std::optional<QString>(QStringLiteral("pw-1")));
    // Never in the preferences.
    QVERIFY(m_prefs->flush());
    // The flush above brings the file up to date; without it the search could pass just because
    // the login had not been written yet.
    QFile file(m_prefs->filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("pw-1"));
}

// The last column says which exception type is expected: ApiError for a failed transport,
// AccountFailure for an answer that arrived but did not sign the user in.
void AccountProvidersTest::failedSignIns_data()
{
    QTest::addColumn<bool>("registering");
    QTest::addColumn<FixtureResponse>("answer");
    QTest::addColumn<int>("receiveTimeoutMs");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("apiError");

    // Code 600 alone is not enough. Without session data the login still fails, with a default
    // text because the server sent no message.
    QTest::newRow("success without data") << false << test::envelope(600) << 15000 << "登录失败" << false;
    QTest::newRow("refused with a message")
        << false << test::envelope(1001, QStringLiteral("密码错误")) << 15000 << "密码错误" << false;
    // The stalled answer is paired with a limit of 300 ms, so the row takes a fraction of a second
    // instead of 15.
    QTest::newRow("time-out") << false << FixtureResponse::stall() << 300 << "请求超时，请稍后再试" << true;
    QTest::newRow("registration refused") << true << test::envelope(1003) << 15000 << "注册失败" << false;
}

void AccountProvidersTest::failedSignIns()
{
    QFETCH(bool, registering);
    QFETCH(FixtureResponse, answer);
    QFETCH(int, receiveTimeoutMs);
    QFETCH(QString, shown);
    QFETCH(bool, apiError);

    // The container from init() has the standard limit, so it is replaced before the session
    // notifier is first used.
    makeContainer(receiveTimeoutMs);
    m_server->route(
        "POST", registering ? QStringLiteral("/api/account/register") : QStringLiteral("/api/account/login"), answer);
    SessionNotifier& notifier = session();
    try {
        if (registering)
            test::await(notifier.registerAccount(QStringLiteral("a@x.com"), QStringLiteral("pw"), QStringLiteral("n")));
        else
            test::await(notifier.login(QStringLiteral("a@x.com"), QStringLiteral("pw")));
        // Reached when no exception comes. QFAIL ends the function, so the state checks further
        // down run only after a failure was caught.
        QFAIL("expected a failure");
    } catch (const ApiError& e) {
        QVERIFY(apiError);
        QCOMPARE(e.msg, shown);
    } catch (const AccountFailure& e) {
        QVERIFY(!apiError);
        QCOMPARE(e.message(), shown);
    }
    // The failure reaches the caller as an exception and also stays in the notifier as its error,
    // with the same text. The password of a failed attempt must not be kept.
    QVERIFY(notifier.value().hasError());
    QCOMPARE(notifier.value().error, shown);
    QVERIFY(!notifier.loginPassword());
}

void AccountProvidersTest::logoutSignsOutLocallyWhateverTheServerSays_data()
{
    QTest::addColumn<QString>("objectId");
    QTest::addColumn<FixtureResponse>("signoutAnswer");
    QTest::addColumn<int>("signoutRequests");
    QTest::newRow("server agrees") << "sess-1" << test::envelope(600) << 1;
    QTest::newRow("server fails") << "sess-1" << FixtureResponse::text("down", 500) << 1;
    // With an empty session id there is nothing to sign out on the server, so no request is
    // expected, yet the local sign-out has to happen all the same.
    QTest::newRow("no session id") << "" << test::envelope(600) << 0;
}

void AccountProvidersTest::logoutSignsOutLocallyWhateverTheServerSays()
{
    QFETCH(QString, objectId);
    QFETCH(FixtureResponse, signoutAnswer);
    QFETCH(int, signoutRequests);

    signIn(objectId);
    m_server->route("POST", QStringLiteral("/api/account/signout"), signoutAnswer);
    // No exception is expected here, not even in the row where the server answers 500.
    test::await(session().logout());

    QCOMPARE(m_server->requestsTo(QStringLiteral("/api/account/signout")).size(), signoutRequests);
    // Being signed out is a proper state with data whose session is empty; it is neither an error
    // nor loading.
    QVERIFY(session().value().hasData());
    QVERIFY(!session().session());
    QVERIFY(!session().loginPassword());
    QVERIFY(!test::await(m_container->sessionStorageProvider().getSession()));
}

void AccountProvidersTest::accountDeletion()
{
    // Without a session nothing is sent.
    QVERIFY(!test::await(session().deleteAccount()));
    // The count covers the whole server, so the restored state and the refused deletion together
    // must not have caused a single request.
    QCOMPARE(m_server->requestCount(), 0);

    signIn();
    // Deleting the account posts to account/logout, while an ordinary sign-out posts to
    // account/signout. The similar names are easy to mix up when routes are changed.
    m_server->route("POST", QStringLiteral("/api/account/logout"), test::envelope(1009, QStringLiteral("请先解绑")));
    try {
        test::await(session().deleteAccount());
        QFAIL("expected a refusal");
    } catch (const AccountFailure& e) {
        QCOMPARE(e.message(), QStringLiteral("请先解绑"));
    }
    // A refusal must leave the session alone; local data is cleared only once the server has
    // agreed.
    QVERIFY(session().session()); // still signed in
    QCOMPARE(m_server->lastRequest().formValue(QStringLiteral("sessionId")), QStringLiteral("sess-1"));

    // Scripting the path again replaces the earlier refusal, so the second attempt in the same
    // session succeeds.
    m_server->route("POST", QStringLiteral("/api/account/logout"), test::envelope(600));
    QVERIFY(test::await(session().deleteAccount()));
    QVERIFY(!session().session());
    QVERIFY(!session().loginPassword());
    QVERIFY(!test::await(m_container->sessionStorageProvider().getSession()));
}

// Adoption needs a signed-in user, code 600 and the same user id. Each of the last three rows
// breaks exactly one of these, so a dropped condition makes one particular row fail.
void AccountProvidersTest::configSessionIsAdoptedOnlyForTheSignedInUser_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("configUser");
    QTest::addColumn<bool>("adopted");
    QTest::newRow("same user, success") << true << 600 << "u-1" << true;
    QTest::newRow("same user, other code") << true << 500 << "u-1" << false;
    QTest::newRow("another user") << true << 600 << "u-2" << false;
    QTest::newRow("nobody signed in") << false << 600 << "u-1" << false;
}

void AccountProvidersTest::configSessionIsAdoptedOnlyForTheSignedInUser()
{
    QFETCH(bool, signedIn);
    QFETCH(int, code);
    QFETCH(QString, configUser);
    QFETCH(bool, adopted);

    if (signedIn)
        signIn();
    // The token and nickname differ from those of the signed-in session, so the checks below can
    // tell an adopted session from one that was left as it was.
    Json carried = test::sessionJson(configUser, QStringLiteral("tok-FRESH"));
    carried["nickname"] = "服务器昵称";
    const AppServerConfig config = AppServerConfig::fromData(Json { { "session", carried } }, code, {});

    QCOMPARE(test::await(session().adoptSessionFromConfig(config)), adopted);
    const auto stored = test::await(m_container->sessionStorageProvider().getSession());
    if (adopted) {
        // Both places are checked, the nickname in the notifier and the token in storage, as an
        // update of just one would be lost or stale after a restart.
        QCOMPARE(session().session()->nickname, QStringLiteral("服务器昵称"));
        QCOMPARE(stored->token, QStringLiteral("tok-FRESH"));
    } else {
        // When nothing is adopted the earlier state must remain: the session of u-1 if somebody
        // was signed in, otherwise none.
        QCOMPARE(session().session().has_value(), signedIn);
        if (signedIn)
            QCOMPARE(session().session()->userid, QStringLiteral("u-1"));
        QCOMPARE(stored.has_value(), signedIn);
        QVERIFY(test::loggedMessages(QStringLiteral("AccountService"))
                    .last()
                    .startsWith(QStringLiteral("config session ignored")));
    }
}

void AccountProvidersTest::appConfigShowsTheCacheThenTheRefresh()
{
    signIn();
    ConfigService& service = m_container->configServiceProvider();
    // The cached copy holds version 3 and the server answers with 9, so each number tells where a
    // shown value came from.
    test::await(m_prefs->setString(service.cacheKey(), QStringLiteral(R"({"version":{"code":3}})")));
    m_server->route("POST", QStringLiteral("/api/app/config"),
        test::envelope(600, {}, Json { { "version", { { "code", 9 } } } }).withDelay(50));

    AppConfigNotifier& notifier = m_container->appConfigProvider();
    QList<qint64> shown;
    // The slot is connected after the notifier was made, so the list records later changes and not
    // the cached value. A change without data would be noted as -1.
    connect(&notifier, &AppConfigNotifier::changed, this,
        [&] { shown.append(notifier.value().hasData() ? notifier.value().value->version->code : -1); });
    QVERIFY(notifier.value().hasData()); // the cache is shown at once
    QCOMPARE(notifier.value().value->version->code, qint64(3));
    QVERIFY(test::waitUntil([&] { return notifier.value().value->version->code == 9; }));
    // Exactly one change is expected, from 3 straight to 9. A loading or error state in between
    // would add a -1.
    QCOMPARE(shown, QList<qint64> { 9 });

    const auto sent = m_server->lastRequest();
    QCOMPARE(sent.formValue(QStringLiteral("email")), QStringLiteral("reader@example.com"));
    QCOMPARE(
        sent.formValue(QStringLiteral("deviceId")), test::await(m_container->sessionStorageProvider().getDeviceId()));
}

void AccountProvidersTest::appConfigFailureShowsOnlyWhenNothingIsShown()
{
    // Code 601 makes the refresh fail. With no cached copy in this first part there is nothing to
    // show, so the error becomes visible.
    m_server->route("POST", QStringLiteral("/api/app/config"), test::envelope(601));
    AppConfigNotifier& bare = m_container->appConfigProvider();
    QVERIFY(test::waitUntil([&] { return bare.value().hasError(); }));

    // With a cached copy on show, the failure stays in the log only.
    test::await(m_prefs->setString(
        m_container->configServiceProvider().cacheKey(), QStringLiteral(R"({"version":{"code":3}})")));
    // The new container reads the same preference store, so its notifier finds the copy that was
    // just written.
    makeContainer();
    // The first container's request is removed, otherwise the wait for one request would be over
    // before the new notifier has asked.
    m_server->clearRequests();
    AppConfigNotifier& cached = m_container->appConfigProvider();
    QVERIFY(m_server->waitForRequests(1));
    // The wait above ends when the request arrives, not when its answer is handled. The extra 200
    // ms give the failure time to replace the shown value, if it were to do so.
    QTest::qWait(200);
    QVERIFY(cached.value().hasData());
    QCOMPARE(cached.value().value->version->code, qint64(3));

    // A refresh never throws.
    test::await(cached.refresh());
    QVERIFY(cached.value().hasData());
}

void AccountProvidersTest::appConfigNotifierIsMadeAnewWhenTheSessionChanges()
{
    m_server->route("POST", QStringLiteral("/api/app/config"), test::envelope(600, {}, Json::object()));
    // The first load is finished before the spy is set up, so that the replacement observed comes
    // from the sign-in and not from the end of loading.
    session();
    // A QPointer turns null when its object is destroyed, which shows that the old notifier is
    // really gone. A plain reference would be left dangling by the sign-in.
    QPointer<AppConfigNotifier> first = &m_container->appConfigProvider();
    QSignalSpy replaced(m_container.get(), &AccountContainer::appConfigProviderChanged);
    signIn();
    QVERIFY(replaced.count() >= 1);
    QVERIFY(!first);
    // The provider has to be asked again after the change; the new notifier then loads its own
    // config.
    AppConfigNotifier& second = m_container->appConfigProvider();
    QVERIFY(test::waitUntil([&] { return second.value().hasData(); }));
}

// The notifiers need an event loop but no display, so the variant without a GUI is enough. The
// include below brings in the meta-object code of the class defined here.
QTEST_GUILESS_MAIN(AccountProvidersTest)
#include "AccountProvidersTest.moc"
