/*
 * Checks how account answers and failures become values and errors, from single JSON readers up to
 * real HTTP exchanges. The first tests feed parsed literals to the loose and strict readers and to
 * the response envelope. The mapping tests then turn hand-made HttpError objects into ApiError,
 * and a later test repeats part of that mapping with failures a real HttpClient meets against a
 * local scripted server. The last one inspects the options of clients that HttpHost builds. The
 * tests share no fixture state, so each can run alone or in any order.
 */
#include <QtTest>

#include <cmath>

#include "support/FixtureHttpServer.h"
#include "support/TestSupport.h"
#include "account/network/ApiError.h"
#include "account/network/ApiResponse.h"
#include "account/network/HttpHost.h"
#include "account/network/JsonReaders.h"

using namespace veskly;
using veskly::test::FixtureHttpServer;
using veskly::test::FixtureResponse;

// Table columns carry their values through Qt's meta-type system, so the two non-Qt types used as
// column types are declared to it here.
Q_DECLARE_METATYPE(veskly::Json)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {
// The argument is JSON source, not a plain value: a JSON string needs its own quotes inside the
// C++ literal, as in "\"abc\"".
Json j(const char* text)
{
    return Json::parse(text);
}

// Builds a response by hand, with no network involved. An empty type leaves the Content-Type
// header out altogether instead of adding one with an empty value.
HttpResponse answer(int status, const QByteArray& body, const QByteArray& type = "application/json")
{
    HttpResponse response;
    response.status = status;
    response.body = body;
    if (!type.isEmpty())
        response.headers.append({ "Content-Type", type });
    return response;
}
} // namespace

class AccountNetworkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls the slot ending in _data first, then runs the slot of the same name once for
    // each row it added. The two names must stay in step, or the test runs without its table.
    void jsonIntReadsLooseValues_data();
    void jsonIntReadsLooseValues();
    void jsonBoolReadsLooseValues_data();
    void jsonBoolReadsLooseValues();
    void strictReadersRefuseOtherKinds_data();
    void strictReadersRefuseOtherKinds();
    void jsonStringAndMaps();
    void envelopeReadsCodeMsgAndData();
    void transportFailuresMapToApiErrors_data();
    void transportFailuresMapToApiErrors();
    void realFailuresOfTheAccountClient();
    void plainClientsHaveExactlyTheirOptions();
};

// The test passes 7 as the default, and no readable row expects 7, so a result of 7 can only mean
// that the value was turned down.
void AccountNetworkTest::jsonIntReadsLooseValues_data()
{
    QTest::addColumn<Json>("value");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("integer") << j("42") << qint64(42);
    // Truncation gives -4 where rounding down would give -5. The strict reader does round down, so
    // the two are not interchangeable for negative reals.
    QTest::newRow("negative real truncates toward zero") << j("-4.9") << qint64(-4);
    QTest::newRow("padded text") << j("\" 42 \"") << qint64(42);
    QTest::newRow("real text") << j("\"4.9\"") << qint64(4);
    // Text is accepted in exponent form as well as in plain digits: "1e3" reads as 1000, not as 1
    // with the rest cut off.
    QTest::newRow("exponent text") << j("\"1e3\"") << qint64(1000);
    QTest::newRow("text that is no number") << j("\"abc\"") << qint64(7);
    // A boolean is not treated as 1 or 0; it yields the default just as null, lists and objects
    // do.
    QTest::newRow("boolean") << j("true") << qint64(7);
    QTest::newRow("null") << j("null") << qint64(7);
    QTest::newRow("list") << j("[1]") << qint64(7);
    QTest::newRow("object") << j("{\"a\":1}") << qint64(7);
}

void AccountNetworkTest::jsonIntReadsLooseValues()
{
    QFETCH(Json, value);
    QFETCH(qint64, expected);
    QCOMPARE(jsonInt(value, 7), expected);
}

