/*
 * Sends HTTP requests through one process-wide network manager and returns either a whole answer
 * or a stream of body pieces. send() and stream() both go through start(), which builds the
 * request, follows redirects itself and hangs a ReplyWatch on each reply. The watch turns
 * time-outs, size caps and cancels into an abort with a recorded reason, and wakes the one waiting
 * coroutine, which then looks at the watch's flags again. An HTTP status of any kind counts as an
 * answer at that level; the client's acceptStatus decides afterwards whether it becomes a
 * BadResponse error.
 */
#include "HttpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QLocale>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <coroutine>

namespace veskly {

namespace detail {

// Watches one reply: the connect, send and receive time-outs, a cancel, and how the reply ended.
// A child of the reply, so it goes with it.
class ReplyWatch : public QObject {
    Q_OBJECT
public:
    ReplyWatch(QNetworkReply* reply, QByteArray method, QUrl url, int connectMs, int sendMs, int receiveMs,
        int deadlineMs, int deadlineLeftMs, qint64 maxBytes)
        : QObject(reply)
        , m_reply(reply)
        , m_method(std::move(method))
        , m_url(std::move(url))
        , m_connectMs(connectMs)
        , m_sendMs(sendMs)
        , m_receiveMs(receiveMs)
        , m_deadlineMs(deadlineMs)
        , m_maxBytes(maxBytes)
    {
        for (QTimer* timer : { &m_connectTimer, &m_sendTimer, &m_receiveTimer, &m_deadlineTimer })
            timer->setSingleShot(true);
        // A coarse timer may fire 5 % early; a deadline promises the whole time.
        m_deadlineTimer.setTimerType(Qt::PreciseTimer);
        connect(&m_deadlineTimer, &QTimer::timeout, this, [this] { fail(HttpError::Kind::Deadline); });
        // The time left can be zero or negative after slow redirects; 1 ms then lets the deadline
        // fail through the normal path.
        if (deadlineMs > 0)
            m_deadlineTimer.start(std::max(1, deadlineLeftMs));

        // This timer keeps running after an upload begins, so the flag decides whether its firing
        // still means anything.
        connect(&m_connectTimer, &QTimer::timeout, this, [this] {
            if (!m_connected)
                fail(HttpError::Kind::ConnectTimeout);
        });
        connect(&m_sendTimer, &QTimer::timeout, this, [this] { fail(HttpError::Kind::SendTimeout); });
        connect(&m_receiveTimer, &QTimer::timeout, this, [this] { fail(HttpError::Kind::ReceiveTimeout); });

        // Each piece sent restarts the time-out, so it limits a stall and not the length of the
        // whole upload. Progress reported after the request is out must not start it again.
        connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
            if (sent > 0 && !m_requestSent) {
                m_connected = true;
                restart(m_sendTimer, m_sendMs);
            }
        });
        // From here the wait for the first header counts against the receive time-out.
        connect(reply, &QNetworkReply::requestSent, this, [this] {
            m_connected = m_requestSent = true;
            m_sendTimer.stop();
            restart(m_receiveTimer, m_receiveMs);
        });
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            m_connected = m_requestSent = true;
            headersReceived = true;
            m_connectTimer.stop();
            m_sendTimer.stop();
            restart(m_receiveTimer, m_receiveMs);
            // A declared length over the cap ends the reply before its body is read. Without a
            // usable Content-Length, the two counts below have to catch it.
            bool declared = false;
            const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&declared);
            if (m_maxBytes > 0 && declared && length > m_maxBytes)
                fail(HttpError::Kind::TooLarge);
            notify();
        });
        // Counted on the wire and as buffered (decoded) for the reader: neither may pass the cap.
        connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
            if (m_maxBytes > 0 && received > m_maxBytes)
                fail(HttpError::Kind::TooLarge);
        });
        connect(reply, &QNetworkReply::readyRead, this, [this] {
            restart(m_receiveTimer, m_receiveMs);
            if (m_maxBytes > 0 && m_reply->bytesAvailable() > m_maxBytes)
                fail(HttpError::Kind::TooLarge);
            notify();
        });
        // Also reached through abort(), so a waiter wakes for failures and cancels as well as for
        // a normal end.
        connect(reply, &QNetworkReply::finished, this, [this] {
            finished = true;
            m_connectTimer.stop();
            m_sendTimer.stop();
            m_receiveTimer.stop();
            m_deadlineTimer.stop();
            notify();
        });

        restart(m_connectTimer, m_connectMs);
    }

    void fail(HttpError::Kind kind)
    {
        // The first reason wins, and a reply that has ended can no longer fail. The reason is
        // stored before abort(), because abort() makes the reply emit finished and the waiter will
        // ask error() why.
        if (finished || failure)
            return;
        failure = kind;
        m_reply->abort();
    }

    // How the reply failed, or nothing when it ended with an HTTP answer.
    std::optional<HttpError> error() const
    {
        // Asked before Qt's own code, which after our abort() would just say that the operation
        // was cancelled.
        if (failure)
            return HttpError(*failure, describe(*failure), std::nullopt, limitOf(*failure));
        const auto code = m_reply->error();
        // Codes 1–199 are connection and proxy failures and 301–399 protocol ones; the others
        // stand for an HTTP status, which is an answer.
        if (code == QNetworkReply::NoError || (code > 200 && code < 300) || code > 400)
            return std::nullopt;
        // Qt reports some statuses (400 among them) as protocol errors; a status line is an answer.
        if (code == QNetworkReply::ProtocolInvalidOperationError
            && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return std::nullopt;
        // Reached when the reply was aborted by someone other than fail().
        if (code == QNetworkReply::OperationCanceledError)
            return HttpError(HttpError::Kind::Cancelled, describe(HttpError::Kind::Cancelled));
        // What is left below 300 are connection and proxy failures: HostNotFoundError (3) gives
        // Connection, while ProtocolUnknownError (301) gives Unknown.
        const auto kind = code < 300 ? HttpError::Kind::Connection : HttpError::Kind::Unknown;
        const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
        return HttpError(
            kind, QStringLiteral("%1 (%2): %3").arg(describe(kind), QLatin1String(name ? name : "?"), target()));
    }

    qint64 limitOf(HttpError::Kind kind) const
    {
        // The limit that was passed, in milliseconds for a deadline and in bytes for a size; 0 for
        // kinds that report none.
        return kind == HttpError::Kind::Deadline ? m_deadlineMs : kind == HttpError::Kind::TooLarge ? m_maxBytes : 0;
    }

    QString target() const { return QString::fromLatin1(m_method) + QLatin1Char(' ') + redactedUrl(m_url); }

    QString describe(HttpError::Kind kind) const
    {
        switch (kind) {
        case HttpError::Kind::ConnectTimeout:
            return QStringLiteral("no connection within %1 ms: %2").arg(m_connectMs).arg(target());
        case HttpError::Kind::SendTimeout:
            return QStringLiteral("request not sent within %1 ms: %2").arg(m_sendMs).arg(target());
        case HttpError::Kind::ReceiveTimeout:
            return QStringLiteral("nothing received for %1 ms: %2").arg(m_receiveMs).arg(target());
        case HttpError::Kind::Deadline:
            return QStringLiteral("not finished within %1 ms: %2").arg(m_deadlineMs).arg(target());
        case HttpError::Kind::TooLarge:
            return QStringLiteral("answer larger than %1 bytes: %2").arg(m_maxBytes).arg(target());
        case HttpError::Kind::Cancelled:
            return QStringLiteral("cancelled: %1").arg(target());
        case HttpError::Kind::Connection:
            return QStringLiteral("connection failed");
        default:
            return QStringLiteral("request failed");
        }
    }

    // Awaits the next change (headers, a piece of the body, the end). One waiter at a time.
    auto nextChange()
    {
        struct Awaiter {
            ReplyWatch* watch;
            // Does not look at the flags, so a caller must test them before it awaits: a change
            // that came earlier is not repeated, and a finished reply would leave it waiting for
            // good.
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) noexcept { watch->m_waiter = handle; }
            void await_resume() const noexcept { }
        };
        return Awaiter { this };
    }

    bool headersReceived = false;
    bool finished = false;
    std::optional<HttpError::Kind> failure;

