/*
 * Tests the fixture HTTP server over plain sockets, comparing the bytes it sends with what HTTP
 * asks for. Each test registers routes, writes raw requests, and lets the event loop run until the
 * expected text has arrived. What the server recorded is then compared with what was sent,
 * covering request order, slow or silent answers, and connections closed early.
 */
#include "support/FixtureHttpServer.h"
#include "support/TestSupport.h"

#include <QTcpSocket>
#include <QTest>

using veskly::test::FixtureHttpServer;
using veskly::test::FixtureResponse;
using veskly::test::RecordedRequest;
using veskly::test::waitUntil;

namespace {

// A raw client, so the server is checked without the HTTP client under test elsewhere.
struct RawClient {
    QTcpSocket socket;
    QByteArray received;

    explicit RawClient(quint16 port)
    {
        // Connected before the socket starts to connect, so no bytes are missed. The lambda keeps
        // this pointer, so a client must stay where it was built.
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool receivedContains(const QByteArray& text, int timeoutMs = 3000)
    {
        return waitUntil([&] { return received.contains(text); }, timeoutMs);
    }
};

} // namespace

class FixtureHttpServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keepAliveAnswersEachRequestInTurn()
    {
        FixtureHttpServer server;
        QVERIFY(server.isListening());
        server.route("POST", "/echo", [](const RecordedRequest& r) {
            return FixtureResponse::text(r.formValue(QStringLiteral("word")).toUtf8());
        });
        server.route(
            "GET", "/items/*", [](const RecordedRequest& r) { return FixtureResponse::text(r.path.toUtf8()); });

        RawClient client(server.port());
        // A chunked form body, then a second request on the same connection right behind it.
        client.socket.write("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n"
                            "5\r\nword=\r\nb\r\n%E4%B9%A6+1\r\n0\r\n\r\n"
                            "GET /items/42?x=1 HTTP/1.1\r\nHost: x\r\n\r\n"
                            "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
        // The search is case-sensitive, so it matches the body of the last answer and not its "404
        // Not Found" status line. Answers come in request order, so the first two have arrived by
        // then.
        QVERIFY(client.receivedContains("not found"));

        const QByteArray all = client.received;
        const qsizetype first = all.indexOf("书 1");
        // The answer is the route's path, which leaves out the query "?x=1".
        const qsizetype second = all.indexOf("/items/42");
        const qsizetype third = all.indexOf("HTTP/1.1 404 Not Found");
        // A missing text has index -1, which breaks the chain just as a wrong order would.
        QVERIFY(first > 0 && second > first && third > second);
        QCOMPARE(server.requestCount(), 3);
        QCOMPARE(server.connectionCount(), 1);
        QCOMPARE(server.requests()[1].queryValue(QStringLiteral("x")), QStringLiteral("1"));
        // The chunks of 5 and 0xb = 11 bytes are joined into 16, with the percent encoding left as
        // sent; only formValue() decodes it.
        QCOMPARE(server.requests()[0].body, QByteArray("word=%E4%B9%A6+1"));
    }

    void aStalledConnectionDoesNotHoldUpOthers()
    {
        FixtureHttpServer server;
        server.route("GET", "/stall", FixtureResponse::stall());
        server.route("GET", "/late", FixtureResponse::text("late").withDelay(300));
        server.route("GET", "/now", FixtureResponse::text("now"));

        RawClient stalled(server.port());
        RawClient late(server.port());
        RawClient quick(server.port());
        stalled.socket.write("GET /stall HTTP/1.1\r\n\r\n");
        late.socket.write("GET /late HTTP/1.1\r\n\r\n");
        quick.socket.write("GET /now HTTP/1.1\r\n\r\n");

        // The limit of 250 ms is below the 300 ms delay of /late, so the quick answer can't have
        // waited behind it.
        QVERIFY(quick.receivedContains("now", 250));
        QVERIFY(late.received.isEmpty());
        QVERIFY(late.receivedContains("late"));
        QVERIFY(stalled.received.isEmpty());
        // The silent connection's request did arrive; it was just not answered.
        QCOMPARE(server.requestsTo(QStringLiteral("/stall")).size(), 1);
    }

    void streamedAndFaultyAnswers()
    {
        FixtureHttpServer server;
        // The empty middle piece adds only time. Written as a chunk it would have length 0, which
        // ends a chunked body before "cd".
        server.route("GET", "/chunks", FixtureResponse::stream({ { 0, "ab" }, { 50, "" }, { 50, "cd" } }));
        server.route("GET", "/close", FixtureResponse::closeWithoutAnswer());

        RawClient chunks(server.port());
        chunks.socket.write("GET /chunks HTTP/1.1\r\n\r\n");
        QVERIFY(chunks.receivedContains("0\r\n\r\n"));
        QVERIFY(chunks.received.contains("Transfer-Encoding: chunked\r\n"));
        // The match begins with the blank line after the headers, so it covers the entire body and
        // would show a stray chunk.
        QVERIFY(chunks.received.endsWith("\r\n\r\n2\r\nab\r\n2\r\ncd\r\n0\r\n\r\n"));

        RawClient closed(server.port());
        closed.socket.write("GET /close HTTP/1.1\r\n\r\n");
        // The socket has left the unconnected state by the time connectToHost() returns, so this
        // waits for a real close.
        QVERIFY(waitUntil([&] { return closed.socket.state() == QAbstractSocket::UnconnectedState; }));
        QVERIFY(closed.received.isEmpty());

        // A later route for the same method and path replaces the earlier one.
        server.route("GET", "/close", FixtureResponse::text("open again"));
        RawClient reopened(server.port());
        reopened.socket.write("GET /close HTTP/1.1\r\n\r\n");
        QVERIFY(reopened.receivedContains("open again"));
    }
};

QTEST_GUILESS_MAIN(FixtureHttpServerTest)
#include "FixtureHttpServerTest.moc"