// In the rows with a readable value the fallback is the opposite of the expected result, so a
// reader that merely returned its fallback would fail. The "yes" and null rows expect the fallback
// itself.
void AccountNetworkTest::jsonBoolReadsLooseValues_data()
{
    QTest::addColumn<Json>("value");
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<bool>("expected");
    QTest::newRow("boolean") << j("false") << true << false;
    QTest::newRow("padded upper-case text") << j("\" TRUE \"") << false << true;
    QTest::newRow("text 0") << j("\"0\"") << true << false;
    QTest::newRow("text yes gives the default") << j("\"yes\"") << true << true;
    QTest::newRow("real zero") << j("0.0") << true << false;
    // The sign plays no part: -2 is true because it differs from zero.
    QTest::newRow("non-zero number") << j("-2") << false << true;
    QTest::newRow("null") << j("null") << true << true;
}

void AccountNetworkTest::jsonBoolReadsLooseValues()
{
    QFETCH(Json, value);
    QFETCH(bool, fallback);
    QFETCH(bool, expected);
    QCOMPARE(jsonBool(value, fallback), expected);
}

// Records and kernel messages: missing and null are none, like the loose readers; a value of
// another kind is refused, naming its key, where the loose readers would guess.
void AccountNetworkTest::strictReadersRefuseOtherKinds_data()
{
    QTest::addColumn<Json>("object");
    QTest::addColumn<QString>("read"); // what the readers give, or the error
    QTest::newRow("missing") << j("{}") << "none";
    QTest::newRow("null") << j("{\"k\":null}") << "none";
    QTest::newRow("integer") << j("{\"k\":42}") << "int 42";
    // The real -4.1 becomes -5, the next whole number below; cutting off the fraction would give
    // -4.
    QTest::newRow("real floored") << j("{\"k\":-4.1}") << "int -5";
    // 1e300 lies far outside the range of qint64, which ends near 9.2e18, so it has to be refused
    // before any conversion to an integer.
    QTest::newRow("real beyond a whole number") << j("{\"k\":1e300}") << "key \"k\": expected an integer";
    // The loose reader takes the same kind of text as a number; here the quotes alone are enough
    // for a refusal.
    QTest::newRow("number in text") << j("{\"k\":\"42\"}") << "key \"k\": expected an integer";
    QTest::newRow("boolean") << j("{\"k\":true}") << "key \"k\": expected an integer";
}

void AccountNetworkTest::strictReadersRefuseOtherKinds()
{
    QFETCH(Json, object);
    QFETCH(QString, read);
    QString got;
    // A number, an absent value and an exception are all folded into one text. One comparison then
    // covers the three outcomes, and an exception in a row that expects a value shows up with its
    // message.
    try {
        const std::optional<qint64> value = jsonread::optInt(object, "k");
        got = value ? QStringLiteral("int %1").arg(*value) : QStringLiteral("none");
        // Missing and null are none for every strict reader alike.
        if (!value) {
            // These checks run just for the missing and null rows. The list reader has no optional
            // result, so for it "none" is an empty list.
            QVERIFY(!jsonread::optText(object, "k"));
            QVERIFY(!jsonread::optObject(object, "k"));
            QVERIFY(jsonread::objectList(object, "k").empty());
        }
    } catch (const JsonReadError& e) {
        got = QString::fromUtf8(e.what());
    }
    QCOMPARE(got, read);
}

void AccountNetworkTest::jsonStringAndMaps()
{
    // Null yields the given default, while the number and boolean below become their JSON spelling
    // instead of falling back to it.
    QCOMPARE(jsonString(j("null"), QStringLiteral("d")), QStringLiteral("d"));
    QCOMPARE(jsonString(j("\"文本\"")), QStringLiteral("文本"));
    QCOMPARE(jsonString(j("12")), QStringLiteral("12"));
    QCOMPARE(jsonString(j("true")), QStringLiteral("true"));

    QVERIFY(!jsonMap(j("[1,2]")));
    QCOMPARE(*jsonMap(j("{\"b\":1,\"a\":2}")), j("{\"b\":1,\"a\":2}"));

    // Entries that are not objects are dropped and the rest keep their order: of four entries the
    // first and third remain, so {"b":2} moves from index 2 to index 1.
    const auto maps = jsonMapList(j("[{\"a\":1}, \"text\", {\"b\":2}, 3]"));
    QCOMPARE(maps.size(), size_t(2));
    QCOMPARE(maps[0], j("{\"a\":1}"));
    QCOMPARE(maps[1], j("{\"b\":2}"));
    // A lone object is not wrapped into a list of one; anything but a list gives an empty result
    // here.
    QVERIFY(jsonMapList(j("{\"a\":1}")).empty());
}

