/*
 * These tests drive AiService against a local HTTP server with canned answers. Most start from a
 * stream made by chat(), which run() reads to its end and reduces to the pieces received, the
 * error and whether the end marker came. Two tests use AiSubscription instead, because they must
 * act in the middle of an answer. The rest check requests, timeouts and the pure text functions
 * for prompts, suggestions and markdown. Each test function or data row gets a new server, so
 * request and connection counts start from zero.
 */
#include <QtTest>

#include <nlohmann/json.hpp>

#include "support/FixtureHttpServer.h"
#include "support/TestSupport.h"
#include "reader/features/ai/AiService.h"

using namespace veskly;
using veskly::test::FixtureHttpServer;
using veskly::test::FixtureResponse;

namespace {

using Pieces = QList<FixtureResponse::Piece>;

// One event as the service would send it: a data line with {"choices":[{"delta":{"content":...}}]}
// and an empty line. dump() leaves non-ASCII characters as raw UTF-8, which the row that splits a
// character depends on.
QByteArray sse(const QString& content)
{
    nlohmann::ordered_json json;
    json["choices"] = nlohmann::ordered_json::array();
    json["choices"].push_back({ { "delta", { { "content", content.toStdString() } } } });
    return "data: " + QByteArray::fromStdString(json.dump()) + "\n\n";
}

// What is left of a stream once read. An empty error means that none was thrown; finished is
// separate, since a stream can end without an error and still lack its end marker.
struct Outcome {
    QStringList deltas;
    std::optional<QString> error;
    bool finished = false;
};

// The stream is taken by value, so the coroutine keeps its own handle across every suspension.
QCoro::Task<Outcome> collect(AiStream stream)
{
    Outcome out;
    for (;;) {
        std::optional<QString> delta;
        try {
            auto reading = stream.next();
            delta = co_await std::move(reading);
        } catch (const AiError& e) {
            out.error = e.message();
        }
        // Two ways out: an empty optional is the normal end, and an AiError ends the reading too.
        // The pieces received before an error stay in the result. Other exceptions aren't caught
        // here and reach the test.
        if (out.error || !delta)
            break;
        out.deltas << *delta;
    }
    // Asked only after the loop, when the stream has ended and the answer is final.
    out.finished = stream.finished();
    co_return out;
}

Outcome run(AiStream stream)
{
    return veskly::test::await(collect(std::move(stream)));
}

} // namespace

// Lets the list of timed pieces serve as a data column.
Q_DECLARE_METATYPE(Pieces)

class AiServiceTest : public QObject {
    Q_OBJECT

private:
    FixtureHttpServer* server = nullptr;
    // Ends in /v1 without a slash. The service appends /chat/completions, which gives the path the
    // routes below are set on.
    QString base() const { return server->baseUrl() + QStringLiteral("/v1"); }
    AiStream chat(const QString& key = QStringLiteral("sk-test"))
    {
        const QList<AiChatMessage> messages { { QStringLiteral("user"), QStringLiteral("问") } };
        return AiService::instance().streamChat(key, base(), messages, QStringLiteral("m"));
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row.
    void init()
    {
        server = new FixtureHttpServer(this);
        QVERIFY(server->isListening());
    }
    void cleanup()
    {
        // Deleted explicitly although it has a parent, because the parent lives until all tests
        // are over and old servers would pile up.
        delete server;
        server = nullptr;
    }

    void normalizesEndpoint_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("endpoint");
        // Blanks around the address and a final slash are dropped, then the chat path is added,
        // but only when it isn't already there. The last two rows guard against adding it twice.
        QTest::newRow("trailing slash") << " https://x.test/v1/ "
                                        << "https://x.test/v1/chat/completions";
        QTest::newRow("plain") << "https://x.test"
                               << "https://x.test/chat/completions";
        QTest::newRow("already full") << "https://x.test/v1/chat/completions"
                                      << "https://x.test/v1/chat/completions";
        QTest::newRow("full with slash") << "https://x.test/chat/completions/"
                                         << "https://x.test/chat/completions";
    }
    void normalizesEndpoint()
    {
        QFETCH(QString, base);
        QFETCH(QString, endpoint);
        QCOMPARE(AiService::_normalizeEndpoint(base), endpoint);
    }

