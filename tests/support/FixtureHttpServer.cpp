/*
 * Answers HTTP/1.1 on a loopback port from scripted handlers, all within one event loop. Bytes
 * from a socket gather in its connection's buffer; process() cuts whole requests out of it,
 * records them and takes the answer from a route, the deferred fallback, the plain fallback or a
 * 404, in that order. respond() writes that answer, and finishAnswer() then closes the connection
 * or frees it for the next request. Code that runs later holds a connection's id rather than its
 * pointer and looks it up again with find(), because drop() may have destroyed the connection
 * meanwhile. The last class works without Qt networking: it holds a port on which new connection
 * attempts are left waiting.
 */
#include "FixtureHttpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veskly::test {

namespace {

bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The first header of that name wins when it is repeated. An absent header and one with an empty
// value both give an empty result, so use hasHeaderIn() where the difference matters.
QByteArray headerOf(const FixtureHeaders& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

bool hasHeaderIn(const FixtureHeaders& headers, const QByteArray& name)
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return sameName(h.first, name); });
}

QByteArray reasonPhrase(int status)
{
    // Codes not listed here still get a usable status line, with "Status" as the phrase: 418 is
    // sent as "HTTP/1.1 418 Status".
    static const std::map<int, const char*> phrases = {
        { 200, "OK" },
        { 201, "Created" },
        { 202, "Accepted" },
        { 204, "No Content" },
        { 206, "Partial Content" },
        { 301, "Moved Permanently" },
        { 302, "Found" },
        { 303, "See Other" },
        { 304, "Not Modified" },
        { 307, "Temporary Redirect" },
        { 308, "Permanent Redirect" },
        { 400, "Bad Request" },
        { 401, "Unauthorized" },
        { 403, "Forbidden" },
        { 404, "Not Found" },
        { 405, "Method Not Allowed" },
        { 409, "Conflict" },
        { 413, "Payload Too Large" },
        { 429, "Too Many Requests" },
        { 500, "Internal Server Error" },
        { 502, "Bad Gateway" },
        { 503, "Service Unavailable" },
        { 504, "Gateway Timeout" },
    };
    const auto it = phrases.find(status);
    return it == phrases.end() ? QByteArray("Status") : QByteArray(it->second);
}

// HTTP gives 1xx, 204 and 304 answers no body. respond() relies on this to leave out both the
// computed Content-Length and the body, as stray bytes would be read as the start of the next
// answer on a kept connection.
bool statusHasNoBody(int status)
{
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

QString formDecode(QByteArray text)
{
    // The plus signs must be replaced before percent-decoding, so that an encoded plus survives:
    // "a+b%2Bc" becomes "a b+c".
    return QUrl::fromPercentEncoding(text.replace('+', ' '));
}

QList<QPair<QString, QString>> parseForm(const QByteArray& body)
{
    QList<QPair<QString, QString>> fields;
    // Only the first '=' separates name from value, so "k=a=b" gives k with "a=b". Empty pairs are
    // skipped and a name without '=' gets a null value: "a=1&&b" gives two fields, a with "1" and
    // b with none.
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const int eq = pair.indexOf('=');
        if (eq < 0)
            fields.append({ formDecode(pair), QString() });
        else
            fields.append({ formDecode(pair.left(eq)), formDecode(pair.mid(eq + 1)) });
    }
    return fields;
}