void AccountNetworkTest::envelopeReadsCodeMsgAndData()
{
    // The envelope leaves the conversion of its data to the caller. Handing the JSON back
    // unchanged lets the test look at exactly what the converter was given.
    const auto identity = [](const Json& data) { return data; };
    // The code arrives as text and still counts as 600, the success code. Absent data and msg
    // leave an empty optional and an empty string, not an error.
    auto textCode = ApiResponse<Json>::fromJson(j(R"({"code":"600","success":true})"), identity);
    QCOMPARE(textCode.code, 600);
    QVERIFY(textCode.isSuccess());
    QVERIFY(!textCode.data);
    QVERIFY(textCode.msg.isEmpty());

    // A missing code becomes -1, which cannot be mistaken for 600. Explicit null data is treated
    // like missing data, so the identity converter's result does not appear as a null value.
    auto noCode = ApiResponse<Json>::fromJson(j(R"({"msg":"坏了","data":null})"), identity);
    QCOMPARE(noCode.code, -1);
    QCOMPARE(noCode.msg, QStringLiteral("坏了"));
    QVERIFY(!noCode.data);

    // The data is kept although the code is 601: reading it does not depend on success, so callers
    // have to check the code themselves.
    auto withData = ApiResponse<Json>::fromJson(j(R"({"code":601,"data":{"value":2}})"), identity);
    QCOMPARE(*withData.data, j(R"({"value":2})"));
}

void AccountNetworkTest::transportFailuresMapToApiErrors_data()
{
    // The enum values travel as int, which spares registering them as meta-types; the test casts
    // the kind back before use.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("failureText");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<int>("type");
    QTest::addColumn<std::optional<int>>("http");
    QTest::addColumn<QString>("msg");
    // An empty text means that the row does not check the text form; it does not mean that an
    // empty text is expected.
    QTest::addColumn<QString>("text");

    using K = HttpError::Kind;
    const auto row = [](const char* name, K kind, const char* failureText, int status, const QByteArray& body,
                         const QByteArray& contentType, ApiErrorType type, std::optional<int> http, const QString& msg,
                         const QString& text) {
        QTest::newRow(name) << int(kind) << QString::fromUtf8(failureText) << status << body << contentType << int(type)
                            << http << msg << text;
    };
    const QString timeout = QStringLiteral("请求超时，请稍后再试");
    row("connect time-out", K::ConnectTimeout, "", 0, {}, {}, ApiErrorType::timeout, {}, timeout,
        QStringLiteral("ApiError(timeout): 请求超时，请稍后再试"));
    row("send time-out", K::SendTimeout, "", 0, {}, {}, ApiErrorType::timeout, {}, timeout, {});
    row("receive time-out", K::ReceiveTimeout, "", 0, {}, {}, ApiErrorType::timeout, {}, timeout, {});
    // This row and "connection refused" have the same kind and no response, so the failure text
    // alone leads to the certificate message here and to the general network message there.
    row("refused certificate", K::Connection, "connection failed (SslHandshakeFailedError): GET https://x/", 0, {}, {},
        ApiErrorType::network, {}, QStringLiteral("网络证书异常，请稍后再试"), {});
    // A status in the 400s counts as a business error, and the server's own message is passed on
    // to the reader.
    row("401 with a message", K::BadResponse, "", 401, R"({"code":401,"msg":"请先登录"})", "application/json",
        ApiErrorType::business, 401, QStringLiteral("请先登录"),
        QStringLiteral("ApiError(business, http=401): 请先登录"));
    // An empty msg is handled like a missing one: the message is built from the status, so the
    // user does not face a blank error.
    row("404 with an empty message", K::BadResponse, "", 404, R"({"msg":""})", "application/json",
        ApiErrorType::business, 404, QStringLiteral("请求失败（HTTP 404）"), {});
    row("502 that is no JSON", K::BadResponse, "", 502, "<html>Bad Gateway</html>", "text/html", ApiErrorType::server,
        502, QStringLiteral("请求失败（HTTP 502）"),
        QStringLiteral("ApiError(server, http=502): 请求失败（HTTP 502）"));
    // The status decides the type and the body decides the message, independently: 500 is a server
    // error even though its text comes from the JSON.
    row("500 with a message", K::BadResponse, "", 500, R"({"msg":"维护中"})", "application/json", ApiErrorType::server,
        500, QStringLiteral("维护中"), {});
    // Cancelling leaves the message empty, and the text form then ends after the bracket, without
    // a colon.
    row("cancelled", K::Cancelled, "", 0, {}, {}, ApiErrorType::canceled, {}, QString(),
        QStringLiteral("ApiError(canceled)"));
    row("connection refused", K::Connection, "connection failed (ConnectionRefusedError): GET http://x/", 0, {}, {},
        ApiErrorType::network, {}, QStringLiteral("网络不可用，请检查网络后重试"), {});
    row("anything else", K::Unknown, "request failed", 0, {}, {}, ApiErrorType::network, {},
        QStringLiteral("网络异常，请稍后再试"), QStringLiteral("ApiError(network): 网络异常，请稍后再试"));
}

