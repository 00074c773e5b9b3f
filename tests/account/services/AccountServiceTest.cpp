/*
 * Tests the account service one layer below the notifiers: each call goes through a real HTTP
 * client to a scripted server, and the tests compare the form that was sent, the value that came
 * back and the session left in storage. Before each test the storage is emptied and a new client
 * and service are built. Some calls report trouble as an ApiError, others reduce it to false or to
 * no value, and the tables fix which call does which. Routes are scripted before the call that
 * needs them.
 */
#include <QtTest>

#include "../AccountTestSupport.h"
#include "support/TestSupport.h"
#include "account/network/ApiError.h"
#include "account/network/HttpHost.h"
#include "account/services/AccountService.h"
#include "platform/PreferenceStore.h"
#include "platform/SecureStore.h"

using namespace veskly;
using veskly::test::FixtureHttpServer;
using veskly::test::FixtureResponse;

namespace {
using Form = QList<QPair<QString, QString>>;
}

class AccountServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void loginSendsTheFormAndKeepsTheSession();
    void registerSendsTheNickname();
    void sessionAnswers_data();
    void sessionAnswers();
    void emailStatusPutsTheAddressInOnePathSegment();
    void codeCalls_data();
    void codeCalls();
    void signoutWithoutSessionIdSendsNothing();
    void nicknameChange();
    void accountDeletionSendsTheSessionId();

private:
    // Replaces the client and the service while keeping the server and storage, so a test can
    // shorten the receive limit after init() has run.
    void useClient(int receiveTimeoutMs = 15000);

    // The order follows the dependencies: the storage uses the preferences, and the service is
    // built on the client and the storage. Reverse destruction then takes the users away first.
    std::unique_ptr<FixtureHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<SessionStorage> m_storage;
    std::unique_ptr<HttpClient> m_client;
    std::unique_ptr<AccountService> m_service;
};

void AccountServiceTest::initTestCase()
{
    test::await(UnifiedLog::init(QStringLiteral("1.0.0"), QStringLiteral("Veskly")));
}

void AccountServiceTest::init()
{
    m_server = std::make_unique<FixtureHttpServer>();
    m_dir = std::make_unique<QTemporaryDir>();
    m_prefs = std::make_unique<PreferenceStore>(m_dir->filePath(QStringLiteral("preferences.json")));
    m_storage = std::make_unique<SessionStorage>(m_prefs.get());
    // The preference file is new, but the session is also cleared through the storage itself, so
    // that a test starts signed out whatever place the storage keeps its parts in.
    test::await(m_storage->clearSession());
    useClient();
}

void AccountServiceTest::useClient(int receiveTimeoutMs)
{
    // The service was built on the client that is replaced next, so it is dropped before that
    // client is destroyed.
    m_service.reset();
    HttpClientOptions options = HttpHost::accountClientOptions(m_server->baseUrl() + QStringLiteral("/api/"));
    options.receiveTimeoutMs = receiveTimeoutMs;
    m_client = std::make_unique<HttpClient>(options);
    m_service = std::make_unique<AccountService>(
        test::readerConfig(m_server->baseUrl() + QStringLiteral("/api/")), *m_client, *m_storage);
}

void AccountServiceTest::cleanup()
{
    // The same order as the implicit destruction, but after each test, so the next one starts with
    // new objects and the temporary directory is removed.
    m_service.reset();
    m_client.reset();
    m_storage.reset();
    m_prefs.reset();
    m_dir.reset();
    m_server.reset();
}

void AccountServiceTest::loginSendsTheFormAndKeepsTheSession()
{
    m_server->route(
        "POST", QStringLiteral("/api/account/login"), test::envelope(600, QStringLiteral("ok"), test::sessionJson()));
    // Read before the login and compared with the form afterwards, this shows that the device id
    // is stable and that the service takes it from the storage.
    const QString deviceId = test::await(m_storage->getDeviceId());

    const auto response = test::await(m_service->login(QStringLiteral("reader@example.com"), QStringLiteral("pw-1")));
    QCOMPARE(response.code, 600);
    QCOMPARE(response.data->userid, QStringLiteral("u-1"));

    const auto sent = m_server->lastRequest();
    // The whole list is compared, so an extra field, a missing one or a changed order fails, not
    // just a wrong value.
    QCOMPARE(sent.form,
        (Form { { "email", "reader@example.com" }, { "password", "pw-1" }, { "appid", "1023" },
            { "deviceId", deviceId }, { "deviceType", "linux" } }));
    QVERIFY(!sent.hasHeader("Authorization"));

    // The test saves nothing itself: a successful login has to put the session into storage as
    // part of the call.
    const auto stored = test::await(m_storage->getSession());
    QCOMPARE(stored->userid, QStringLiteral("u-1"));
    QCOMPARE(stored->token, QStringLiteral("tok-SECRET-1"));
}