QString dispositionParam(const QByteArray& disposition, const char* name)
{
    // The parameter must stand at the start or right after a semicolon; otherwise a search for
    // name would also match inside filename="...". Only quoted values are recognised, and the
    // value ends at the next quote.
    const QRegularExpression pattern(QStringLiteral(R"re((?:^|;)\s*%1="([^"]*)")re").arg(QLatin1String(name)));
    const auto match = pattern.match(QString::fromUtf8(disposition));
    return match.hasMatch() ? match.captured(1) : QString();
}

// Walks from one delimiter to the next and takes what lies between as a part. A part with no
// delimiter after it is left out, and without a boundary in the content type the list is empty.
QList<FixturePart> parseMultipart(const QByteArray& contentType, const QByteArray& body)
{
    QList<FixturePart> parts;
    const int at = contentType.indexOf("boundary=");
    if (at < 0)
        return parts;
    // The 9 is the length of "boundary=". Parameters after a semicolon and surrounding quotes are
    // removed below, since neither appears in the body's delimiters.
    QByteArray boundary = contentType.mid(at + 9);
    if (const int semicolon = boundary.indexOf(';'); semicolon >= 0)
        boundary.truncate(semicolon);
    boundary = boundary.trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);

    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        qsizetype start = pos + delimiter.size();
        // Two dashes right after the delimiter mark the end of the whole body.
        if (body.mid(start, 2) == "--")
            break;
        start += 2; // CRLF after the delimiter
        // The CRLF before a delimiter belongs to the delimiter, not to the part, so searching for
        // both together keeps a file's bytes exact, including any line break of its own at the
        // end.
        const qsizetype next = body.indexOf("\r\n" + delimiter, start);
        if (next < 0)
            break;
        const QByteArray raw = body.mid(start, next - start);
        const qsizetype headerEnd = raw.indexOf("\r\n\r\n");
        FixturePart part;
        const QByteArray head = headerEnd < 0 ? QByteArray() : raw.left(headerEnd);
        // A part without a blank line is taken as body only, with no name or type.
        part.body = headerEnd < 0 ? raw : raw.mid(headerEnd + 4);
        for (const QByteArray& line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (sameName(name, "Content-Disposition")) {
                part.name = dispositionParam(value, "name");
                part.fileName = dispositionParam(value, "filename");
            } else if (sameName(name, "Content-Type")) {
                part.contentType = value;
            }
        }
        parts.append(part);
        // Skips the CRLF found with the delimiter, so that pos points at the dashes again as the
        // top of the loop expects.
        pos = next + 2;
    }
    return parts;
}

// Decodes a chunked body at the start of `data`. Returns the bytes consumed, or -1 when the body
// is not complete yet.
qsizetype decodeChunked(const QByteArray& data, QByteArray& body)
{
    // For "4\r\nWiki\r\n0\r\n\r\n" the first size line ends at 1, the data starts at 3 and pos
    // moves to 9; the zero chunk's line ends at 10, and the closing CRLF at 12 makes the result
    // 14. Each call decodes from the start, so what an earlier incomplete attempt left in body is
    // cleared.
    qsizetype pos = 0;
    body.clear();
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return -1;
        bool ok = false;
        QByteArray sizeText = data.mid(pos, lineEnd - pos);
        // Anything after a semicolon is a chunk extension and is not part of the hexadecimal size.
        if (const int semicolon = sizeText.indexOf(';'); semicolon >= 0)
            sizeText.truncate(semicolon);
        const qsizetype size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok)
            return -1;
        pos = lineEnd + 2;
        if (size == 0) {
            const qsizetype end = data.indexOf("\r\n", pos); // no trailers expected
            return end < 0 ? -1 : end + 2;
        }
        // The 2 is for the CRLF that closes each chunk; the chunk is taken only when that has
        // arrived too.
        if (data.size() < pos + size + 2)
            return -1;
        body += data.mid(pos, size);
        pos += size + 2;
    }
}

} // namespace

// --- RecordedRequest ---

QByteArray RecordedRequest::header(const QByteArray& name) const
{
    return headerOf(headers, name);
}

bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    return hasHeaderIn(headers, name);
}

QString RecordedRequest::formValue(const QString& name) const
{
    for (const auto& [key, value] : form) {
        if (key == name)
            return value;
    }
    return {};
}