void AccountNetworkTest::transportFailuresMapToApiErrors()
{
    QFETCH(int, kind);
    QFETCH(QString, failureText);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(int, type);
    QFETCH(std::optional<int>, http);
    QFETCH(QString, msg);
    QFETCH(QString, text);

    // Only a BadResponse carries a response. For the other kinds the optional stays empty, and the
    // status and body columns are not used.
    std::optional<HttpResponse> response;
    if (HttpError::Kind(kind) == HttpError::Kind::BadResponse)
        response = answer(status, body, contentType);
    const ApiError error = ApiError::from(HttpError(HttpError::Kind(kind), failureText, response));
    QCOMPARE(int(error.type), type);
    QVERIFY(error.http == http);
    QCOMPARE(error.msg, msg);
    if (!text.isEmpty())
        QCOMPARE(error.toString(), text);
    // The exception text must equal toString(), encoded as UTF-8, since the messages contain
    // Chinese characters.
    QCOMPARE(QString::fromUtf8(error.what()), error.toString());
}

// The same mapping with failures the real client produces against a scripted server.
void AccountNetworkTest::realFailuresOfTheAccountClient()
{
    FixtureHttpServer server;
    server.route("POST", QStringLiteral("/api/unauthorised"), FixtureResponse::json(R"({"msg":"请先登录"})", 401));
    server.route("POST", QStringLiteral("/api/gateway"), FixtureResponse::text("<html>bad gateway</html>", 502));
    server.route("POST", QStringLiteral("/api/stall"), FixtureResponse::stall());

    HttpClientOptions options = HttpHost::accountClientOptions(server.baseUrl() + QStringLiteral("/api/"));
    // The two limits are 15000 ms, and the send limit is 0. They are checked before the next step
    // changes one of them.
    QCOMPARE(options.connectTimeoutMs, 15000);
    QCOMPARE(options.receiveTimeoutMs, 15000);
    QCOMPARE(options.sendTimeoutMs, 0);
    QVERIFY(options.headers.isEmpty());
    options.receiveTimeoutMs = 300; // shortened so the stalled answer times out quickly
    HttpClient client(options);

    // Sends one form request and returns its failure after mapping. If the request succeeds, the
    // returned error has type network, which none of the three callers expects, so an unexpected
    // success fails their first comparison.
    const auto failureOf = [&client](const QString& path) -> ApiError {
        HttpRequest request;
        request.method = "POST";
        request.path = path;
        request.form = QList<QPair<QString, QString>> { { QStringLiteral("a"), QStringLiteral("1") } };
        try {
            test::await(client.send(std::move(request)));
        } catch (const HttpError& e) {
            return ApiError::from(e);
        }
        return ApiError(ApiErrorType::network, 0, QStringLiteral("no failure"));
    };

    ApiError unauthorised = failureOf(QStringLiteral("unauthorised"));
    QCOMPARE(unauthorised.type, ApiErrorType::business);
    QVERIFY(unauthorised.http == 401);
    QCOMPARE(unauthorised.msg, QStringLiteral("请先登录"));

    ApiError gateway = failureOf(QStringLiteral("gateway"));
    QCOMPARE(gateway.type, ApiErrorType::server);
    QCOMPARE(gateway.msg, QStringLiteral("请求失败（HTTP 502）"));

    ApiError stalled = failureOf(QStringLiteral("stall"));
    QCOMPARE(stalled.type, ApiErrorType::timeout);
    QCOMPARE(stalled.msg, QStringLiteral("请求超时，请稍后再试"));

    // The form body travels url-encoded, without any authorisation header.
    const auto sent = server.requestsTo(QStringLiteral("/api/unauthorised")).value(0);
    // The first recorded request is looked at; with none recorded, value(0) gives a default one
    // and the form comparison fails instead of reading past the end of the list.
    QCOMPARE(sent.formValue(QStringLiteral("a")), QStringLiteral("1"));
    QVERIFY(sent.header("Content-Type").startsWith("application/x-www-form-urlencoded"));
    QVERIFY(!sent.hasHeader("Authorization"));

    // Nothing listens on the port of a stopped server.
    quint16 closedPort = 0;
    {
        // The port comes from a server that really had it and is gone when this scope ends. A
        // fixed number could belong to another program on the machine.
        FixtureHttpServer gone;
        closedPort = gone.port();
    }
    HttpClient refused(HttpHost::accountClientOptions(QStringLiteral("http://127.0.0.1:%1/api/").arg(closedPort)));
    HttpRequest request;
    request.path = QStringLiteral("x");
    try {
        test::await(refused.send(std::move(request)));
        QFAIL("expected a connection failure");
    } catch (const HttpError& e) {
        QCOMPARE(ApiError::from(e).msg, QStringLiteral("网络不可用，请检查网络后重试"));
    }
}