void AccountServiceTest::registerSendsTheNickname()
{
    m_server->route("POST", QStringLiteral("/api/account/register"), test::envelope(600, {}, test::sessionJson()));
    test::await(
        m_service->registerAccount(QStringLiteral("new@example.com"), QStringLiteral("pw"), QStringLiteral("小读")));
    const auto sent = m_server->lastRequest();
    QCOMPARE(sent.formValue(QStringLiteral("nickname")), QStringLiteral("小读"));
    QCOMPARE(sent.formValue(QStringLiteral("deviceType")), QStringLiteral("linux"));
    // The total guards the fields that are not named here. It is one more than the five of the
    // login form.
    QCOMPARE(sent.form.size(), 6);
    QVERIFY(test::await(m_storage->getSession()));
}

void AccountServiceTest::sessionAnswers_data()
{
    QTest::addColumn<FixtureResponse>("answer");
    QTest::addColumn<int>("receiveTimeoutMs");
    // Rows that expect an error carry code 0 and no data. These two columns also decide later
    // whether a session should have been kept.
    QTest::addColumn<int>("code"); // of the envelope when no error is expected
    QTest::addColumn<bool>("hasData");
    QTest::addColumn<QString>("error"); // the ApiError's text form, empty when none

    // Code 600 without data comes back as an ordinary response; treating it as a failed login is
    // left to the caller.
    QTest::newRow("success without data") << test::envelope(600) << 15000 << 600 << false << QString();
    QTest::newRow("business refusal") << test::envelope(1001, QStringLiteral("密码错误")) << 15000 << 1001 << false
                                      << QString();
    // The text "x" is not turned down but read as a session with empty fields. The optional has a
    // value, and this row therefore expects a session to be kept as well.
    QTest::newRow("data that is no object reads as an empty session")
        << FixtureResponse::json(R"({"code":600,"data":"x"})") << 15000 << 600 << true << QString();
    // The request itself went well, so the error text has no HTTP status; only the body could not
    // be read as an answer. A JSON list is judged the same way in the next row.
    QTest::newRow("200 that is no JSON") << FixtureResponse::text("<html>ok</html>") << 15000 << 0 << false
                                         << QStringLiteral("ApiError(server): 响应格式异常");
    QTest::newRow("JSON list") << FixtureResponse::json("[600]") << 15000 << 0 << false
                               << QStringLiteral("ApiError(server): 响应格式异常");
    // With a readable message in the body, the refusal is a business error that repeats it. The
    // 503 row below has no JSON, so its text is made from the status.
    QTest::newRow("HTTP 403 with message") << FixtureResponse::json(R"({"msg":"账号已停用"})", 403) << 15000 << 0
                                           << false << QStringLiteral("ApiError(business, http=403): 账号已停用");
    QTest::newRow("HTTP 503 without JSON") << FixtureResponse::text("busy", 503) << 15000 << 0 << false
                                           << QStringLiteral("ApiError(server, http=503): 请求失败（HTTP 503）");
    QTest::newRow("stalled answer") << FixtureResponse::stall() << 300 << 0 << false
                                    << QStringLiteral("ApiError(timeout): 请求超时，请稍后再试");
}

void AccountServiceTest::sessionAnswers()
{
    QFETCH(FixtureResponse, answer);
    QFETCH(int, receiveTimeoutMs);
    QFETCH(int, code);
    QFETCH(bool, hasData);
    QFETCH(QString, error);

    useClient(receiveTimeoutMs);
    m_server->route("POST", QStringLiteral("/api/account/login"), answer);
    try {
        const auto response = test::await(m_service->login(QStringLiteral("a@b.c"), QStringLiteral("pw")));
        // Reaching this line in a row that expects an error means that nothing was thrown, and the
        // check reports it. The catch branch covers the reverse, as an unexpected error does not
        // equal an empty text.
        QVERIFY2(error.isEmpty(), "expected an ApiError");
        QCOMPARE(response.code, code);
        QCOMPARE(response.data.has_value(), hasData);
    } catch (const ApiError& e) {
        QCOMPARE(e.toString(), error);
    }
    // Only a complete success keeps a session.
    const bool kept = test::await(m_storage->getSession()).has_value();
    // Of the eight rows only the one with code 600 and data gives true here. Code 600 without data
    // and refusal 1001 each fail one half of the condition.
    QCOMPARE(kept, code == 600 && hasData);
}

