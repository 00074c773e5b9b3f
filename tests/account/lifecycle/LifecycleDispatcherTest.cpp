#include <QtTest>

#include "../AccountTestSupport.h"
#include "RecordingLifecycle.h"
#include "account/lifecycle/LifecycleDispatcher.h"
#include "account/network/HttpHost.h"
#include "account/providers/AccountContainer.h"
#include "account/providers/SessionNotifier.h"
#include "account/services/SessionStorage.h"
#include "platform/PreferenceStore.h"
#include "support/FixtureHttpServer.h"
#include "support/ProgramLog.h"
#include "support/TestSupport.h"

using namespace veskly;

class LifecycleDispatcherTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void restoredSessionSkipsCloudSync();
    void loginAndLogoutRunTheirStepsInOrder();
    void failedLoginAndUserSwitchTriggerNothing();
    void failingStepsDoNotStopTheNextOne();
    void idTransitions_data();
    void idTransitions();

private:
    void attach();
    SessionNotifier& session() { return m_container->sessionProvider(); }
    void login(const QString& userid = QStringLiteral("u-1"));

    std::unique_ptr<test::FixtureHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<HttpClient> m_client;
    std::unique_ptr<AccountContainer> m_container;
    std::shared_ptr<QStringList> m_events;
    std::shared_ptr<test::RecordingLifecycle> m_hooks;
    std::unique_ptr<test::RecordingCloudConfigSync> m_cloud;
    std::unique_ptr<LifecycleDispatcher> m_dispatcher;
};

void LifecycleDispatcherTest::initTestCase()
{
    test::await(UnifiedLog::init(QStringLiteral("1.0.0"), QStringLiteral("Veskly")));
}

void LifecycleDispatcherTest::init()
{
    m_server = std::make_unique<test::FixtureHttpServer>();
    m_server->route("POST", QStringLiteral("/api/account/signout"), test::envelope(600));
    m_dir = std::make_unique<QTemporaryDir>();
    m_prefs = std::make_unique<PreferenceStore>(m_dir->filePath(QStringLiteral("preferences.json")));
    m_client
        = std::make_unique<HttpClient>(HttpHost::accountClientOptions(m_server->baseUrl() + QStringLiteral("/api/")));
    m_container = std::make_unique<AccountContainer>();
    const OrvellAccountConfig config = test::readerConfig(m_server->baseUrl() + QStringLiteral("/api/"));
    m_container->overrideAccountConfig(config);
    m_container->overrideHttpClient(m_client.get());
    m_container->overridePreferenceStore(m_prefs.get());
    m_events = std::make_shared<QStringList>();
    m_hooks = std::make_shared<test::RecordingLifecycle>(m_events);
    m_cloud = std::make_unique<test::RecordingCloudConfigSync>(config, m_hooks, m_events);
    test::await(m_container->sessionStorageProvider().clearSession());
}

void LifecycleDispatcherTest::cleanup()
{
    m_dispatcher.reset();
    m_cloud.reset();
    m_container.reset();
    m_client.reset();
    m_prefs.reset();
    m_dir.reset();
    m_server.reset();
}

void LifecycleDispatcherTest::attach()
{
    m_dispatcher = std::make_unique<LifecycleDispatcher>(*m_container, m_hooks, *m_cloud);
    m_dispatcher->attach();
    QVERIFY(test::waitUntil([this] { return !session().value().isLoading(); }));
}

void LifecycleDispatcherTest::login(const QString& userid)
{
    m_server->route("POST", QStringLiteral("/api/account/login"), test::envelope(600, {}, test::sessionJson(userid)));
    test::await(session().login(QStringLiteral("reader@example.com"), QStringLiteral("pw-1")));
}

void LifecycleDispatcherTest::restoredSessionSkipsCloudSync()
{
    test::await(m_container->sessionStorageProvider().saveSession(AccountSession::fromJson(test::sessionJson())));
    attach();
    QCOMPARE(m_dispatcher->lastUserId(), std::optional<QString>(QStringLiteral("u-1")));
    QTest::qWait(50);
    QVERIFY(m_events->isEmpty());
    const QStringList lines = test::loggedMessages(QStringLiteral("LifecycleDispatcher"));
    QVERIFY(lines.contains(QStringLiteral("session restored (no password): cloud sync skipped")));
    QVERIFY(lines.contains(QStringLiteral("dispatcher attached")));
}