    void sendsRequestAndIsLazy()
    {
        server->route("POST", "/v1/chat/completions",
            FixtureResponse::stream(
                { { 0, sse(QStringLiteral("好")) + "data: [DONE]\n\n" } }, 200, "text/event-stream"));
        // The arguments carry blanks and a trailing slash on purpose, to show below which values
        // are trimmed. The stream is only created here and not yet read.
        AiStream stream
            = AiService::instance().streamExplainText(QStringLiteral("  sk-1  "), base() + QStringLiteral("/"),
                QStringLiteral(" 红楼梦 "), QStringLiteral("第一回"), QStringLiteral(" 前文 "), std::nullopt,
                QStringLiteral("explore"), QStringLiteral("  "), QStringLiteral(" 满纸荒唐言 "));
        // Nothing goes out before someone listens: a later exchange is the only request the server sees.
        QCOMPARE(run(chat()).deltas, QStringList { QStringLiteral("好") });
        // Two streams exist by now but only the second has been read. A count of 2 would mean that
        // creating a stream already sends.
        QCOMPARE(server->requestCount(), 1);

        const Outcome out = run(stream);
        QCOMPARE(server->requestCount(), 2);
        QCOMPARE(out.deltas, QStringList { QStringLiteral("好") });
        QVERIFY(out.finished);
        const auto request = server->lastRequest();
        QCOMPARE(request.path, QStringLiteral("/v1/chat/completions"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer sk-1"));
        QCOMPARE(request.header("accept"), QByteArray("text/event-stream"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json; charset=utf-8"));

        // The ordered variant keeps the keys as they were sent. A plain JSON object would sort
        // them, and the order check below would prove nothing.
        const auto body = nlohmann::ordered_json::parse(request.body.toStdString());
        std::vector<std::string> keys;
        for (const auto& item : body.items())
            keys.push_back(item.key());
        QCOMPARE(keys, (std::vector<std::string> { "model", "messages", "stream", "temperature" }));
        // A model of blanks only counts as not given and is replaced by the default.
        QCOMPARE(body["model"].get<std::string>(), std::string("deepseek-flash"));
        QCOMPARE(body["stream"].get<bool>(), true);
        QCOMPARE(body["temperature"].get<double>(), 0.3);
        QCOMPARE(body["messages"].size(), size_t(2));
        QCOMPARE(QString::fromStdString(body["messages"][0]["content"].get<std::string>()), AiService::explorePrompt());
        // The title and the text before the passage are trimmed, but the passage keeps its blanks
        // in both places. The missing text after it leaves nothing between the closing bracket and
        // the dots.
        QCOMPARE(QString::fromStdString(body["messages"][1]["content"].get<std::string>()),
            QStringLiteral("书籍：《红楼梦》\n章节：第一回\n正文前后语境：...前文【 满纸荒唐言 】...\n"
                           "选中文本：\n 满纸荒唐言 \n"));
    }

    void promptsFollowTheMode()
    {
        QVERIFY(AiService::systemPromptFor(QStringLiteral("explain")) == AiService::explainPrompt());
        // An unknown mode falls back to the explain prompt instead of failing.
        QVERIFY(AiService::systemPromptFor(QStringLiteral("anything")) == AiService::explainPrompt());
        QVERIFY(AiService::explainPrompt().startsWith(QStringLiteral("你是一个精通文学")));
        QCOMPARE(AiService::explainPrompt().count(QLatin1Char('\n')), 6);
        QVERIFY(!AiService::explorePrompt().endsWith(QLatin1Char('\n')));
        // Without context the line is left out, and the passage stays untrimmed.
        QCOMPARE(AiService::buildUserContent(
                     QStringLiteral(" "), QString(), QStringLiteral("  "), std::nullopt, QStringLiteral("字 ")),
            QStringLiteral("选中文本：\n字 \n"));
    }

    void readsEventStream_data()
    {
        QTest::addColumn<Pieces>("pieces");
        QTest::addColumn<QStringList>("deltas");
        QTest::addColumn<bool>("finished");

        const QByteArray first = sse(QStringLiteral("你好"));
        const QByteArray done = "data: [DONE]\n\n";
        // The first 12 bytes are `data: {"choi`, so the reader must hold the incomplete line until
        // the rest arrives 30 ms later.
        QTest::newRow("split mid-line") << Pieces { { 0, first.left(12) }, { 30, first.mid(12) + done } }
                                        << QStringList { QStringLiteral("你好") } << true;
        // "你" is three bytes; cut after its first byte.
        const qsizetype inChar = first.indexOf("\xe4\xbd\xa0") + 1;
        // The first piece ends in an incomplete UTF-8 sequence. Decoding each piece alone would
        // fail or garble the character, so its bytes have to be carried over.
        QTest::newRow("split mid-character")
            << Pieces { { 0, first.left(inChar) }, { 30, first.mid(inChar) }, { 10, done } }
            << QStringList { QStringLiteral("你好") } << true;
        // Nothing after the end marker is read: neither the further event nor the invalid bytes,
        // which before the marker would be an error.
        QTest::newRow("done then trailing bytes")
            << Pieces { { 0, first + "data: [DONE]\n" + sse(QStringLiteral("多余")) + "\xff\xfe garbage" } }
            << QStringList { QStringLiteral("你好") } << true;
        // Comments, event lines, broken JSON, a role without content, empty content and an empty
        // choices list are passed over, without even an empty piece. The marker is also accepted
        // without a blank after the colon.
        QTest::newRow("skipped lines") << Pieces { { 0,
            ": keep-alive\n\nevent: x\ndata: not json\ndata: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n"
            "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\ndata: {\"choices\":[]}\n"
                + sse(QStringLiteral("甲")) + "data:[DONE]\n" } }
                                       << QStringList { QStringLiteral("甲") } << true;
        QTest::newRow("crlf lines") << Pieces { { 0,
            sse(QStringLiteral("乙")).replace("\n", "\r\n") + "data: [DONE]\r\n" } }
                                    << QStringList { QStringLiteral("乙") } << true;
        // trimmed() removes the closing line feeds. The last line must still be delivered when the
        // body ends, but without a marker the answer isn't finished.
        QTest::newRow("no final line feed") << Pieces { { 0, first + sse(QStringLiteral("尾")).trimmed() } }
                                            << QStringList { QStringLiteral("你好"), QStringLiteral("尾") } << false;
        QTest::newRow("ends without done")
            << Pieces { { 0, first } } << QStringList { QStringLiteral("你好") } << false;
        // The marker counts even as an unterminated last line.
        QTest::newRow("done without line feed")
            << Pieces { { 0, first + "data: [DONE]" } } << QStringList { QStringLiteral("你好") } << true;
    }
    void readsEventStream()
    {
        QFETCH(Pieces, pieces);
        QFETCH(QStringList, deltas);
        QFETCH(bool, finished);
        server->route("POST", "/v1/chat/completions", FixtureResponse::stream(pieces, 200, "text/event-stream"));
        const Outcome out = run(chat());
        // Ending without a marker isn't an error either; only the finished flag tells the two
        // endings apart.
        QCOMPARE(out.error, std::nullopt);
        QCOMPARE(out.deltas, deltas);
        QCOMPARE(out.finished, finished);
    }

    void reportsErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // The message is the most specific text available. An empty body leaves just the status
        // code.
        QTest::newRow("401 empty") << 401 << QByteArray() << "AI 请求失败 (HTTP 401)";
        QTest::newRow("error object") << 422 << QByteArray(R"({"error":{"message":"Model Not Exist","type":"x"}})")
                                      << "AI 请求失败 (Model Not Exist)";
        QTest::newRow("error text") << 429 << QByteArray(R"({"error":"slow down"})") << "AI 请求失败 (slow down)";
        // An error object without a message is shown as its own JSON text.
        QTest::newRow("error object without message")
            << 500 << QByteArray(R"({"error":{"code":7}})") << R"(AI 请求失败 ({"code":7}))";
        // A null error counts as none, so the status is named and the JSON body isn't shown.
        QTest::newRow("json without error") << 502 << QByteArray(R"({"error":null})") << "AI 请求失败 (HTTP 502)";
        // A body that isn't JSON is shown as it stands.
        QTest::newRow("plain body") << 503 << QByteArray("服务繁忙") << "AI 请求失败 (服务繁忙)";
    }
    void reportsErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        server->route("POST", "/v1/chat/completions", FixtureResponse::text(body, status));
        const Outcome out = run(chat());
        // If no error came, the empty string makes the comparison fail and print the expected
        // message.
        QCOMPARE(out.error.value_or(QString()), message);
        QVERIFY(out.deltas.isEmpty());
        QVERIFY(!out.finished);
    }

    void blankKeyFailsWithoutConnecting()
    {
        const Outcome out = run(chat(QStringLiteral("   ")));
        QCOMPARE(out.error, std::optional<QString>(QStringLiteral("未配置 API Key")));
        // Counting connections is stricter than counting requests: not even a socket may be
        // opened.
        QCOMPARE(server->connectionCount(), 0);
    }

    void malformedUtf8Fails()
    {
        // The byte 0xFF can't occur in UTF-8. The good event before it must still be delivered,
        // and the error comes only after it.
        server->route("POST", "/v1/chat/completions",
            FixtureResponse::stream(
                { { 0, sse(QStringLiteral("好")) }, { 0, "data: {\"x\":\"\xff\"}\n" } }, 200, "text/event-stream"));
        const Outcome out = run(chat());
        QCOMPARE(out.deltas, QStringList { QStringLiteral("好") });
        QVERIFY(out.error.has_value());
        QVERIFY(!out.finished);
    }

    void brokenConnectionFailsAndIsNotFinished()
    {
        // The second piece is due after five seconds, so the body is surely still open when the
        // connection is cut.
        server->route("POST", "/v1/chat/completions",
            FixtureResponse::stream(
                { { 0, sse(QStringLiteral("半")) }, { 5000, sse(QStringLiteral("后")) } }, 200, "text/event-stream"));
        QStringList deltas;
        // Both start empty, so they record not only what happened but also the order: the error
        // handler stores true only while done has no value yet.
        std::optional<bool> errorBeforeDone;
        std::optional<bool> done;
        AiSubscription::Handlers handlers;
        handlers.onData = [&](const QString& d) {
            deltas << d;
            // Cutting the connection from inside the first callback ties the break to a known
            // point: one piece has arrived and no more can.
            server->closeAllConnections();
        };
        handlers.onError = [&](const QString&) { errorBeforeDone = !done.has_value(); };
        handlers.onDone = [&](bool finished) { done = finished; };
        const auto subscription = AiSubscription::listen(chat(), handlers);
        // The handlers refer to locals of this function, so the test has to wait for the end
        // before it leaves.
        QVERIFY(veskly::test::waitUntil([&] { return done.has_value(); }));
        QCOMPARE(deltas, QStringList { QStringLiteral("半") });
        // The answer never counts as finished: it had no end marker. Whether the break also comes as
        // an error is up to the HTTP/1.1 reader: when it meets the peer's close only after the socket
        // is down, it takes the close for the end of the body, even inside a chunked one.
        QCOMPARE(*done, false);
        if (errorBeforeDone)
            QVERIFY(*errorBeforeDone); // the error comes first, then the end
    }

    void stalledConnectTimesOut()
    {
        veskly::test::UnreachablePort port;
        // A service of its own, because the shortened timeout would stay in the shared instance
        // and affect other tests.
        AiService service;
        service.streamConnectTimeoutMs = 300;
        const QList<AiChatMessage> messages { { QStringLiteral("user"), QStringLiteral("问") } };
        const Outcome out = run(
            service.streamChat(QStringLiteral("k"), port.url(QStringLiteral("/v1")).toString(), messages, QString()));
        QVERIFY(out.error.has_value());
        // Only the fixed beginning is checked; the detail after the colon is left open.
        QVERIFY2(
            out.error->startsWith(QStringLiteral("网络连接失败，请检查 Base URL 是否正确：")), qPrintable(*out.error));
    }

    void invalidBaseUrlFails()
    {
        const QList<AiChatMessage> messages { { QStringLiteral("user"), QStringLiteral("问") } };
        const Outcome out = run(
            AiService::instance().streamChat(QStringLiteral("k"), QStringLiteral("not a url"), messages, QString()));
        QVERIFY(out.error.has_value());
        QVERIFY(out.error->contains(QStringLiteral("Invalid URL")));
        // The address is rejected before any request is made.
        QCOMPARE(server->requestCount(), 0);
    }

    void cancellingStopsASlowStream()
    {
        // Twenty pieces 100 ms apart take about two seconds. Cancelling at the second leaves 18
        // unsent, so a cancel that did nothing would show as further callbacks.
        Pieces pieces;
        for (int i = 0; i < 20; ++i)
            pieces.append({ 100, sse(QString::number(i)) });
        server->route("POST", "/v1/chat/completions", FixtureResponse::stream(pieces, 200, "text/event-stream"));
        QStringList deltas;
        int callbacksAfterCancel = 0;
        bool cancelled = false;
        // Declared before the handlers because onData calls cancel() through it. It is assigned
        // only when listen() returns, which relies on no piece being delivered inside that call.
        std::shared_ptr<AiSubscription> subscription;
        AiSubscription::Handlers handlers;
        handlers.onData = [&](const QString& d) {
            if (cancelled)
                ++callbacksAfterCancel;
            deltas << d;
            if (deltas.size() == 2) {
                cancelled = true;
                subscription->cancel();
            }
        };
        // An error or an end counts as a violation whenever it comes: a cancelled subscription
        // must stay silent, and the answer is too long to end before the cancel.
        handlers.onError = [&](const QString&) { ++callbacksAfterCancel; };
        handlers.onDone = [&](bool) { ++callbacksAfterCancel; };
        // Taken before listening, so that a higher count later means this stream's connection has
        // closed.
        const int closedBefore = server->closedConnectionCount();
        subscription = AiSubscription::listen(chat(), handlers);
        QVERIFY(veskly::test::waitUntil([&] { return cancelled; }));
        // The cancel hangs up: once the server has seen the connection end, no piece can come.
        QVERIFY(veskly::test::waitUntil([&] { return server->closedConnectionCount() > closedBefore; }));
        QCOMPARE(deltas.size(), 2);
        QCOMPARE(callbacksAfterCancel, 0);
        QVERIFY(!subscription->isActive());
    }

    void parsesSuggestions_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("suggestions");
        // The block is cut out of the text and split at the bars. Leading numbers go in both
        // styles, "1. " and "2、".
        QTest::newRow("numbered") << "释义正文\n<<<SUGGESTIONS>>>1. 作者是谁|2、为何如此<<<END>>>"
                                  << "释义正文" << QStringList { "作者是谁", "为何如此" };
        // Without a closing marker everything from the opening one on is dropped and nothing is
        // suggested. Markdown marks are removed from the remaining text as well.
        QTest::newRow("unclosed") << "正文 **重点**\n<<<SUGGESTIONS>>>问题一|问"
                                  << "正文 重点" << QStringList {};
        // The piece of 26 characters is too long and is skipped without using up a place. Of the
        // four left, only the first three are kept.
        QTest::newRow("too long and too many")
            << QString("答<<<SUGGESTIONS>>>" + QString(26, QChar(u'长')) + "|甲|乙|丙|丁<<<END>>>") << "答"
            << QStringList { "甲", "乙", "丙" };
        // Line feeds separate pieces just as bars do, and blank pieces vanish. The line feeds on
        // either side of the block both stay, hence the empty line between A and B.
        QTest::newRow("multi-line block, empty pieces") << "A\n<<<SUGGESTIONS>>>\n- **一**| |\n二\n<<<END>>>\nB"
                                                        << "A\n\nB" << QStringList { "一", "二" };
        QTest::newRow("only a block") << "<<<SUGGESTIONS>>>甲<<<END>>>"
                                      << "" << QStringList { "甲" };
        // Text without a block is still trimmed.
        QTest::newRow("none") << "  纯文本  "
                              << "纯文本" << QStringList {};
    }
    void parsesSuggestions()
    {
        QFETCH(QString, answer);
        QFETCH(QString, text);
        QFETCH(QStringList, suggestions);
        const auto [parsed, list] = AiService::parseSuggestions(answer);
        QCOMPARE(parsed, text);
        QCOMPARE(list, suggestions);
    }

    void stripsMarkdown_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("bold") << "一个**词**而已"
                              << "一个词而已";
        // A star followed by a blank doesn't open emphasis, so sums and the like stay intact.
        QTest::newRow("star with inner blank stays") << "a * b * c"
                                                     << "a * b * c";
        QTest::newRow("italic") << "*斜*与_下_与__粗__"
                                << "斜与下与粗";
        QTest::newRow("code and strike") << "`x`和~~删~~"
                                         << "x和删";
        // Hashes count only at the start of a line, and a tab after them is removed just like a
        // blank.
        QTest::newRow("headings per line") << "# 标题\n正文 # 不动\n###\t小节"
                                           << "标题\n正文 # 不动\n小节";
        // Markers must open and close on the same line; otherwise they stay as they are.
        QTest::newRow("no spanning lines") << "**a\nb**"
                                           << "**a\nb**";
        // At most six hashes are taken from a line, so one of the seven remains.
        QTest::newRow("seven hashes") << "####### x"
                                      << "# x";
    }
    void stripsMarkdown()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(AiService::stripMarkdownMarkers(in), out);
    }

    void testsConnection()
    {
        int status = 200;
        // The handler reads status by reference at each request, so changing the variable later
        // changes the answer without a new route.
        server->route("POST", "/v1/chat/completions",
            [&](const veskly::test::RecordedRequest&) { return FixtureResponse::json("{}", status); });
        AiService& service = AiService::instance();
        QVERIFY(veskly::test::await(service.testConnection(QStringLiteral(" k "), base() + "/", QString())));
        const auto request = server->lastRequest();
        QCOMPARE(request.header("authorization"), QByteArray("Bearer k"));
        // The test asks for one plain answer, so it must not announce an event stream as
        // streamChat() does.
        QVERIFY(!request.hasHeader("accept") || request.header("accept") != "text/event-stream");
        const auto body = nlohmann::ordered_json::parse(request.body.toStdString());
        // Comparing the dumped text checks the values, the key order and the absence of further
        // keys at once. The empty model is replaced by the default here too.
        QCOMPARE(body.dump(),
            std::string(
                R"({"model":"deepseek-flash","messages":[{"role":"user","content":"Hi"}],"max_tokens":5,"stream":false})"));

        // A refusal by the server is reported as false, not thrown.
        status = 401;
        QVERIFY(!veskly::test::await(service.testConnection(QStringLiteral("k"), base(), QStringLiteral("m"))));
        const int before = server->requestCount();
        // A blank key gives false as well, and the unchanged count shows that no request was sent.
        QVERIFY(!veskly::test::await(service.testConnection(QStringLiteral("  "), base(), QStringLiteral("m"))));
        QCOMPARE(server->requestCount(), before);

        veskly::test::UnreachablePort port;
        // Again a separate instance, so the short timeout stays out of the shared one.
        AiService quick;
        quick.testConnectTimeoutMs = 300;
        QVERIFY(!veskly::test::await(quick.testConnection(QStringLiteral("k"), port.url().toString(), QString())));
        // An unusable address is the exception: it throws AiError, whereas a refused key, a blank
        // key and a timeout all return false. Callers have to handle both.
        QVERIFY_THROWS_EXCEPTION(AiError,
            veskly::test::await(service.testConnection(QStringLiteral("k"), QStringLiteral("::bad"), QString())));
    }
};

QTEST_MAIN(AiServiceTest)
#include "AiServiceTest.moc"
