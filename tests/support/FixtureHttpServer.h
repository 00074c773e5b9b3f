#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <map>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace veskly::test {

using FixtureHeaders = QList<QPair<QByteArray, QByteArray>>;

// One part of a multipart/form-data body.
struct FixturePart {
    QString name;
    QString fileName;
    QByteArray contentType;
    QByteArray body;
};

// A request as the server received it.
struct RecordedRequest {
    QByteArray method;
    QByteArray target; // the request target as sent (still encoded, with the query)
    QString path; // decoded, without the query
    QUrlQuery query;
    FixtureHeaders headers;
    QByteArray body; // after any chunked transfer coding
    QList<QPair<QString, QString>> form; // urlencoded form fields, in order
    QList<FixturePart> parts; // multipart/form-data parts, in order
    int connection = 0; // which connection brought it (1, 2, …)

    QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
    bool hasHeader(const QByteArray& name) const;
    QString formValue(const QString& name) const;
    QString queryValue(const QString& name) const;
    const FixturePart* part(const QString& name) const;
};

// What the server does with a request: answer, stream, or misbehave.
struct FixtureResponse {
    struct Piece {
        int delayMs = 0; // waited before this piece is sent
        QByteArray data;
    };
    enum class Fault {
        None,
        Stall, // read the request, never answer, keep the connection open
        CloseWithoutAnswer,
    };

    int status = 200;
    FixtureHeaders headers;
    QByteArray body;
    bool streamed = false;
    QList<Piece> pieces;
    bool closeAtEnd = false; // streamed: end the body by closing the connection instead of chunking
    int delayBeforeHeadersMs = 0;
    Fault fault = Fault::None;

    static FixtureResponse text(
        const QByteArray& body, int status = 200, const QByteArray& contentType = "text/plain; charset=utf-8");
    static FixtureResponse json(const QByteArray& body, int status = 200);
    static FixtureResponse empty(int status = 204);
    static FixtureResponse redirect(int status, const QString& location);
    // A body sent piece by piece, each after its delay (chunked unless closeAtEnd is set).
    static FixtureResponse stream(
        QList<Piece> pieces, int status = 200, const QByteArray& contentType = "application/octet-stream");
    static FixtureResponse stall();
    static FixtureResponse closeWithoutAnswer();

    FixtureResponse& withHeader(const QByteArray& name, const QByteArray& value);
    FixtureResponse& withDelay(int msBeforeHeaders);
    FixtureResponse& closingAtEnd();
};

using FixtureHandler = std::function<FixtureResponse(const RecordedRequest&)>;
// Answers later: the handler keeps the responder and calls it once when the answer is ready.
using FixtureResponder = std::function<void(FixtureResponse)>;
using DeferredFixtureHandler = std::function<void(const RecordedRequest&, FixtureResponder)>;

// A scripted HTTP/1.1 server on 127.0.0.1 (a free port) for tests: routes by method and path,
// records every request, keeps connections alive and serves several at once. Unrouted requests
// get 404.
class FixtureHttpServer : public QObject {
    Q_OBJECT
public:
    explicit FixtureHttpServer(QObject* parent = nullptr);
    ~FixtureHttpServer() override;

    bool isListening() const;
    quint16 port() const;
    // The full URL of a path on this server, e.g. url("/api/login").
    QUrl url(const QString& path = QStringLiteral("/")) const;
    QString baseUrl() const; // "http://127.0.0.1:<port>"

    // method "*" matches any method; a path ending in "*" matches every path with that prefix.
    // A later route for the same method and path replaces the earlier one.
    void route(const QByteArray& method, const QString& path, FixtureHandler handler);
    void route(const QByteArray& method, const QString& path, FixtureResponse response);
    void setFallback(FixtureHandler handler);
    // Unrouted requests go to this handler, which answers when it is ready (a proxy, for example).
    void setDeferredFallback(DeferredFixtureHandler handler);

    const QList<RecordedRequest>& requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    RecordedRequest lastRequest() const;
    QList<RecordedRequest> requestsTo(const QString& path) const;
    void clearRequests() { m_requests.clear(); }
    // Spins the event loop until `count` requests have come in; false on time-out.
    bool waitForRequests(int count, int timeoutMs = 5000) const;

    int connectionCount() const { return m_connectionSerial; } // connections accepted so far
    int closedConnectionCount() const { return m_closedConnections; } // connections ended so far, by either side
    // Drops every open connection at once (the client sees a reset mid-answer).
    void closeAllConnections();

Q_SIGNALS:
    void requestReceived(const veskly::test::RecordedRequest& request);

private:
    struct Route {
        QByteArray method;
        QString path;
        FixtureHandler handler;
    };
    struct Connection;

    void accept();
    Connection* find(int id) const;
    void process(Connection* connection);
    FixtureResponse answer(const RecordedRequest& request);
    bool hasRoute(const RecordedRequest& request) const;
    static bool matches(const Route& route, const RecordedRequest& request);
    void respond(Connection* connection, const RecordedRequest& request, FixtureResponse response);
    void sendPieces(int connectionId, QList<FixtureResponse::Piece> pieces, bool chunked, bool closeAfter);
    void finishAnswer(Connection* connection, bool close);
    void drop(int connectionId);

    QTcpServer* m_server;
    QList<Route> m_routes;
    FixtureHandler m_fallback;
    DeferredFixtureHandler m_deferredFallback;
    QList<RecordedRequest> m_requests;
    std::map<int, std::unique_ptr<Connection>> m_connections;
    int m_connectionSerial = 0;
    int m_closedConnections = 0;
};

// A loopback port whose connection attempts never complete (its listen queue is kept full), for
// testing connect time-outs.
class UnreachablePort {
public:
    UnreachablePort();
    ~UnreachablePort();
    UnreachablePort(const UnreachablePort&) = delete;
    UnreachablePort& operator=(const UnreachablePort&) = delete;

    quint16 port() const { return m_port; }
    QUrl url(const QString& path = QStringLiteral("/")) const;

private:
    int m_listener = -1;
    QList<int> m_fillers;
    quint16 m_port = 0;
};

} // namespace veskly::test

Q_DECLARE_METATYPE(veskly::test::FixtureResponse)