private:
    // The waiter resumes on a fresh turn of the loop, never inside the reply's own signal, and only
    // once however many changes come in the meantime. (Awaiting the reply's signals through qCoro
    // would queue one resumption per emission, and a second one reaches a finished awaiter.)
    void notify()
    {
        if (auto waiter = std::exchange(m_waiter, {}))
            QTimer::singleShot(0, this, [waiter] { waiter.resume(); });
    }

    static void restart(QTimer& timer, int ms)
    {
        // A time-out of 0 or less is never started, which turns it off.
        if (ms > 0)
            timer.start(ms);
    }

    QNetworkReply* m_reply;
    QByteArray m_method;
    QUrl m_url;
    int m_connectMs;
    int m_sendMs;
    int m_receiveMs;
    int m_deadlineMs;
    qint64 m_maxBytes;
    bool m_connected = false;
    bool m_requestSent = false;
    QTimer m_connectTimer;
    QTimer m_sendTimer;
    QTimer m_receiveTimer;
    QTimer m_deadlineTimer;
    std::coroutine_handle<> m_waiter;
};

} // namespace detail

namespace {

using detail::ReplyWatch;

// Ends a reply that is still running, which wakes whoever waits on its watch, and leaves the
// deletion to the event loop so that handlers of the reply still on the stack can return first.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Relies on start() having made the watch a direct child of the reply. Gives null for a null
// reply.
ReplyWatch* watchOf(QNetworkReply* reply)
{
    return reply ? reply->findChild<ReplyWatch*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QCoro::Task<> waitUntil(ReplyWatch* watch, bool headersAreEnough)
{
    // Tested again after each wake, since the change may have been a mere piece of the body. The
    // end is enough in both modes, because a failed connection brings no headers.
    while (!watch->finished && !(headersAreEnough && watch->headersReceived))
        co_await watch->nextChange();
}

bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

void removeHeader(HttpHeaders& headers, const QByteArray& name)
{
    headers.removeIf([&](const auto& header) { return sameName(header.first, name); });
}

bool hasHeader(const HttpHeaders& headers, const QByteArray& name)
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return sameName(h.first, name); });
}