void LifecycleDispatcherTest::loginAndLogoutRunTheirStepsInOrder()
{
    attach();
    QCOMPARE(m_dispatcher->lastUserId(), std::optional<QString>(QString()));
    login();
    QVERIFY(test::waitUntil([this] { return m_events->size() == 2; }));
    QCOMPARE(*m_events, (QStringList { "onLoginSuccess", "cloud.onLoginSuccess:u-1" }));
    QCOMPARE(m_cloud->lastPassword, QStringLiteral("pw-1"));
    QVERIFY(test::loggedMessages(QStringLiteral("LifecycleDispatcher"))
                .contains(QStringLiteral("login success: userid=present, cloud sync starting")));

    m_events->clear();
    test::await(session().logout());
    QVERIFY(test::waitUntil([this] { return m_events->size() == 2; }));
    QCOMPARE(*m_events, (QStringList { "cloud.onLogout", "onLogout" }));
    QVERIFY(test::loggedMessages(QStringLiteral("LifecycleDispatcher")).contains(QStringLiteral("logout detected")));
}

void LifecycleDispatcherTest::failedLoginAndUserSwitchTriggerNothing()
{
    attach();
    m_server->route("POST", QStringLiteral("/api/account/login"), test::envelope(1001, QStringLiteral("密码错误")));
    QVERIFY_THROWS_EXCEPTION(
        std::exception, test::await(session().login(QStringLiteral("a@x.com"), QStringLiteral("pw"))));
    QVERIFY(session().value().hasError());
    QCOMPARE(m_dispatcher->lastUserId(), std::optional<QString>(QString()));

    login(QStringLiteral("u-1"));
    QVERIFY(test::waitUntil([this] { return m_events->size() == 2; }));
    m_events->clear();
    // Straight to another user's session: neither login nor logout.
    test::await(session().setSession(AccountSession::fromJson(test::sessionJson(QStringLiteral("u-2")))));
    QTest::qWait(50);
    QVERIFY(m_events->isEmpty());
    QCOMPARE(m_dispatcher->lastUserId(), std::optional<QString>(QStringLiteral("u-2")));
}

void LifecycleDispatcherTest::failingStepsDoNotStopTheNextOne()
{
    m_hooks->failing = { QStringLiteral("onLoginSuccess") };
    m_cloud->failing = { QStringLiteral("cloud.onLogout") };
    attach();
    login();
    QVERIFY(test::waitUntil([this] { return m_events->size() == 2; }));
    test::await(session().logout());
    QVERIFY(test::waitUntil([this] { return m_events->size() == 4; }));
    QCOMPARE(*m_events, (QStringList { "onLoginSuccess", "cloud.onLoginSuccess:u-1", "cloud.onLogout", "onLogout" }));

    test::await(UnifiedLog::flush());
    const QStringList errors = test::loggedMessages(QStringLiteral("LifecycleDispatcher"), QStringLiteral("error"));
    QCOMPARE(errors, (QStringList { "onLoginSuccess hook error", "cloud sync on logout error" }));
}

// Id transitions without a password in memory: only logouts start steps.
void LifecycleDispatcherTest::idTransitions_data()
{
    QTest::addColumn<QStringList>("ids"); // "-" stands for a loading value
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("loading then signed out") << QStringList { "-", "" } << QStringList {};
    QTest::newRow("restored then signed out")
        << QStringList { "-", "u-1", "" } << QStringList { "cloud.onLogout", "onLogout" };
    QTest::newRow("loading while signed in counts as signed out")
        << QStringList { "u-1", "-" } << QStringList { "cloud.onLogout", "onLogout" };
    QTest::newRow("one user to another") << QStringList { "u-1", "u-2" } << QStringList {};
    QTest::newRow("empty user id is signed out") << QStringList { "", "u-1", "u-1" } << QStringList {};
}

void LifecycleDispatcherTest::idTransitions()
{
    QFETCH(QStringList, ids);
    QFETCH(QStringList, expected);
    LifecycleDispatcher dispatcher(*m_container, m_hooks, *m_cloud);
    for (const QString& id : ids) {
        if (id == QLatin1String("-")) {
            dispatcher._onSessionChanged(AsyncValue<AccountSession>::loading());
        } else {
            AccountSession held;
            held.userid = id;
            dispatcher._onSessionChanged(AsyncValue<AccountSession>::data(held));
        }
    }
    QTest::qWait(20);
    QCOMPARE(*m_events, expected);
}

QTEST_GUILESS_MAIN(LifecycleDispatcherTest)
#include "LifecycleDispatcherTest.moc"