QString RecordedRequest::queryValue(const QString& name) const
{
    // Unlike in form fields, a '+' in the query stays a plus, because QUrlQuery does not turn it
    // into a space.
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

// Points into this request's own list, so it is valid only while the request lives and its parts
// are unchanged. Keep the copy that lastRequest() returns in a variable before calling this on it.
const FixturePart* RecordedRequest::part(const QString& name) const
{
    for (const FixturePart& p : parts) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

// --- FixtureResponse ---

FixtureResponse FixtureResponse::text(const QByteArray& body, int status, const QByteArray& contentType)
{
    FixtureResponse response;
    response.status = status;
    response.body = body;
    response.headers.append({ "Content-Type", contentType });
    return response;
}

FixtureResponse FixtureResponse::json(const QByteArray& body, int status)
{
    return text(body, status, "application/json; charset=utf-8");
}

FixtureResponse FixtureResponse::empty(int status)
{
    // No Content-Type is set. For a status that may have a body, respond() still adds
    // "Content-Length: 0", so the client knows that the answer is over.
    FixtureResponse response;
    response.status = status;
    return response;
}

FixtureResponse FixtureResponse::redirect(int status, const QString& location)
{
    FixtureResponse response;
    response.status = status;
    response.headers.append({ "Location", location.toUtf8() });
    return response;
}

FixtureResponse FixtureResponse::stream(QList<Piece> pieces, int status, const QByteArray& contentType)
{
    FixtureResponse response;
    response.status = status;
    response.streamed = true;
    response.pieces = std::move(pieces);
    response.headers.append({ "Content-Type", contentType });
    return response;
}

FixtureResponse FixtureResponse::stall()
{
    // respond() looks at this fault before anything else, so a delay, status or header set on the
    // response has no effect.
    FixtureResponse response;
    response.fault = Fault::Stall;
    return response;
}

FixtureResponse FixtureResponse::closeWithoutAnswer()
{
    // A delay set with withDelay() is still waited out before the connection closes, which allows
    // for a server that goes away after some time.
    FixtureResponse response;
    response.fault = Fault::CloseWithoutAnswer;
    return response;
}

FixtureResponse& FixtureResponse::withHeader(const QByteArray& name, const QByteArray& value)
{
    // Appends without replacing, so the same name given twice is sent twice. A Content-Length
    // given here stops respond() from computing its own.
    headers.append({ name, value });
    return *this;
}

FixtureResponse& FixtureResponse::withDelay(int msBeforeHeaders)
{
    delayBeforeHeadersMs = msBeforeHeaders;
    return *this;
}

FixtureResponse& FixtureResponse::closingAtEnd()
{
    // Has an effect only on streamed responses; respond() ignores it for a plain body.
    closeAtEnd = true;
    return *this;
}

// --- FixtureHttpServer ---

struct FixtureHttpServer::Connection {
    int id = 0;
    QTcpSocket* socket = nullptr;
    QByteArray buffer;
    bool busy = false; // answering a request; later ones wait in the buffer
};

FixtureHttpServer::FixtureHttpServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    // Port 0 lets the system pick a free port, so servers can run side by side. A failed listen
    // only logs a warning; isListening() tells the caller.
    connect(m_server, &QTcpServer::newConnection, this, &FixtureHttpServer::accept);
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qWarning("FixtureHttpServer: cannot listen: %s", qPrintable(m_server->errorString()));
}

FixtureHttpServer::~FixtureHttpServer()
{
    // The signals are cut before abort(), which would otherwise emit disconnected and make drop()
    // erase from the map while this loop walks it.
    for (auto& [id, connection] : m_connections) {
        connection->socket->disconnect(this);
        connection->socket->abort();
        connection->socket->deleteLater();
    }
}

bool FixtureHttpServer::isListening() const
{
    return m_server->isListening();
}

quint16 FixtureHttpServer::port() const
{
    return m_server->serverPort();
}

QString FixtureHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QUrl FixtureHttpServer::url(const QString& path) const
{
    return QUrl(baseUrl() + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path));
}

void FixtureHttpServer::route(const QByteArray& method, const QString& path, FixtureHandler handler)
{
    // The new route goes to the end even when it replaces an old one, and answer() searches from
    // the end, so it also takes precedence over overlapping routes. Only the same method and path
    // text is replaced: "*" and "GET" on one path stay as two routes.
    m_routes.removeIf([&](const Route& r) { return r.method == method && r.path == path; });
    m_routes.append(Route { method, path, std::move(handler) });
}

void FixtureHttpServer::route(const QByteArray& method, const QString& path, FixtureResponse response)
{
    route(method, path, [response](const RecordedRequest&) { return response; });
}