void AccountServiceTest::emailStatusPutsTheAddressInOnePathSegment()
{
    // The slash, question mark, hash and at sign are percent-encoded. A bare slash would split the
    // address into two segments, and a bare question mark would start a query.
    QCOMPARE(AccountService::emailStatusPath(QStringLiteral("a/b?c#d@x.com"), QStringLiteral("1023")),
        QStringLiteral("account/a%2Fb%3Fc%23d%40x.com/1023"));

    // The route ends in a wildcard because the address is part of the path and differs from call
    // to call.
    m_server->route("GET", QStringLiteral("/api/account/*"),
        FixtureResponse::json(R"({"code":600,"msg":"","data":{"value":2,"tip":"已注册"}})"));
    const auto status = test::await(m_service->checkEmailStatus(QStringLiteral("we?ird#@x.com")));
    QCOMPARE(status.code, 600);
    QCOMPARE(jsonInt((*status.data)["value"]), qint64(2));
    const auto sent = m_server->lastRequest();
    // The server records the decoded path, so the odd characters are back. The empty query shows
    // that the question mark travelled encoded and cut nothing off.
    QCOMPARE(sent.path, QStringLiteral("/api/account/we?ird#@x.com/1023"));
    QVERIFY(sent.query.isEmpty());

    // Data of the wrong kind, here a list, becomes an empty object, while missing data in the next
    // call stays absent. Callers can tell the two apart.
    m_server->route("GET", QStringLiteral("/api/account/*"), FixtureResponse::json(R"({"code":600,"data":[1]})"));
    QCOMPARE(*test::await(m_service->checkEmailStatus(QStringLiteral("a@x.com"))).data, Json::object());
    m_server->route("GET", QStringLiteral("/api/account/*"), FixtureResponse::json(R"({"code":600})"));
    QVERIFY(!test::await(m_service->checkEmailStatus(QStringLiteral("a@x.com"))).data);
}

// These calls return a plain bool. A refusal, an HTTP error, an unreadable body and a dropped
// connection all end as false, and none may come out as an exception.
void AccountServiceTest::codeCalls_data()
{
    QTest::addColumn<FixtureResponse>("answer");
    QTest::addColumn<bool>("expected");
    QTest::newRow("600") << test::envelope(600) << true;
    QTest::newRow("600 as text") << FixtureResponse::json(R"({"code":"600"})") << true;
    QTest::newRow("refused") << test::envelope(1002, QStringLiteral("验证码错误")) << false;
    // The body claims success, but the HTTP status outweighs it, so the result is false.
    QTest::newRow("HTTP 500") << FixtureResponse::json(R"({"code":600})", 500) << false;
    QTest::newRow("no JSON") << FixtureResponse::text("ok") << false;
    QTest::newRow("connection dropped") << FixtureResponse::closeWithoutAnswer() << false;
}

void AccountServiceTest::codeCalls()
{
    QFETCH(FixtureResponse, answer);
    QFETCH(bool, expected);
    // Both calls get the same answer, so each row tests them together and they must agree on what
    // counts as success.
    m_server->route("POST", QStringLiteral("/api/captcha/send"), answer);
    m_server->route("PUT", QStringLiteral("/api/account/modify"), answer);

    QCOMPARE(test::await(m_service->sendCaptcha(QStringLiteral("reader@example.com"))), expected);
    const auto captcha = m_server->requestsTo(QStringLiteral("/api/captcha/send")).value(0);
    QCOMPARE(captcha.form.size(), 3);
    QCOMPARE(captcha.formValue(QStringLiteral("appid")), QStringLiteral("1023"));

    QCOMPARE(test::await(m_service->modifyPassword(
                 QStringLiteral("reader@example.com"), QStringLiteral("new-pw"), QStringLiteral("123456"))),
        expected);
    const auto modify = m_server->requestsTo(QStringLiteral("/api/account/modify")).value(0);
    // Unlike login, the password change sends no device fields, and the full comparison would show
    // it if they were added.
    QCOMPARE(modify.form,
        (Form { { "email", "reader@example.com" }, { "password", "new-pw" }, { "captcha", "123456" },
            { "appid", "1023" } }));

    const QStringList lines = test::loggedMessages(QStringLiteral("AccountService"));
    // The log line must not reveal personal data: the address is masked after its first letter,
    // and of the password just the length appears, 6 for "new-pw".
    QVERIFY(lines.contains(QStringLiteral("modifyPassword email=r***@example.com, appid=1023, newPasswordLen=6")));
}

