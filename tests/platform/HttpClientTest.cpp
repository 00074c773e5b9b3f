/*
 * Tests the HTTP client against fixture servers on the loopback interface, from building URLs to
 * bodies, status rules, time limits, streaming, cancelling and redirects. A typical test sets up a
 * route, sends a request, runs the event loop until the task ends, and then compares both the
 * answer and the request that the server recorded. Failures come as HttpError exceptions, which a
 * helper turns into optional values so that their kind can be checked. The timing tests choose
 * delays on either side of the limit under test and leave some slack for slow machines.
 */
#include "support/FixtureHttpServer.h"
#include "support/TestSupport.h"

#include "platform/HttpClient.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

using veskly::HttpClient;
using veskly::HttpClientOptions;
using veskly::HttpError;
using veskly::HttpRequest;
using veskly::HttpResponse;
using veskly::MultipartField;
using veskly::test::await;
using veskly::test::FixtureHttpServer;
using veskly::test::FixtureResponse;
using veskly::test::RecordedRequest;
using Piece = FixtureResponse::Piece;
using Kind = HttpError::Kind;

using QueryItems = QList<QPair<QString, QString>>;

// Lets Qt Test carry the kind as a column of its data tables.
Q_DECLARE_METATYPE(HttpError::Kind)

namespace {

// Runs the task to its end and returns the HttpError it threw, or nothing when it succeeded; the
// result itself is dropped. Any other exception type passes through and fails the test, so a wrong
// error class isn't mistaken for the expected one.
template <typename T> std::optional<HttpError> failureOf(QCoro::Task<T>&& task)
{
    try {
        await(std::move(task));
    } catch (const HttpError& error) {
        return error;
    }
    return std::nullopt;
}

// Builds a request with everything but the path at its default. Tests for other methods overwrite
// the method afterwards. The path may also be a full URL, as in the tests whose client has no
// base.
HttpRequest get(const QString& path)
{
    HttpRequest request;
    request.path = path;
    return request;
}

HttpClient clientFor(const FixtureHttpServer& server)
{
    HttpClientOptions options;
    options.baseUrl = QUrl(server.baseUrl());
    return HttpClient(options);
}

// A loopback port with nothing listening on it.
quint16 closedPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port. The probe closes when the function returns, after
    // its number has been read, so a connection to that port is refused.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class HttpClientTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void urlsAreJoinedToTheBase_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QueryItems>("query");
        QTest::addColumn<QString>("expected");
        using Q = QueryItems;
        QTest::newRow("plain") << "https://api.example.com/v1"
                               << "users" << Q {} << "https://api.example.com/v1/users";
        // Exactly one slash is left where base and path meet, whether both bring one or, as in the
        // row above, neither does.
        QTest::newRow("slashes on both sides") << "https://api.example.com/v1/"
                                               << "/users" << Q {} << "https://api.example.com/v1/users";
        QTest::newRow("empty path") << "https://api.example.com/v1"
                                    << "" << Q {} << "https://api.example.com/v1";
        // A path that is already a full URL replaces the base, host included.
        QTest::newRow("absolute path wins") << "https://api.example.com/v1"
                                            << "http://other.example.org/x" << Q {} << "http://other.example.org/x";
        // The plus must become %2B, since form decoders read a bare plus as a space. The & and =
        // inside the value are escaped too, or they would split it into a second item.
        QTest::newRow("query is fully encoded") << "https://a.example"
                                                << "search" << Q { { "q", "a+b c&d=e" }, { "名", "书" } }
                                                << "https://a.example/search?q=a%2Bb%20c%26d%3De&%E5%90%8D=%E4%B9%A6";
        // The path already has a question mark, so the new item is joined with & instead of a
        // second one.
        QTest::newRow("query appended to one in the path")
            << "https://a.example"
            << "list?page=2" << Q { { "size", "10" } } << "https://a.example/list?page=2&size=10";
    }

    void urlsAreJoinedToTheBase()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QueryItems, query);
        QFETCH(QString, expected);
        HttpClientOptions options;
        options.baseUrl = QUrl(base);
        HttpClient client(options);
        QUrlQuery urlQuery;
        urlQuery.setQueryItems(query);
        QCOMPARE(client.resolve(path, urlQuery).toString(QUrl::FullyEncoded), expected);
    }

    void formFieldsArriveIntact_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "hello";
        QTest::newRow("separators") << "a&b=c+d e";
        QTest::newRow("percent and tilde") << "100% ~ok*-._";
        QTest::newRow("chinese and emoji") << "登录 😀";
        QTest::newRow("empty") << "";
    }

    void formFieldsArriveIntact()
    {
        QFETCH(QString, value);
        FixtureHttpServer server;
        server.route("POST", "/login", FixtureResponse::json("{}"));
        HttpClient client = clientFor(server);

        HttpRequest request = get(QStringLiteral("/login"));
        request.method = "POST";
        request.form = QueryItems { { "account", value }, { "second field", "2" } };
        await(client.send(request));

        const RecordedRequest received = server.lastRequest();
        QCOMPARE(received.header("Content-Type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
        // The server decodes the body by itself, so equal lists mean that names, values and order
        // survived the encoding.
        QCOMPARE(received.form, (QueryItems { { "account", value }, { "second field", "2" } }));
        // The name "second field" puts a space into every row, so this checks the encoding even
        // where the value has none.
        QVERIFY(!received.body.contains(' '));
    }

    void multipartFieldsAndFilesArrive()
    {
        FixtureHttpServer server;
        server.route("POST", "/upload", FixtureResponse::json("{}"));
        HttpClient client = clientFor(server);

        // The length is given because the data starts with a null byte, where a plain C string
        // would end. It counts 23 characters and the literal's closing null, so zeros are tested
        // at both ends. The line starting with two dashes looks like a part delimiter and must not
        // be taken for one.
        const QByteArray binary("\x00\x01\xff\r\n--not-a-boundary\r\n", 24);
        HttpRequest request = get(QStringLiteral("/upload"));
        request.method = "POST";
        // The last two values are the file name and content type; a plain field leaves both empty.
        request.multipart = QList<MultipartField> {
            { QStringLiteral("title"), QByteArray("书名"), {}, {} },
            { QStringLiteral("file"), binary, QStringLiteral("cover.png"), "image/png" },
        };
        await(client.send(request));

        const RecordedRequest received = server.lastRequest();
        QVERIFY(received.header("Content-Type").startsWith("multipart/form-data; boundary="));
        QCOMPARE(received.parts.size(), 2);
        QCOMPARE(received.parts[0].name, QStringLiteral("title"));
        QCOMPARE(received.parts[0].body, QByteArray("书名"));
        QCOMPARE(received.parts[1].name, QStringLiteral("file"));
        QCOMPARE(received.parts[1].fileName, QStringLiteral("cover.png"));
        QCOMPARE(received.parts[1].contentType, QByteArray("image/png"));
        QCOMPARE(received.parts[1].body, binary);
    }

    void rawBodyAndHeaders()
    {
        FixtureHttpServer server;
        server.route("PUT", "/doc", [](const RecordedRequest& r) { return FixtureResponse::text(r.body + "!", 201); });
        HttpClientOptions options;
        options.baseUrl = QUrl(server.baseUrl());
        // Headers set on the client go out with each request unless the request brings its own
        // value.
        options.headers = { { "X-Client", "default" }, { "X-Shared", "default" } };
        HttpClient client(options);

        HttpRequest request = get(QStringLiteral("doc"));
        request.method = "PUT";
        request.body = QByteArray("{\"a\":1}");
        request.contentType = "application/json";
        // Written in lower case to show that names are matched without regard to case: this value
        // replaces the client's X-Shared instead of being sent beside it.
        request.headers = { { "x-shared", "own" } };
        const HttpResponse response = await(client.send(request));

        QCOMPARE(response.status, 201);
        QCOMPARE(response.body, QByteArray("{\"a\":1}!"));
        QCOMPARE(response.header("content-type"), QByteArray("text/plain; charset=utf-8"));
        const RecordedRequest received = server.lastRequest();
        QCOMPARE(received.body, QByteArray("{\"a\":1}"));
        QCOMPARE(received.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(received.header("X-Client"), QByteArray("default"));
        QCOMPARE(received.header("X-Shared"), QByteArray("own"));
    }

    // Without a rule of its own the client accepts 200 and 204 here and refuses 400, 404 and 500.
    // A custom rule replaces that judgement entirely: below 500, even 400 counts as success, while
    // 503 is still refused.
    void acceptedStatusRule_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("acceptBelow500");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("200") << 200 << false << true;
        QTest::newRow("204") << 204 << false << true;
        QTest::newRow("400 refused") << 400 << false << false;
        QTest::newRow("404 refused") << 404 << false << false;
        QTest::newRow("500 refused") << 500 << false << false;
        QTest::newRow("404 with own rule") << 404 << true << true;
        QTest::newRow("503 with own rule") << 503 << true << false;
        QTest::newRow("400 with own rule") << 400 << true << true;
    }

    void acceptedStatusRule()
    {
        QFETCH(int, status);
        QFETCH(bool, acceptBelow500);
        QFETCH(bool, accepted);
        FixtureHttpServer server;
        // A 204 answer has no body in HTTP, so that row sends none. It is also an accepted row, so
        // the body check for refused answers below always expects the JSON text.
        server.route("GET", "/x", FixtureResponse::json(status == 204 ? "" : "{\"error\":\"nope\"}", status));
        HttpClientOptions options;
        options.baseUrl = QUrl(server.baseUrl());
        if (acceptBelow500)
            options.acceptStatus = [](int s) { return s < 500; };
        HttpClient client(options);

        const auto error = failureOf(client.send(get(QStringLiteral("/x"))));
        QCOMPARE(!error.has_value(), accepted);
        if (error) {
            QCOMPARE(error->kind(), Kind::BadResponse);
            // A refused answer isn't lost: the error carries its status and body, so callers can
            // read the server's explanation.
            QVERIFY(error->response().has_value());
            QCOMPARE(error->response()->status, status);
            QCOMPARE(error->response()->body, QByteArray("{\"error\":\"nope\"}"));
        }
    }

    void failuresHaveTheirKind_data()
    {
        QTest::addColumn<FixtureResponse>("response");
        QTest::addColumn<int>("connectMs");
        QTest::addColumn<int>("receiveMs");
        QTest::addColumn<Kind>("kind");
        // The lower bounds sit a little under the limits, such as 450 for a limit of 500, to allow
        // for timer rounding.
        QTest::addColumn<int>("minMs");
        // Connected: a connect limit running out is no connect time-out; the receive limit decides.
        QTest::newRow("stalled answer") << FixtureResponse::stall() << 200 << 500 << Kind::ReceiveTimeout << 450;
        QTest::newRow("late headers") << FixtureResponse::text("late").withDelay(1500) << 5000 << 200
                                      << Kind::ReceiveTimeout << 180;
        // The first byte arrives at once, so headers and body have begun; the receive limit has to
        // start again for the silence that follows.
        QTest::newRow("gap in the body") << FixtureResponse::stream({ { 0, "a" }, { 1500, "b" } }) << 5000 << 200
                                         << Kind::ReceiveTimeout << 180;
        QTest::newRow("closed without answer")
            << FixtureResponse::closeWithoutAnswer() << 5000 << 5000 << Kind::Connection << 0;
    }

    void failuresHaveTheirKind()
    {
        QFETCH(FixtureResponse, response);
        QFETCH(int, connectMs);
        QFETCH(int, receiveMs);
        QFETCH(Kind, kind);
        QFETCH(int, minMs);
        FixtureHttpServer server;
        server.route("GET", "/x", response);
        HttpClient client = clientFor(server);

        HttpRequest request = get(QStringLiteral("/x"));
        request.connectTimeoutMs = connectMs;
        request.receiveTimeoutMs = receiveMs;
        QElapsedTimer elapsed;
        elapsed.start();
        const auto error = failureOf(client.send(request));
        QVERIFY(error.has_value());
        QCOMPARE(error->kind(), kind);
        // The upper bound of 1400 ms is below the servers' 1500 ms delays, so a client that merely
        // waited for the answer would fail.
        QVERIFY2(
            elapsed.elapsed() >= minMs && elapsed.elapsed() < 1400, qPrintable(QString::number(elapsed.elapsed())));
    }

    void slowButSteadyBodyIsNotATimeout()
    {
        FixtureHttpServer server;
        // Four gaps of 150 ms make 600 ms in all, above the 400 ms limit, but no single gap
        // reaches it. The limit measures silence, not total time.
        server.route(
            "GET", "/slow", FixtureResponse::stream({ { 150, "a" }, { 150, "b" }, { 150, "c" }, { 150, "d" } }));
        HttpClient client = clientFor(server);
        HttpRequest request = get(QStringLiteral("/slow"));
        request.receiveTimeoutMs = 400; // the whole answer takes longer; no gap does
        QCOMPARE(await(client.send(request)).body, QByteArray("abcd"));
    }

    // A deadline bounds the whole request however steadily bytes come, and a cap bounds the body
    // however it is sent; both hold for whole and streamed answers.
    void deadlinesAndCapsEndTheRequest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<int>("deadlineMs");
        // Zero switches a limit off, for the cap as for the deadline; otherwise the first byte of
        // the drip would already be too much.
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("kind"); // -1: the answer arrives whole
        for (const bool streamed : { false, true }) {
            const char* how = streamed ? "streamed" : "whole";
            // Ten pieces 100 ms apart take 1000 ms, twice the deadline, while each gap stays far
            // below the receive limit.
            QTest::addRow("%s: steady drip past the deadline", how)
                << QStringLiteral("/drip") << streamed << 500 << qint64(0) << int(Kind::Deadline);
            // Each hop takes 300 ms and would fit into 500 ms alone; together they need 600.
            // Starting the deadline again at the redirect would let this request through.
            QTest::addRow("%s: redirect hops share one deadline", how)
                << QStringLiteral("/hop") << streamed << 500 << qint64(0) << int(Kind::Deadline);
            QTest::addRow("%s: declared length above the cap", how)
                << QStringLiteral("/long") << streamed << 0 << qint64(1000) << int(Kind::TooLarge);
            // 600 + 600 = 1200 bytes pass the cap of 1000 only with the second piece. A chunked
            // body declares no total, so the client has to count as it reads.
            QTest::addRow("%s: chunked body above the cap", how)
                << QStringLiteral("/chunked") << streamed << 0 << qint64(1000) << int(Kind::TooLarge);
            // 600 + 400 = 1000 bytes is exactly the cap, which is still allowed.
            QTest::addRow("%s: body at the cap", how)
                << QStringLiteral("/exact") << streamed << 5000 << qint64(1000) << -1;
        }
    }

    void deadlinesAndCapsEndTheRequest()
    {
        QFETCH(QString, path);
        QFETCH(bool, streamed);
        QFETCH(int, deadlineMs);
        QFETCH(qint64, maxBytes);
        QFETCH(int, kind);
        FixtureHttpServer server;
        QList<Piece> drip;
        for (int i = 0; i < 10; ++i)
            drip.append({ 100, "a" });
        server.route("GET", "/drip", FixtureResponse::stream(drip));
        server.route("GET", "/hop", FixtureResponse::redirect(302, QStringLiteral("/late")).withDelay(300));
        server.route("GET", "/late", FixtureResponse::text("late").withDelay(300));
        server.route("GET", "/long", FixtureResponse::text(QByteArray(2000, 'x')));
        server.route(
            "GET", "/chunked", FixtureResponse::stream({ { 0, QByteArray(600, 'x') }, { 0, QByteArray(600, 'y') } }));
        server.route(
            "GET", "/exact", FixtureResponse::stream({ { 0, QByteArray(600, 'x') }, { 0, QByteArray(400, 'y') } }));
        HttpClient client = clientFor(server);

        HttpRequest request = get(path);
        request.receiveTimeoutMs = 400; // no gap is that long
        request.deadlineMs = deadlineMs;
        request.maxResponseBytes = maxBytes;
        QElapsedTimer elapsed;
        elapsed.start();
        std::optional<HttpError> error;
        QByteArray body;
        // One block covers both ways of reading, because a streamed answer can fail when it is
        // opened, as with a declared length above the cap, or later in next().
        try {
            if (streamed) {
                auto stream = await(client.stream(request));
                while (auto piece = await(stream->next()))
                    body += *piece;
            } else {
                body = await(client.send(request)).body;
            }
        } catch (const HttpError& e) {
            error = e;
        }
        if (kind < 0) {
            QVERIFY2(!error, qPrintable(error ? error->message() : QString()));
            QCOMPARE(body.size(), 1000);
            return;
        }
        QVERIFY(error.has_value());
        QCOMPARE(int(error->kind()), kind);
        // The error reports the limit that was broken, in milliseconds for a deadline and in bytes
        // for a cap.
        QCOMPARE(error->limit(), kind == int(Kind::Deadline) ? qint64(deadlineMs) : maxBytes);
        if (kind == int(Kind::Deadline))
            QVERIFY2(elapsed.elapsed() >= deadlineMs - 20 && elapsed.elapsed() < 900,
                qPrintable(QString::number(elapsed.elapsed())));
    }

    void connectTimeoutWhenNoConnectionComes()
    {
        // Has to stay alive until the request has ended, since it is what keeps the port from
        // answering.
        veskly::test::UnreachablePort unreachable;
        HttpClient client;
        HttpRequest request = get(unreachable.url(QStringLiteral("/x")).toString());
        request.connectTimeoutMs = 200;
        QElapsedTimer elapsed;
        elapsed.start();
        // The client has no base URL, so the request's full URL is used as it is.
        const auto error = failureOf(client.send(request));
        QVERIFY(error.has_value());
        QCOMPARE(error->kind(), Kind::ConnectTimeout);
        QVERIFY2(elapsed.elapsed() >= 180 && elapsed.elapsed() < 1500, qPrintable(QString::number(elapsed.elapsed())));
    }

    void refusedConnectionIsAConnectionError()
    {
        HttpClient client;
        const auto error = failureOf(client.send(get(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort()))));
        QVERIFY(error.has_value());
        QCOMPARE(error->kind(), Kind::Connection);
    }

    void cancelStopsARequest()
    {
        FixtureHttpServer server;
        server.route("GET", "/stall", FixtureResponse::stall());
        HttpClient client = clientFor(server);

        HttpRequest request = get(QStringLiteral("/stall"));
        // The copied token shares its state with the one in the request, so cancelling the copy
        // stops the request. The timer fires from the event loop that the await below keeps
        // running.
        QTimer::singleShot(100, [token = request.cancel]() mutable { token.cancel(); });
        QElapsedTimer elapsed;
        elapsed.start();
        const auto error = failureOf(client.send(request));
        QVERIFY(error.has_value());
        QCOMPARE(error->kind(), Kind::Cancelled);
        QVERIFY(elapsed.elapsed() < 2000);

        // Already cancelled: nothing is sent at all.
        const int before = server.requestCount();
        // The same request is sent again, and its token stays cancelled.
        const auto again = failureOf(client.send(request));
        QVERIFY(again.has_value());
        QCOMPARE(again->kind(), Kind::Cancelled);
        // Gives a request sent by mistake time to reach the server before the counts are compared.
        QTest::qWait(50);
        QCOMPARE(server.requestCount(), before);
    }

    // A request outlives its client (the owner closed meanwhile): the answer still comes, judged by
    // the status rule the client had when the request went out.
    void requestOutlivesItsClient()
    {
        FixtureHttpServer server;
        server.route("GET", "/late", FixtureResponse::text("late").withDelay(200));
        server.route("GET", "/refused", FixtureResponse::text("no", 404).withDelay(200));
        HttpClientOptions options;
        options.baseUrl = QUrl(server.baseUrl());
        auto client = std::make_unique<HttpClient>(options);
        auto answer = client->send(get(QStringLiteral("/late")));
        auto refused = client->send(get(QStringLiteral("/refused")));
        // Both requests have started by now, since tasks run as soon as they are called, and no
        // event loop has run since. Neither answer can have been handled before the client is
        // gone.
        client.reset();
        QCOMPARE(await(std::move(answer)).body, QByteArray("late"));
        const auto error = failureOf(std::move(refused));
        QVERIFY(error.has_value());
        QCOMPARE(error->kind(), Kind::BadResponse);
    }

    // Three pieces sent 150 ms apart must come out one by one at about that pace, not gathered up
    // and handed over at the end.
    void streamGivesPiecesAsTheyCome()
    {
        FixtureHttpServer server;
        server.route("POST", "/events",
            FixtureResponse::stream({ { 0, "data: one\n\n" }, { 150, "data: two\n\n" }, { 150, "data: three\n\n" } },
                200, "text/event-stream"));
        HttpClient client = clientFor(server);
        HttpRequest request = get(QStringLiteral("/events"));
        request.method = "POST";
        request.body = QByteArray("{}");

        auto stream = await(client.stream(request));
        QCOMPARE(stream->status(), 200);
        QElapsedTimer elapsed;
        elapsed.start();
        QList<QByteArray> pieces;
        QList<qint64> times;
        // The end of the body is an empty optional, not an empty byte array, so the loop stops
        // only when the stream is over.
        while (auto piece = await(stream->next())) {
            pieces.append(*piece);
            times.append(elapsed.elapsed());
        }
        QCOMPARE(pieces, (QList<QByteArray> { "data: one\n\n", "data: two\n\n", "data: three\n\n" }));
        // The comparison above has already made sure of three entries, so these indices exist.
        // Asking for 100 ms out of 150 leaves room for jitter but still rules out a buffered
        // answer.
        QVERIFY2(times[1] >= 100 && times[2] - times[1] >= 100,
            qPrintable(QStringLiteral("%1 %2").arg(times[1]).arg(times[2])));
        // Reading past the end gives the same empty result again instead of an error or a wait.
        QCOMPARE(await(stream->next()), std::nullopt);
    }

    void streamBodyEndedByClose()
    {
        FixtureHttpServer server;
        // This answer has neither a length nor chunks: the closing connection marks the end of the
        // body, so it must not be reported as a broken connection.
        server.route("GET", "/close", FixtureResponse::stream({ { 0, "x" }, { 50, "y" } }).closingAtEnd());
        HttpClient client = clientFor(server);
        auto stream = await(client.stream(get(QStringLiteral("/close"))));
        QByteArray all;
        while (auto piece = await(stream->next()))
            all += *piece;
        QCOMPARE(all, QByteArray("xy"));
    }

    void streamFailures()
    {
        FixtureHttpServer server;
        server.route("GET", "/gap", FixtureResponse::stream({ { 0, "first" }, { 2000, "late" } }));
        server.route("GET", "/forever", FixtureResponse::stream({ { 0, "first" }, { 5000, "late" } }));
        server.route("GET", "/refused", FixtureResponse::json("{\"error\":1}", 429));
        HttpClient client = clientFor(server);

        HttpRequest gap = get(QStringLiteral("/gap"));
        gap.receiveTimeoutMs = 200;
        auto timed = await(client.stream(gap));
        // The first piece is read on its own, so the time-out that follows belongs to the gap and
        // not to opening the stream.
        QCOMPARE(await(timed->next()), std::optional<QByteArray>("first"));
        auto error = failureOf(timed->next());
        QVERIFY(error.has_value());
        QCOMPARE(error->kind(), Kind::ReceiveTimeout);

        HttpRequest endless = get(QStringLiteral("/forever"));
        auto cancelled = await(client.stream(endless));
        QCOMPARE(await(cancelled->next()), std::optional<QByteArray>("first"));
        // Cancelling through the token also works after the stream has been opened, while a read
        // is waiting.
        QTimer::singleShot(50, [token = endless.cancel]() mutable { token.cancel(); });
        error = failureOf(cancelled->next());
        QVERIFY(error.has_value());
        QCOMPARE(error->kind(), Kind::Cancelled);

        // A reader closing the answer deletes the stream while a read waits: that read ends as
        // cancelled.
        auto closed = await(client.stream(get(QStringLiteral("/forever"))));
        QCOMPARE(await(closed->next()), std::optional<QByteArray>("first"));
        QTimer::singleShot(50, [&closed] { closed.reset(); });
        // The timer destroys the stream during this call, so the waiting read must not touch it
        // afterwards; its task has to finish with an error instead of hanging.
        error = failureOf(closed->next());
        QVERIFY(error.has_value());
        QCOMPARE(error->kind(), Kind::Cancelled);

        // A refused status already fails in stream(), before there is anything to read. The error
        // still holds the whole body, as it does for send().
        error = failureOf(client.stream(get(QStringLiteral("/refused"))));
        QVERIFY(error.has_value());
        QCOMPARE(error->kind(), Kind::BadResponse);
        QCOMPARE(error->response()->status, 429);
        QCOMPARE(error->response()->body, QByteArray("{\"error\":1}"));
    }

    void errorTextsNeverCarrySecrets()
    {
        FixtureHttpServer server;
        server.route("GET", "/path", FixtureResponse::text("denied", 403));
        server.route("GET", "/stall", FixtureResponse::stall());
        HttpClient client;

        // Puts a user name, a password, a query token and a fragment into one URL, so that each
        // part which has to stay out of error texts is present.
        const QString secretUrl = QStringLiteral("http://alice:pw@127.0.0.1:%1%2?token=SECRET#frag");
        // Four requests that fail in different ways: a refused status, a receive time-out, a
        // refused connection and a token cancelled before sending. Each builds its own message, so
        // each has to be checked.
        std::vector<HttpRequest> requests;
        requests.push_back(get(secretUrl.arg(server.port()).arg(QStringLiteral("/path"))));
        requests.push_back(get(secretUrl.arg(server.port()).arg(QStringLiteral("/stall"))));
        requests.back().receiveTimeoutMs = 150;
        requests.push_back(get(secretUrl.arg(closedPort()).arg(QStringLiteral("/path"))));
        requests.push_back(get(secretUrl.arg(server.port()).arg(QStringLiteral("/stall"))));
        // The secret is also placed in a header, which must not show up in the text either.
        requests.back().headers = { { "Authorization", "Bearer SECRET" } };
        requests.back().cancel.cancel();

        for (const HttpRequest& request : requests) {
            const auto error = failureOf(client.send(request));
            QVERIFY(error.has_value());
            const QString text = error->message() + QString::fromUtf8(error->what());
            for (const char* secret : { "pw", "SECRET", "alice", "frag" })
                QVERIFY2(!text.contains(QLatin1String(secret)), qPrintable(text));
            // The host must remain, or the message would no longer say which server failed.
            QVERIFY2(text.contains(QStringLiteral("127.0.0.1")), qPrintable(text));
        }
        // Scheme, host, port and path are kept; user data, query and fragment are dropped.
        QCOMPARE(veskly::redactedUrl(QUrl(secretUrl.arg(8080).arg(QStringLiteral("/a/b")))),
            QStringLiteral("http://127.0.0.1:8080/a/b"));
    }

    void redirectsDropCredentialsOnlyAcrossOrigins()
    {
        FixtureHttpServer first;
        // The two servers listen on different ports, which makes them different origins even on
        // the same machine.
        FixtureHttpServer second;
        first.route("GET", "/same", FixtureResponse::redirect(302, QStringLiteral("/target")));
        first.route("GET", "/cross", FixtureResponse::redirect(302, second.url(QStringLiteral("/target")).toString()));
        first.route("GET", "/target", FixtureResponse::text("here"));
        second.route("GET", "/target", FixtureResponse::text("there"));
        HttpClientOptions options;
        options.baseUrl = QUrl(first.baseUrl());
        // This header comes from the client's options while the cookie comes from the request, so
        // both sources of credentials are covered.
        options.headers = { { "Authorization", "Bearer token" } };
        HttpClient client(options);

        HttpRequest same = get(QStringLiteral("/same"));
        same.headers = { { "Cookie", "session=1" }, { "X-Trace", "t1" } };
        HttpResponse response = await(client.send(same));
        QCOMPARE(response.body, QByteArray("here"));
        // The response names the address that finally answered, not the one first asked for.
        QCOMPARE(response.url, first.url(QStringLiteral("/target")));
        RecordedRequest arrived = first.lastRequest();
        QCOMPARE(arrived.header("Authorization"), QByteArray("Bearer token"));
        QCOMPARE(arrived.header("Cookie"), QByteArray("session=1"));

        HttpRequest cross = get(QStringLiteral("/cross"));
        // X-Trace is no credential. It has to survive the change of origin, which shows that
        // headers are removed selectively and not all at once.
        cross.headers = { { "Cookie", "session=1" }, { "Proxy-Authorization", "Basic x" }, { "X-Trace", "t2" } };
        response = await(client.send(cross));
        QCOMPARE(response.body, QByteArray("there"));
        arrived = second.lastRequest();
        QVERIFY(!arrived.hasHeader("Authorization"));
        QVERIFY(!arrived.hasHeader("Cookie"));
        QVERIFY(!arrived.hasHeader("Proxy-Authorization"));
        QCOMPARE(arrived.header("X-Trace"), QByteArray("t2"));
    }

    // After 301 or 302 a POST turns into a GET without its body, and 303 does the same to a PUT.
    // 307 and 308 repeat the request unchanged, body included.
    void redirectsRewriteTheMethod_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("expectedMethod");
        QTest::addColumn<bool>("bodyKept");
        QTest::newRow("301 POST") << 301 << QByteArray("POST") << QByteArray("GET") << false;
        QTest::newRow("302 POST") << 302 << QByteArray("POST") << QByteArray("GET") << false;
        QTest::newRow("303 PUT") << 303 << QByteArray("PUT") << QByteArray("GET") << false;
        QTest::newRow("307 POST") << 307 << QByteArray("POST") << QByteArray("POST") << true;
        QTest::newRow("308 PUT") << 308 << QByteArray("PUT") << QByteArray("PUT") << true;
    }

    void redirectsRewriteTheMethod()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, expectedMethod);
        QFETCH(bool, bodyKept);
        FixtureHttpServer server;
        // The star matches any method, so the server answers whatever the client makes of the
        // request and the recorded method can be compared.
        server.route("*", "/from", FixtureResponse::redirect(status, QStringLiteral("/to")));
        server.route("*", "/to", FixtureResponse::text("ok"));
        HttpClient client = clientFor(server);

        HttpRequest request = get(QStringLiteral("/from"));
        request.method = method;
        request.form = QueryItems { { "a", "1" } };
        QCOMPARE(await(client.send(request)).body, QByteArray("ok"));

        const RecordedRequest arrived = server.lastRequest();
        QCOMPARE(arrived.path, QStringLiteral("/to"));
        QCOMPARE(arrived.method, expectedMethod);
        QCOMPARE(arrived.formValue(QStringLiteral("a")), bodyKept ? QStringLiteral("1") : QString());
        // The content type describes the body, so it has to go when the body goes.
        QCOMPARE(arrived.hasHeader("Content-Type"), bodyKept);
    }

    void redirectLoopStopsAtTheLimit()
    {
        FixtureHttpServer server;
        server.route("GET", "/loop", FixtureResponse::redirect(302, QStringLiteral("/loop")));
        HttpClientOptions options;
        options.baseUrl = QUrl(server.baseUrl());
        options.maxRedirects = 3;
        HttpClient client(options);

        const auto error = failureOf(client.send(get(QStringLiteral("/loop"))));
        QVERIFY(error.has_value());
        QCOMPARE(error->kind(), Kind::BadResponse);
        QCOMPARE(error->response()->status, 302);
        // The first request and three followed redirects make four. The fourth 302 is over the
        // limit and comes back as a refused answer instead of being followed.
        QCOMPARE(server.requestCount(), 4);
    }

    void connectionsAreReused()
    {
        FixtureHttpServer server;
        server.route("GET", "/a", FixtureResponse::text("a"));
        HttpClient client = clientFor(server);
        for (int i = 0; i < 3; ++i)
            await(client.send(get(QStringLiteral("/a"))));
        QCOMPARE(server.requestCount(), 3);
        // Each answer is awaited before the next request starts, so the connection is free again
        // each time and one serves all three.
        QCOMPARE(server.connectionCount(), 1);
    }
};

QTEST_GUILESS_MAIN(HttpClientTest)
#include "HttpClientTest.moc"