void AccountNetworkTest::plainClientsHaveExactlyTheirOptions()
{
    // Without options the client gets no base address and limits of 0, unlike the account client
    // with its 15000 ms. Its status check accepts 204 and refuses 404.
    auto bare = HttpHost::clientFor();
    QVERIFY(bare->options().baseUrl.isEmpty());
    QCOMPARE(bare->options().connectTimeoutMs, 0);
    QCOMPARE(bare->options().receiveTimeoutMs, 0);
    QVERIFY(bare->options().acceptStatus(204));
    QVERIFY(!bare->options().acceptStatus(404));

    HttpHost::ClientOptions options;
    options.baseUrl = QStringLiteral("https://dav.example/");
    options.connectTimeoutMs = 5000;
    options.headers = { { "X-Test", "1" } };
    // A wider rule replaces the default one, so a 404 that would otherwise be refused is accepted,
    // as 404 is below 500.
    options.acceptStatus = [](int status) { return status < 500; };
    auto custom = HttpHost::clientFor(options);
    QCOMPARE(custom->options().baseUrl, QUrl(QStringLiteral("https://dav.example/")));
    QCOMPARE(custom->options().connectTimeoutMs, 5000);
    // A field the caller did not set stays 0, which shows that no account limit slips into a
    // custom client.
    QCOMPARE(custom->options().sendTimeoutMs, 0);
    QCOMPARE(custom->options().headers.size(), 1);
    QVERIFY(custom->options().acceptStatus(404));
}

// Runs the tests with an event loop but without a display. The .moc include below is needed
// because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(AccountNetworkTest)
#include "AccountNetworkTest.moc"