// A request's headers win over the client's of the same name.
HttpHeaders mergedHeaders(const HttpHeaders& defaults, const HttpHeaders& own)
{
    HttpHeaders result = defaults;
    // All removals come before the append, so a name the request lists twice keeps both of its
    // values.
    for (const auto& header : own)
        removeHeader(result, header.first);
    result.append(own);
    return result;
}

QByteArray formEncode(const QString& text)
{
    // Form encoding leaves '*' as it is but escapes '~', the reverse of Qt's default. A real '+'
    // is already %2B when spaces turn into '+', so the two stay apart: "a b+c~" becomes
    // "a+b%2Bc%7E".
    return QUrl::toPercentEncoding(text, "*", "~").replace("%20", "+");
}

QByteArray encodeForm(const QList<QPair<QString, QString>>& fields)
{
    QByteArray out;
    for (const auto& [name, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        out += formEncode(name) + '=' + formEncode(value);
    }
    return out;
}

QByteArray quotedFieldValue(const QString& text)
{
    // A quote would end the quoted value and a line break the header line, so these three are
    // escaped: a"b becomes a%22b.
    return text.toUtf8().replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
}

std::unique_ptr<QHttpMultiPart> buildMultipart(const QList<MultipartField>& fields)
{
    auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    for (const MultipartField& field : fields) {
        QByteArray disposition = "form-data; name=\"" + quotedFieldValue(field.name) + '"';
        QHttpPart part;
        // Null and empty differ here: an empty name that is not null still makes a file part, with
        // a default content type, while a null one makes a plain field.
        if (!field.fileName.isNull()) {
            disposition += "; filename=\"" + quotedFieldValue(field.fileName) + '"';
            part.setRawHeader("Content-Type",
                field.contentType.isEmpty() ? QByteArray("application/octet-stream") : field.contentType);
        } else if (!field.contentType.isEmpty()) {
            part.setRawHeader("Content-Type", field.contentType);
        }
        part.setRawHeader("Content-Disposition", disposition);
        part.setBody(field.value);
        multipart->append(part);
    }
    return multipart;
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const auto port = [](const QUrl& url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

bool isRedirect(int status)
{
    // Other 3xx codes, such as 304, are plain answers for the caller.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpResponse responseOf(QNetworkReply* reply, QByteArray body)
{
    HttpResponse response;
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.headers = reply->rawHeaderPairs();
    response.body = std::move(body);
    response.url = reply->url();
    return response;
}

QString describeStatus(const QByteArray& method, const HttpResponse& response)
{
    return QStringLiteral("HTTP %1 from %2 %3")
        .arg(response.status)
        .arg(QString::fromLatin1(method), redactedUrl(response.url));
}

[[noreturn]] void refuse(const QByteArray& method, HttpResponse response)
{
    QString message = describeStatus(method, response); // before the response moves into the error
    throw HttpError(HttpError::Kind::BadResponse, std::move(message), std::move(response));
}

} // namespace

QByteArray HttpResponse::header(const QByteArray& name) const
{
    // Gives the first match, whatever its case, or an empty array when the header is absent.
    // date() builds on this: an empty text fits no date format and yields nothing.
    for (const auto& [key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

std::optional<QDateTime> HttpResponse::date() const
{
    return parseHttpDate(QString::fromLatin1(header("Date")));
}

std::optional<QDateTime> parseHttpDate(const QString& text)
{
    // The C locale keeps the English day and month names readable whatever language the user has
    // set.
    const QLocale c = QLocale::c();
    QString candidate = text.trimmed();
    candidate.replace(QStringLiteral("  "), QStringLiteral(" ")); // asctime pads the day with a blank
    for (const char* format :
        { "ddd, dd MMM yyyy HH:mm:ss 'GMT'", "dddd, dd-MMM-yy HH:mm:ss 'GMT'", "ddd MMM d HH:mm:ss yyyy" }) {
        QDateTime time = c.toDateTime(candidate, QString::fromLatin1(format));
        if (time.isValid()) {
            // A year read as 1925 becomes 2025, while 1994 stays.
            if (time.date().year() < 1970) // two-digit years of RFC 850
                time = time.addYears(100);
            // Relabels the time without shifting it: the text was parsed as local time, but its
            // figures are GMT.
            time.setTimeSpec(Qt::UTC);
            return time;
        }
    }
    return std::nullopt;
}

// The base class is initialised first, so it copies the text before message is moved into the
// member.
HttpError::HttpError(Kind kind, QString message, std::optional<HttpResponse> response, qint64 limit)
    : std::runtime_error(message.toStdString())
    , m_kind(kind)
    , m_message(std::move(message))
    , m_response(std::move(response))
    , m_limit(limit)
{
}

QString redactedUrl(const QUrl& url)
{
    // The error texts here name addresses through this function, so passwords, query values and
    // fragments stay out of them; the path remains.
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

void HttpCancelToken::cancel()
{
    // The flag comes first so that a request started later with this token is refused at once. The
    // callback is called through a copy, which stays alive if the stored one is replaced during
    // the call.
    m_state->cancelled = true;
    if (auto onCancel = m_state->onCancel)
        onCancel();
}

HttpClient::HttpClient(HttpClientOptions options)
    : m_options(std::move(options))
{
}

HttpClient::~HttpClient() = default;

QNetworkAccessManager& HttpClient::network()
{
    // One manager serves all clients. It becomes a child of the application object, which must
    // therefore exist before the first request.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        // Redirects are left to start(), which changes the method, drops credentials and counts
        // the hops itself.
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        // Gone while the application is still whole: left to go among its children, the manager's
        // network thread delivered its last events to an application half torn down and crashed.
        qAddPostRoutine([] { delete manager.data(); });
    }
    return *manager;
}

QUrl HttpClient::resolve(const QString& path, const QUrlQuery& query) const
{
    QUrl url(path);
    if (url.isRelative() || url.scheme().isEmpty()) {
        QString base = m_options.baseUrl.toString();
        if (path.isEmpty()) {
            url = QUrl(base);
        } else {
            while (base.endsWith(QLatin1Char('/')))
                base.chop(1);
            QString tail = path;
            while (tail.startsWith(QLatin1Char('/')))
                tail.remove(0, 1);
            url = QUrl(base + QLatin1Char('/') + tail);
        }
    }
    if (!query.isEmpty()) {
        // Every item fully percent-encoded: QUrlQuery alone would leave '+' to mean a space.
        QByteArray encoded = url.query(QUrl::FullyEncoded).toLatin1();
        // Added behind any query the path already has. A value "a+b" goes out as "a%2Bb", and
        // strict mode below keeps that text as it is.
        for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
            if (!encoded.isEmpty())
                encoded += '&';
            encoded += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        }
        url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    }
    return url;
}

QCoro::Task<QNetworkReply*> HttpClient::start(HttpRequest request, bool streaming)
{
    // The client may be deleted while a request waits: what the loop needs after an await is copied.
    const int maxRedirects = m_options.maxRedirects;
    const int sendMs = m_options.sendTimeoutMs;
    HttpCancelToken cancel = request.cancel;
    QUrl url = resolve(request.path, request.query);
    QByteArray method = request.method.toUpper();
    // A token cancelled beforehand ends the request before anything reaches the network.
    if (cancel.isCancelled())
        throw HttpError(HttpError::Kind::Cancelled,
            QStringLiteral("cancelled: %1 %2").arg(QString::fromLatin1(method), redactedUrl(url)));

    HttpHeaders headers = mergedHeaders(m_options.headers, request.headers);
    QByteArray body;
    QByteArray contentType = request.contentType;
    std::unique_ptr<QHttpMultiPart> multipart;
    bool hasBody = true;
    // The first body source that is set wins, in the order form, multipart, bytes, device. A form
    // also overrides the content type the request names.
    if (request.form) {
        body = encodeForm(*request.form);
        contentType = "application/x-www-form-urlencoded; charset=utf-8";
    } else if (request.multipart) {
        multipart = buildMultipart(*request.multipart); // sets its own Content-Type with the boundary
        contentType.clear();
    } else if (request.body) {
        body = *request.body;
    } else if (request.bodyDevice) {
        headers.append({ "Content-Length", QByteArray::number(request.bodyDevice->size()) });
    } else {
        hasBody = false;
    }
    // A Content-Type among the merged headers takes precedence over the request's contentType
    // field.
    if (hasBody && !contentType.isEmpty() && !hasHeader(headers, "Content-Type"))
        headers.append({ "Content-Type", contentType });

    // A positive value in the request replaces the client's; 0 or less means the client's applies.
    // The same goes for the three limits below.
    const int connectMs = request.connectTimeoutMs > 0 ? request.connectTimeoutMs : m_options.connectTimeoutMs;
    const int receiveMs = request.receiveTimeoutMs > 0 ? request.receiveTimeoutMs : m_options.receiveTimeoutMs;
    const int deadlineMs = request.deadlineMs > 0 ? request.deadlineMs : m_options.deadlineMs;
    const qint64 maxBytes = request.maxResponseBytes > 0 ? request.maxResponseBytes : m_options.maxResponseBytes;
    // One stopwatch for the whole chain of redirects. With a deadline of 30000 ms and 12000 ms
    // spent on the first hop, the second hop's timer gets 18000 ms, though its error text still
    // names 30000. The connect, send and receive time-outs start afresh on each hop.
    QElapsedTimer sinceStart;
    sinceStart.start();

    for (int redirects = 0;; ++redirects) {
        QNetworkRequest outgoing(url);
        outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Cookies travel only as headers the caller sets.
        outgoing.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        outgoing.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        for (const auto& [name, value] : headers)
            outgoing.setRawHeader(name, value);

        // A device is rewound on each pass, since an earlier hop may have read it to its end; one
        // that cannot seek back to its start ends the request with an error.
        QNetworkReply* raw = nullptr;
        if (!hasBody && method == "GET")
            raw = network().get(outgoing);
        else if (!hasBody && method == "HEAD")
            raw = network().head(outgoing);
        else if (!hasBody)
            raw = network().sendCustomRequest(outgoing, method);
        else if (multipart)
            raw = network().sendCustomRequest(outgoing, method, multipart.get());
        else if (request.bodyDevice && request.bodyDevice->seek(0))
            raw = network().sendCustomRequest(outgoing, method, request.bodyDevice.get());
        else if (request.bodyDevice)
            throw HttpError(HttpError::Kind::Unknown,
                QStringLiteral("request body unreadable: %1 %2").arg(QString::fromLatin1(method), redactedUrl(url)));
        else
            raw = network().sendCustomRequest(outgoing, method, body);
        // From here on, a throw or a redirect to the next hop aborts the reply if it still runs
        // and has it deleted; success releases it to the caller.
        ReplyPtr reply(raw);

        const int deadlineLeftMs = deadlineMs > 0 ? int(deadlineMs - sinceStart.elapsed()) : 0;
        auto* watch
            = new ReplyWatch(raw, method, url, connectMs, sendMs, receiveMs, deadlineMs, deadlineLeftMs, maxBytes);
        // Set anew for each hop's reply. The weak pointer makes a late cancel harmless once that
        // reply is gone.
        cancel.m_state->onCancel = [watch = QPointer<ReplyWatch>(watch)] {
            if (watch)
                watch->fail(HttpError::Kind::Cancelled);
        };
        co_await waitUntil(watch, streaming);
        // A stream keeps the callback, so that a cancel still reaches its body after this
        // coroutine has returned.
        if (!streaming)
            cancel.m_state->onCancel = nullptr;
        // Checked before the status, because a reply that failed may not have one.
        if (auto error = watch->error()) {
            cancel.m_state->onCancel = nullptr;
            throw *error;
        }

        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray location = raw->rawHeader("Location");
        // A redirect status without a Location has nowhere to go and is returned as an ordinary
        // answer.
        if (!isRedirect(status) || location.isEmpty()) {
            if (multipart)
                multipart.release()->setParent(raw); // still read while a stream is open
            co_return reply.release();
        }

        cancel.m_state->onCancel = nullptr;
        const QUrl next = url.resolved(QUrl::fromEncoded(location));
        // With maxRedirects 5 the redirects numbered 0 to 4 are followed and the sixth answer that
        // redirects ends here, so at most 6 requests go out.
        if (redirects >= maxRedirects
            || (next.scheme() != QLatin1String("http") && next.scheme() != QLatin1String("https"))) {
            // In streaming mode just the headers are sure to be here; the rest is awaited so that
            // the error can carry the body.
            if (streaming)
                co_await waitUntil(watch, false);
            HttpResponse response = responseOf(raw, raw->readAll());
            const QString why = redirects >= maxRedirects ? QStringLiteral("too many redirects")
                                                          : QStringLiteral("redirect to an unsupported scheme");
            QString message = why + QStringLiteral(": ") + describeStatus(method, response);
            throw HttpError(HttpError::Kind::BadResponse, std::move(message), std::move(response));
        }

        // 303 always, and 301/302 after a POST, go on as a GET without body; 307/308 repeat the request.
        if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
            // The change holds for all later hops: a POST turned into a GET by a 302 stays a GET
            // even if the next answer is a 307.
            method = "GET";
            hasBody = false;
            multipart.reset();
            body.clear();
            removeHeader(headers, "Content-Type");
        }
        // Credentials meant for one origin must not reach another. They are not put back, so a
        // later hop that returns to the first origin goes without them too; the remaining headers
        // travel on.
        if (!sameOrigin(url, next)) {
            for (const char* name : { "Authorization", "Proxy-Authorization", "Cookie" })
                removeHeader(headers, name);
        }
        url = next;
    }
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    // Kept for the error text, which names the method asked for even where a redirect went on as a
    // GET.
    const QByteArray method = request.method.toUpper();
    const std::function<bool(int)> acceptStatus = m_options.acceptStatus; // the client may go meanwhile
    ReplyPtr reply(co_await start(request, false));
    // start() without streaming returns after the reply has finished, so one read takes the whole
    // body.
    HttpResponse response = responseOf(reply.get(), reply->readAll());
    if (!acceptStatus(response.status))
        refuse(method, std::move(response));
    co_return response;
}

QCoro::Task<std::unique_ptr<HttpStream>> HttpClient::stream(HttpRequest request)
{
    const QByteArray method = request.method.toUpper();
    const int receiveMs = request.receiveTimeoutMs > 0 ? request.receiveTimeoutMs : m_options.receiveTimeoutMs;
    const qint64 maxBytes = request.maxResponseBytes > 0 ? request.maxResponseBytes : m_options.maxResponseBytes;
    const std::function<bool(int)> acceptStatus = m_options.acceptStatus; // the client may go meanwhile
    ReplyPtr reply(co_await start(request, true));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A refused answer is read to its end, so that its error carries the body just as in send().
    // The watch's time-outs and size cap still hold during that wait.
    if (!acceptStatus(status)) {
        ReplyWatch* watch = watchOf(reply.get());
        request.cancel.m_state->onCancel = nullptr;
        co_await waitUntil(watch, false);
        // A body that breaks off is reported as the failure it was, not as a BadResponse with half
        // a text.
        if (auto error = watch->error())
            throw *error;
        HttpResponse response = responseOf(reply.get(), reply->readAll());
        refuse(method, std::move(response));
    }
    // The stream takes over the reply, and with it the duty to abort and delete it.
    std::unique_ptr<HttpStream> stream(new HttpStream(reply.release(), receiveMs, maxBytes));
    co_return stream;
}

HttpStream::HttpStream(QNetworkReply* reply, int receiveTimeoutMs, qint64 maxBytes)
    : m_reply(reply)
    , m_status(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())
    , m_headers(reply->rawHeaderPairs())
    , m_receiveTimeoutMs(receiveTimeoutMs)
    , m_maxBytes(maxBytes)
{
}

HttpStream::~HttpStream()
{
    // Aborting a running reply wakes a next() that still waits, which then finds its stream gone.
    if (m_reply)
        ReplyDeleter()(m_reply.data());
}

QCoro::Task<std::optional<QByteArray>> HttpStream::next()
{
    // The reply's watch restarts the receive time-out on every piece, so a stalled body ends the
    // reply with a ReceiveTimeout even while nobody is reading.
    // The stream may be deleted while a read waits (a reader closed mid-answer); that read then
    // ends as cancelled without touching it.
    QPointer<HttpStream> self(this);
    for (;;) {
        // Looked up again on each pass, because the stream and its reply may have gone during the
        // wait; members may be read only after self has been checked.
        ReplyWatch* watch = self ? watchOf(m_reply) : nullptr;
        if (!watch)
            throw HttpError(HttpError::Kind::Cancelled, QStringLiteral("cancelled: the stream is closed"));
        // Buffered bytes go out before the end is examined, so what arrived ahead of a failure is
        // delivered first and the error comes with a later call.
        if (m_reply->bytesAvailable() > 0) {
            QByteArray piece = m_reply->readAll();
            m_received += piece.size();
            // Counts all decoded bytes handed out, while the watch's check of the buffer starts
            // over after each read: with a cap of 1000, two pieces of 600 each fit the buffer, but
            // their sum of 1200 fails here.
            if (m_maxBytes > 0 && m_received > m_maxBytes) {
                watch->fail(HttpError::Kind::TooLarge);
                // Thrown directly, because fail() records nothing on a reply that has already
                // finished.
                throw HttpError(
                    HttpError::Kind::TooLarge, watch->describe(HttpError::Kind::TooLarge), std::nullopt, m_maxBytes);
            }
            co_return piece;
        }
        if (watch->finished) {
            if (auto error = watch->error())
                throw *error;
            // No bytes left and no error: an empty optional marks the regular end of the body.
            co_return std::nullopt;
        }
        co_await watch->nextChange();
    }
}

void HttpStream::cancel()
{
    m_cancelled = true;
    // Ends the reply as Cancelled and wakes a waiting next(). A reply that has already finished
    // keeps its outcome.
    if (ReplyWatch* watch = watchOf(m_reply))
        watch->fail(HttpError::Kind::Cancelled);
}

} // namespace veskly

#include "HttpClient.moc"