void AccountServiceTest::signoutWithoutSessionIdSendsNothing()
{
    m_server->route("POST", QStringLiteral("/api/account/signout"), test::envelope(600));
    // An empty id gives false. The route would have answered 600, so the result and the count of 0
    // show that the call stopped before it reached the network.
    QVERIFY(!test::await(m_service->signout(QString())));
    QCOMPARE(m_server->requestCount(), 0);
    QVERIFY(test::await(m_service->signout(QStringLiteral("sess-1"))));
    QCOMPARE(m_server->lastRequest().form, (Form { { "sessionId", "sess-1" } }));
}

void AccountServiceTest::nicknameChange()
{
    // The server is ready to agree, so the missing result that follows can only come from the
    // missing session.
    m_server->route("PUT", QStringLiteral("/api/account/updateNick"), test::envelope(600, {}, test::sessionJson()));
    // Without a stored session nothing is sent.
    QVERIFY(!test::await(m_service->updateNickname(QStringLiteral("新名字"))));
    QCOMPARE(m_server->requestCount(), 0);

    test::await(m_storage->saveSession(AccountSession::fromJson(test::sessionJson())));
    Json renamed = test::sessionJson();
    // The answer carries the new name, because what is returned and stored is the server's session
    // and not the name passed to the call.
    renamed["nickname"] = "新名字";
    m_server->route("PUT", QStringLiteral("/api/account/updateNick"), test::envelope(600, {}, renamed));
    const auto updated = test::await(m_service->updateNickname(QStringLiteral("新名字")));
    QCOMPARE(updated->nickname, QStringLiteral("新名字"));
    // The caller gives just the nickname; the user id and session id are taken from the stored
    // session.
    QCOMPARE(m_server->lastRequest().form,
        (Form { { "userid", "u-1" }, { "sessionId", "sess-1" }, { "nickname", "新名字" }, { "appid", "1023" } }));
    QCOMPARE(test::await(m_storage->getSession())->nickname, QStringLiteral("新名字"));

    // Success without a session object, or a failed request, gives none and keeps the stored one.
    m_server->route("PUT", QStringLiteral("/api/account/updateNick"), test::envelope(600, {}, Json("x")));
    // The text "x" is not accepted as a session here, whereas login reads such data as an empty
    // one. Storing it would overwrite a good session with blanks.
    QVERIFY(!test::await(m_service->updateNickname(QStringLiteral("再改"))));
    m_server->route("PUT", QStringLiteral("/api/account/updateNick"), FixtureResponse::text("down", 500));
    QVERIFY(!test::await(m_service->updateNickname(QStringLiteral("再改"))));
    // Both failed attempts asked for another name, so finding the earlier one proves that neither
    // touched the storage.
    QCOMPARE(test::await(m_storage->getSession())->nickname, QStringLiteral("新名字"));
}

void AccountServiceTest::accountDeletionSendsTheSessionId()
{
    // The data is a text and not an object. The call still succeeds, and the response holds an
    // empty object in its place.
    m_server->route("POST", QStringLiteral("/api/account/logout"), test::envelope(600, {}, Json("done")));
    const auto response
        = test::await(m_service->deleteAccount(QStringLiteral("reader@example.com"), QStringLiteral("sess-1")));
    QCOMPARE(response.code, 600);
    QCOMPARE(*response.data, Json::object());
    // The session id is passed in by the caller here, unlike the nickname change, which looks it
    // up in the storage.
    QCOMPARE(m_server->lastRequest().form,
        (Form { { "email", "reader@example.com" }, { "appid", "1023" }, { "sessionId", "sess-1" } }));
}

// Starts the tests with an event loop, which the awaited network calls depend on, and without a
// display. The include below is required by Q_OBJECT in a .cpp file.
QTEST_GUILESS_MAIN(AccountServiceTest)
#include "AccountServiceTest.moc"
