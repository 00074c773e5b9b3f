/*
 * Stands between a client and an upstream HTTP server and spoils chosen answers. The server member
 * passes a request to handle(), which asks takeRule() for a fault: with none the request is
 * forwarded, otherwise apply() makes up an answer or alters the upstream's. Injected rules are
 * tried before the seeded random ones, and both depend on the order in which requests arrive.
 * Upstream answers come back through callbacks, and a fault that alters one is recorded at that
 * point, not when its rule is taken.
 */
#include "FaultProxy.h"

#include <QNetworkReply>

#include <algorithm>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

namespace veskly::test {

namespace {

// forwardAsIs() drops these headers in both directions. Without the client's Accept-Encoding, Qt
// negotiates compression itself and unpacks the body, so the upstream's Content-Encoding and
// Content-Length would no longer describe the bytes passed on.
bool isHopByHop(const QByteArray& name)
{
    for (const char* hop : { "Host", "Connection", "Keep-Alive", "Content-Length", "Transfer-Encoding",
             "Accept-Encoding", "Content-Encoding", "Proxy-Connection", "TE", "Upgrade" }) {
        if (name.compare(hop, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Names the faults that takeRule() does not draw at random twice running for the same request,
// which gives an immediate retry a chance. A status of 503 or 504 counts, a 500 does not.
bool isPassing(const FaultProxy::Rule& rule)
{
    switch (rule.fault) {
    case FaultProxy::Fault::Status:
        return rule.status == 503 || rule.status == 504;
    case FaultProxy::Fault::ResetBeforeAnswer:
    case FaultProxy::Fault::CutBody:
    case FaultProxy::Fault::Hang:
        return true;
    default:
        return false;
    }
}

// An empty field matches anything, and the filled ones must all hold. The header field has the
// form "Depth: 1": it is split at the first colon, and the trimmed value must be equal, not merely
// contained.
bool ruleMatches(const FaultProxy::Rule& rule, const RecordedRequest& request)
{
    if (!rule.method.isEmpty() && rule.method.compare(request.method, Qt::CaseInsensitive) != 0)
        return false;
    if (!rule.pathContains.isEmpty() && !request.path.contains(rule.pathContains))
        return false;
    if (!rule.header.isEmpty()) {
        const int colon = rule.header.indexOf(':');
        if (request.header(rule.header.left(colon).trimmed()) != rule.header.mid(colon + 1).trimmed())
            return false;
    }
    return true;
}

// The multistatus without the response of the named file (or of the first ".json" file); nothing
// when there is none.
std::optional<QByteArray> withoutOneFile(const QByteArray& body, const QString& name)
{
    // The lazy match and the prefix repeated by \1 end a match at its own closing tag; a greedy
    // one would run on to the last response. The dot must match line breaks because a response can
    // span several lines.
    static const QRegularExpression response(QStringLiteral(R"(<([A-Za-z0-9_]+:)?response[\s>].*?</\1response>)"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression href(QStringLiteral(R"(<([A-Za-z0-9_]+:)?href>\s*([^<]*?)\s*</\1href>)"));
    const QString text = QString::fromUtf8(body);
    auto matches = response.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch m = matches.next();
        // Hrefs arrive percent-encoded, so "/books/a%20b.json" is decoded before it is compared
        // with the name "a b.json".
        const QString link = QUrl::fromPercentEncoding(href.match(m.captured(0)).captured(2).toUtf8());
        // The added slash makes the name a whole path segment: "a.json" does not match
        // "/books/data.json".
        if (name.isEmpty() ? link.endsWith(QLatin1String(".json")) : link.endsWith(QLatin1Char('/') + name))
            return (text.left(m.capturedStart()) + text.mid(m.capturedEnd())).toUtf8();
    }
    return std::nullopt;
}

// The answer as a server without entity tags sends it.
void stripEntityTags(FixtureResponse& answer)
{
    answer.headers.removeIf([](const auto& h) { return h.first.compare("ETag", Qt::CaseInsensitive) == 0; });
    static const QRegularExpression davTag(
        QStringLiteral(R"(<(?:[A-Za-z0-9_]+:)?getetag(?:\s[^>]*)?>[^<]*</(?:[A-Za-z0-9_]+:)?getetag>)"));
    static const QRegularExpression davEmptyTag(QStringLiteral(R"(<(?:[A-Za-z0-9_]+:)?getetag(?:\s[^>]*)?/>)"));
    static const QRegularExpression s3Tag(QStringLiteral(R"(<ETag>[^<]*</ETag>)"));
    // A body with neither spelling keeps its exact bytes. The round trip through QString below
    // would damage one that is not UTF-8.
    if (!answer.body.contains("etag") && !answer.body.contains("ETag"))
        return;
    QString text = QString::fromUtf8(answer.body);
    text.remove(davTag);
    text.remove(davEmptyTag);
    text.remove(s3Tag);
    answer.body = text.toUtf8();
}

// A well-formed multistatus of about `bytes`, in pieces of one shared mebibyte.
QList<FixtureResponse::Piece> hugeMultistatus(qint64 bytes)
{
    QByteArray entry = "<D:response><D:href>/pad/f.json</D:href><D:propstat><D:prop><D:getetag>\"x\"</D:getetag>"
                       "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
    QByteArray chunk;
    chunk.reserve(1 << 20);
    // Only whole entries go in, since the chunk is repeated and a cut entry would break the XML at
    // the seam. An entry has 158 bytes, so 6636 of them fit and the chunk ends at 1,048,488 bytes.
    while (chunk.size() + entry.size() <= (1 << 20))
        chunk += entry;
    QList<FixtureResponse::Piece> pieces;
    pieces.append({ 0, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n" });
    // The copies share the chunk's data, so a large listing costs little memory. The last chunk is
    // not trimmed: 3 MiB takes four, because three fall 264 bytes short.
    for (qint64 sent = 0; sent < bytes; sent += chunk.size())
        pieces.append({ 0, chunk });
    pieces.append({ 0, "</D:multistatus>\n" });
    return pieces;
}

} // namespace

FaultProxy::FaultProxy(const QString& upstream, QObject* parent)
    : QObject(parent)
    , m_upstream(upstream)
{
    // A redirect has to reach the client as the upstream sent it, not be followed here.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_server.setDeferredFallback(
        [this](const RecordedRequest& request, FixtureResponder respond) { handle(request, std::move(respond)); });
}

FaultProxy::~FaultProxy() = default;

QString FaultProxy::faultName(Fault fault)
{
    switch (fault) {
    case Fault::Status:
        return QStringLiteral("status");
    case Fault::ResetBeforeAnswer:
        return QStringLiteral("reset before answer");
    case Fault::CutBody:
        return QStringLiteral("cut body");
    case Fault::Hang:
        return QStringLiteral("hang");
    case Fault::HtmlPage:
        return QStringLiteral("HTML page");
    case Fault::EmptyMultistatus:
        return QStringLiteral("empty multistatus");
    case Fault::DropListingEntry:
        return QStringLiteral("listing without one file");
    case Fault::Drip:
        return QStringLiteral("drip");
    case Fault::HugeListing:
        return QStringLiteral("huge listing");
    }
    return {};
}

// Rules are tried in the order of injection, so a broad rule placed first hides a narrower one
// until its times run out.
void FaultProxy::inject(Rule rule)
{
    m_rules.append(std::move(rule));
}

void FaultProxy::clearFaults()
{
    m_rules.clear();
    m_randomFaults.clear();
    m_randomProbability = 0;
}

// The same seed repeats the same draws as long as the requests come in the same order. The
// probability applies to a request that no injected rule took, from 0 (off) to 1.
void FaultProxy::setRandomFaults(quint32 seed, double probability, QList<Rule> faults)
{
    m_random.seed(seed);
    m_randomProbability = probability;
    m_randomFaults = std::move(faults);
}

int FaultProxy::countOf(const QByteArray& method) const
{
    return int(std::count_if(requests().begin(), requests().end(),
        [&](const RecordedRequest& r) { return r.method.compare(method, Qt::CaseInsensitive) == 0; }));
}

std::optional<FaultProxy::Rule> FaultProxy::takeRule(const RecordedRequest& request)
{
    for (qsizetype i = 0; i < m_rules.size(); ++i) {
        if (!ruleMatches(m_rules[i], request))
            continue;
        // The copy comes before the removal, which destroys the element. A rule with times = 2
        // goes to 1, then to 0, and is removed at its second match.
        Rule rule = m_rules[i];
        if (--m_rules[i].times <= 0)
            m_rules.removeAt(i);
        return rule;
    }

    const QByteArray key = request.method + ' ' + request.target;
    std::optional<Rule> drawn;
    if (m_randomProbability > 0 && m_random.generateDouble() < m_randomProbability) {
        QList<Rule> candidates;
        for (const Rule& rule : m_randomFaults) {
            if (ruleMatches(rule, request))
                candidates.append(rule);
        }
        if (!candidates.isEmpty()) {
            // The pick is even among the matching rules, so a fault listed twice is twice as
            // likely.
            drawn = candidates[m_random.bounded(int(candidates.size()))];
            if (isPassing(*drawn) && key == m_lastPassingFaultTarget)
                drawn.reset();
        }
    }
    // Cleared when no passing fault was drawn, so sparing a request lasts for one turn: GET /a is
    // reset, its direct retry is spared such a fault, and a third try can be hit again.
    m_lastPassingFaultTarget = drawn && isPassing(*drawn) ? key : QByteArray();
    return drawn;
}

void FaultProxy::handle(const RecordedRequest& request, FixtureResponder respond)
{
    // Taking the rule has already used up one of its times, even if a listing fault then finds no
    // entry to drop.
    if (const std::optional<Rule> rule = takeRule(request)) {
        apply(*rule, request, std::move(respond));
        return;
    }
    forward(request, [respond](std::optional<FixtureResponse> answer) {
        respond(answer ? *answer : FixtureResponse::text("upstream unreachable", 502));
    });
}

void FaultProxy::forwardChanged(
    const RecordedRequest& request, FixtureResponder respond, std::function<FixtureResponse(FixtureResponse)> change)
{
    forward(request, [respond, change](std::optional<FixtureResponse> answer) {
        respond(answer ? change(std::move(*answer)) : FixtureResponse::text("upstream unreachable", 502));
    });
}

// Tags are stripped before any change from apply() runs, so plain and altered answers are both
// covered. Answers made up in apply() do not pass this way.
void FaultProxy::forward(const RecordedRequest& request, std::function<void(std::optional<FixtureResponse>)> done)
{
    if (!m_stripsEntityTags) {
        forwardAsIs(request, std::move(done));
        return;
    }
    forwardAsIs(request, [done](std::optional<FixtureResponse> answer) {
        if (answer)
            stripEntityTags(*answer);
        done(std::move(answer));
    });
}

// The faults that respond directly keep the request from the upstream, so a PUT has no effect
// there. Those using forwardChanged() send it on first: the PUT is carried out although the client
// gets a spoiled answer. If the upstream cannot be reached, the client gets a 502 and nothing is
// recorded.
void FaultProxy::apply(const Rule& rule, const RecordedRequest& request, FixtureResponder respond)
{
    // The request's position is taken now, because more requests may have raised the count by the
    // time the upstream answers.
    const Injected injected { requestCount() - 1, request.method, request.path, rule.fault, rule.status };
    switch (rule.fault) {
    case Fault::Status:
        m_injected.append(injected);
        respond(FixtureResponse::text("<html><body>error</body></html>", rule.status, "text/html"));
        return;
    case Fault::ResetBeforeAnswer:
        m_injected.append(injected);
        respond(FixtureResponse::closeWithoutAnswer());
        return;
    case Fault::Hang:
        m_injected.append(injected);
        respond(FixtureResponse::stall());
        return;
    case Fault::HtmlPage:
        m_injected.append(injected);
        respond(FixtureResponse::text(
            "<!DOCTYPE html><html><head><title>Maintenance</title></head><body><p>Back soon<br></body></html>", 200,
            "text/html; charset=utf-8"));
        return;
    case Fault::EmptyMultistatus:
        m_injected.append(injected);
        respond(FixtureResponse::text(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\"></D:multistatus>", 207,
            "application/xml; charset=utf-8"));
        return;
    case Fault::CutBody:
        forwardChanged(request, std::move(respond), [this, injected](FixtureResponse answer) {
            m_injected.append(injected);
            FixtureResponse cut;
            cut.status = answer.status;
            cut.headers = answer.headers;
            // A 100-byte body is announced as 116 bytes, then 50 are sent and the connection
            // closes. The extra 16 make even an empty body fall short. The upstream's own length
            // was dropped in forwardAsIs(), so the two cannot clash.
            cut.headers.append({ "Content-Length", QByteArray::number(answer.body.size() + 16) });
            cut.streamed = true;
            cut.closeAtEnd = true;
            cut.pieces = { { 0, answer.body.left(answer.body.size() / 2) } };
            return cut;
        });
        return;
    case Fault::DropListingEntry:
        forwardChanged(request, std::move(respond), [this, injected, name = rule.entry](FixtureResponse answer) {
            // Other statuses, and listings without the file, pass unchanged and unrecorded.
            if (answer.status == 207) {
                if (std::optional<QByteArray> shorter = withoutOneFile(answer.body, name)) {
                    m_injected.append(injected);
                    answer.body = *shorter;
                }
            }
            return answer;
        });
        return;
    case Fault::Drip:
        forwardChanged(request, std::move(respond), [this, injected, dripMs = rule.dripMs](FixtureResponse answer) {
            m_injected.append(injected);
            FixtureResponse drip;
            drip.status = answer.status;
            drip.headers = answer.headers;
            drip.streamed = true;
            for (const char byte : answer.body)
                drip.pieces.append({ dripMs, QByteArray(1, byte) });
            return drip;
        });
        return;
    case Fault::HugeListing: {
        m_injected.append(injected);
        FixtureResponse huge = FixtureResponse::stream(hugeMultistatus(rule.hugeBytes), 207, "application/xml");
        respond(huge);
        return;
    }
    }
}

void FaultProxy::forwardAsIs(const RecordedRequest& request, std::function<void(std::optional<FixtureResponse>)> done)
{
    // The target is joined on still encoded, so percent escapes go out as the client wrote them.
    QNetworkRequest outgoing(QUrl::fromEncoded(m_upstream.toLatin1() + request.target));
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Manual handling keeps the manager from storing or adding cookies; a Cookie header from the
    // client still passes with the others.
    outgoing.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    outgoing.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    outgoing.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    for (const auto& [name, value] : request.headers) {
        if (!isHopByHop(name) || (m_keepsHost && name.compare("Host", Qt::CaseInsensitive) == 0))
            outgoing.setRawHeader(name, value);
    }
    QNetworkReply* reply = m_network.sendCustomRequest(outgoing, request.method, request.body);
    // With this as context, the callback does not run once the proxy is destroyed.
    connect(reply, &QNetworkReply::finished, this, [reply, done] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Without a status no HTTP answer came, as with a refused connection. A 404 is an answer
        // and is passed on.
        if (status == 0) {
            done(std::nullopt);
            return;
        }
        FixtureResponse answer;
        answer.status = status;
        answer.body = reply->readAll();
        for (const auto& [name, value] : reply->rawHeaderPairs()) {
            if (!isHopByHop(name))
                answer.headers.append({ name, value });
        }
        done(answer);
    });
}

} // namespace veskly::test