void FixtureHttpServer::setFallback(FixtureHandler handler)
{
    m_fallback = std::move(handler);
}

void FixtureHttpServer::setDeferredFallback(DeferredFixtureHandler handler)
{
    // While this is set, process() hands it every unrouted request, so the handler from
    // setFallback() is not reached.
    m_deferredFallback = std::move(handler);
}

RecordedRequest FixtureHttpServer::lastRequest() const
{
    return m_requests.isEmpty() ? RecordedRequest() : m_requests.last();
}

QList<RecordedRequest> FixtureHttpServer::requestsTo(const QString& path) const
{
    QList<RecordedRequest> result;
    for (const RecordedRequest& request : m_requests) {
        if (request.path == path)
            result.append(request);
    }
    return result;
}

bool FixtureHttpServer::waitForRequests(int count, int timeoutMs) const
{
    // The server runs in the caller's event loop, so waiting has to process events for requests to
    // come in at all. The count includes requests recorded before the call; clearRequests() starts
    // it from zero.
    QDeadlineTimer deadline(timeoutMs);
    while (requestCount() < count && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return requestCount() >= count;
}

void FixtureHttpServer::closeAllConnections()
{
    // The ids are copied first because drop() erases from the map being walked.
    std::vector<int> ids;
    for (const auto& entry : m_connections)
        ids.push_back(entry.first);
    for (int id : ids)
        drop(id);
}

void FixtureHttpServer::accept()
{
    // One newConnection signal can stand for several waiting connections, so the queue is emptied
    // each time.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto connection = std::make_unique<Connection>();
        connection->id = ++m_connectionSerial;
        connection->socket = socket;
        const int id = connection->id;
        m_connections.emplace(id, std::move(connection));
        connect(socket, &QTcpSocket::readyRead, this, [this, id] {
            if (Connection* c = find(id)) {
                c->buffer += c->socket->readAll();
                process(c);
            }
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { drop(id); });
        // Bytes that arrived before readyRead was connected may bring no further signal, so they
        // are picked up here.
        if (socket->bytesAvailable() > 0) {
            Connection* c = find(id);
            c->buffer += socket->readAll();
            process(c);
        }
    }
}

FixtureHttpServer::Connection* FixtureHttpServer::find(int id) const
{
    const auto it = m_connections.find(id);
    return it == m_connections.end() ? nullptr : it->second.get();
}

void FixtureHttpServer::drop(int id)
{
    // A second call for the same id does nothing, so each connection is counted as closed once.
    // The entry is erased and the signals are cut before abort(), which keeps disconnected from
    // leading back here. The socket is deleted later because this can run inside one of its own
    // signals.
    const auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    QTcpSocket* socket = it->second->socket;
    m_connections.erase(it);
    ++m_closedConnections;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

// Runs when bytes arrive and again after an answer is finished. An incomplete request is left in
// the buffer untouched and parsed from its start on the next call.
void FixtureHttpServer::process(Connection* c)
{
    while (!c->busy) {
        const qsizetype headerEnd = c->buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = c->buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        // A request line needs exactly method, target and version. After the 400 the connection
        // stays busy, so whatever else arrives before it closes is not parsed.
        if (requestLine.size() != 3) {
            c->socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            c->socket->disconnectFromHost();
            c->busy = true;
            return;
        }

        RecordedRequest request;
        request.connection = c->id;
        request.method = requestLine[0];
        const QByteArray target = requestLine[1];
        request.target = target;
        // The target is split before decoding, so an encoded question mark stays in the path:
        // "/a%3Fb?x=1" gives the path "/a?b" and the query "x=1".
        const qsizetype question = target.indexOf('?');
        request.path = QUrl::fromPercentEncoding(question < 0 ? target : target.left(question));
        if (question >= 0)
            request.query = QUrlQuery(QString::fromLatin1(target.mid(question + 1)));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray& line = lines[i];
            const int colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
        }

        // The body is taken once it is whole: copying what has come at every arrival would make a
        // large upload cost the square of its size, and the client would wait on this loop.
        qsizetype consumed = 0;
        if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
            // The consumed count covers the encoded bytes, size lines included, and not the length
            // of the decoded body, because it is used to cut the buffer.
            consumed = decodeChunked(c->buffer.mid(headerEnd + 4), request.body);
            if (consumed < 0)
                return;
        } else {
            // A missing Content-Length reads as 0, so a request such as a plain GET is complete
            // right after its headers.
            const qsizetype length = request.header("Content-Length").toLongLong();
            if (c->buffer.size() - (headerEnd + 4) < length)
                return;
            request.body = c->buffer.mid(headerEnd + 4, length);
            consumed = length;
        }
        // Removes just this request; bytes of a following one stay for the next round.
        c->buffer.remove(0, headerEnd + 4 + consumed);

        const QByteArray contentType = request.header("Content-Type");
        if (contentType.toLower().startsWith("application/x-www-form-urlencoded"))
            request.form = parseForm(request.body);
        else if (contentType.toLower().startsWith("multipart/form-data"))
            request.parts = parseMultipart(contentType, request.body);

        // Recorded before a handler is chosen, so a handler that looks at requests() finds its own
        // request as the last one.
        m_requests.append(request);
        emit requestReceived(request);
        // Set before the handler runs: if the handler spins the event loop, newly arrived bytes
        // are only buffered, and no second request is answered ahead of this one.
        c->busy = true;
        if (m_deferredFallback && !hasRoute(request)) {
            // The answer may come after the server or the connection has gone. It is then
            // discarded: the QPointer covers the server and the id covers the connection.
            const QPointer<FixtureHttpServer> self(this);
            m_deferredFallback(request, [self, id = c->id, request](FixtureResponse response) {
                if (Connection* connection = self ? self->find(id) : nullptr)
                    self->respond(connection, request, std::move(response));
            });
            return;
        }
        // A plain answer on a kept connection clears busy before respond() returns, so the loop
        // goes straight on to the next buffered request. A delayed or stalled answer, or one with
        // pieces still to send, leaves busy set and ends the loop.
        respond(c, request, answer(request));
        // respond() may have dropped the connection.
        if (!find(request.connection))
            return;
    }
}

bool FixtureHttpServer::hasRoute(const RecordedRequest& request) const
{
    return std::any_of(m_routes.begin(), m_routes.end(), [&](const Route& route) { return matches(route, request); });
}

bool FixtureHttpServer::matches(const Route& route, const RecordedRequest& request)
{
    const bool methodMatches = route.method == "*" || sameName(route.method, request.method);
    const bool pathMatches = route.path.endsWith(QLatin1Char('*')) ? request.path.startsWith(route.path.chopped(1))
                                                                   : request.path == route.path;
    return methodMatches && pathMatches;
}

FixtureResponse FixtureHttpServer::answer(const RecordedRequest& request)
{
    // The newest matching route wins, so a test can add a special case over a broader route set
    // earlier.
    for (auto it = m_routes.crbegin(); it != m_routes.crend(); ++it) {
        if (matches(*it, request))
            return it->handler(request);
    }
    if (m_fallback)
        return m_fallback(request);
    return FixtureResponse::text("not found", 404);
}

void FixtureHttpServer::respond(Connection* c, const RecordedRequest& request, FixtureResponse response)
{
    if (response.fault == FixtureResponse::Fault::Stall)
        return; // stays busy: nothing more is answered on this connection
    if (response.delayBeforeHeadersMs > 0) {
        // The delay is set to zero before the response is copied into the timer, so the second
        // call passes this block instead of waiting again.
        const int delay = std::exchange(response.delayBeforeHeadersMs, 0);
        QTimer::singleShot(delay, this, [this, id = c->id, request, response] {
            if (Connection* connection = find(id))
                respond(connection, request, response);
        });
        return;
    }
    if (response.fault == FixtureResponse::Fault::CloseWithoutAnswer) {
        // The connection stays busy, and its entry is removed by drop() once the socket reports
        // that it has disconnected.
        c->socket->disconnectFromHost();
        return;
    }

    // The client has to learn where the body ends: by chunks, by a length, or by the connection
    // closing. A stream that is to end by closing therefore gets neither of the other two and
    // forces the close, while other streams stay chunked even if the client asked to close.
    const bool clientCloses = request.header("Connection").toLower() == "close";
    const bool closeAfter = clientCloses || (response.streamed && response.closeAtEnd);
    const bool chunked = response.streamed && !response.closeAtEnd;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    if (chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (!response.streamed && !statusHasNoBody(response.status)
        && !hasHeaderIn(response.headers, "Content-Length"))
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += closeAfter ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    head += "\r\n";
    c->socket->write(head);

    if (response.streamed) {
        sendPieces(c->id, response.pieces, chunked, closeAfter);
        return;
    }
    // A HEAD request still gets the Content-Length of the body it would have received, but not the
    // body.
    if (request.method != "HEAD" && !statusHasNoBody(response.status))
        c->socket->write(response.body);
    finishAnswer(c, closeAfter);
}

// Sends one piece per timer and then calls itself with the rest. Delays add up, as each starts
// after the piece before it: chunked pieces "ab" after 0 ms and "c" after 50 ms go out as
// "2\r\nab\r\n", then 50 ms later "1\r\nc\r\n" followed by the closing "0\r\n\r\n".
void FixtureHttpServer::sendPieces(int id, QList<FixtureResponse::Piece> pieces, bool chunked, bool closeAfter)
{
    Connection* c = find(id);
    if (!c)
        return;
    if (pieces.isEmpty()) {
        if (chunked)
            c->socket->write("0\r\n\r\n");
        finishAnswer(c, closeAfter);
        return;
    }
    const FixtureResponse::Piece piece = pieces.takeFirst();
    QTimer::singleShot(piece.delayMs, this, [this, id, piece, pieces, chunked, closeAfter] {
        Connection* connection = find(id);
        if (!connection)
            return;
        // An empty chunk would end the body, so empty pieces send nothing.
        if (!piece.data.isEmpty()) {
            // Chunk sizes are hexadecimal: 26 bytes are announced as "1a".
            if (chunked)
                connection->socket->write(QByteArray::number(piece.data.size(), 16) + "\r\n" + piece.data + "\r\n");
            else
                connection->socket->write(piece.data);
            connection->socket->flush();
        }
        sendPieces(id, pieces, chunked, closeAfter);
    });
}

void FixtureHttpServer::finishAnswer(Connection* c, bool close)
{
    if (close) {
        // disconnectFromHost() sends what is still queued before it closes, where abort() would
        // lose the end of the answer. Busy stays set, so no further request is taken.
        c->socket->disconnectFromHost();
        return;
    }
    c->busy = false;
    // The next request may already be waiting in the buffer.
    const int id = c->id;
    // A request that came in during a streamed or deferred answer has already had its readyRead,
    // so nothing else would start it. Going through the event loop also keeps process() from being
    // nested in the call that is finishing.
    QTimer::singleShot(0, this, [this, id] {
        if (Connection* connection = find(id))
            process(connection);
    });
}

// --- UnreachablePort ---

UnreachablePort::UnreachablePort()
{
    // The address has port 0, so the system picks one; getsockname() writes it back into address,
    // which the connects below then use. If any step fails, the port stays 0 and no fillers are
    // opened.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(m_listener, 0) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        qWarning("UnreachablePort: cannot listen");
        return;
    }
    m_port = ntohs(address.sin_port);
    // Never accepted: once these fill the listen queue, the kernel drops further connection
    // attempts and the clients keep waiting.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because connect() would otherwise hang right here once the queue is full.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        // Kept whatever connect() returned, as an attempt still in progress is expected here. The
        // descriptors must stay open for the object's lifetime to hold their places in the queue.
        m_fillers.append(fd);
    }
}

UnreachablePort::~UnreachablePort()
{
    for (int fd : m_fillers)
        ::close(fd);
    // The listener is -1 when the socket could not be created.
    if (m_listener >= 0)
        ::close(m_listener);
}

QUrl UnreachablePort::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)
        + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path));
}

} // namespace veskly::test
