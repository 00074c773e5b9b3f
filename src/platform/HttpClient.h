#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

namespace veskly {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
    QUrl url; // the final URL after redirects

    QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
    // The server's Date header; none when absent or unreadable.
    std::optional<QDateTime> date() const;
};

// A date in one of HTTP's three forms (RFC 1123, RFC 850, asctime), in UTC; none for anything else.
std::optional<QDateTime> parseHttpDate(const QString& text);

// Why a request failed. Texts never carry tokens, passwords, user info or the query of a URL.
class HttpError : public std::runtime_error {
public:
    enum class Kind {
        ConnectTimeout, // no connection within the connect time-out
        SendTimeout,
        ReceiveTimeout, // connected, but the answer (or the next piece of it) did not come in time
        Deadline, // the whole request, its answer included, did not end within its deadline
        TooLarge, // the answer's body is larger than the request allows
        BadResponse, // an answer whose status the accepted-status rule refused; response() holds it
        Cancelled,
        Connection, // refused, reset, DNS, TLS…
        Unknown,
    };

    HttpError(Kind kind, QString message, std::optional<HttpResponse> response = std::nullopt, qint64 limit = 0);
    Kind kind() const { return m_kind; }
    // Deadline: the milliseconds allowed; TooLarge: the bytes allowed.
    qint64 limit() const { return m_limit; }
    const QString& message() const { return m_message; }
    const std::optional<HttpResponse>& response() const { return m_response; }

private:
    Kind m_kind;
    QString m_message;
    std::optional<HttpResponse> m_response;
    qint64 m_limit = 0;
};

// A URL as it may be shown or logged: scheme, host, port and path only.
QString redactedUrl(const QUrl& url);

// Lets a caller stop a request that is under way.
class HttpCancelToken {
public:
    void cancel();
    bool isCancelled() const { return m_state->cancelled; }

private:
    friend class HttpClient;
    struct State {
        bool cancelled = false;
        std::function<void()> onCancel;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

struct MultipartField {
    QString name;
    QByteArray value;
    QString fileName; // set for a file part
    QByteArray contentType; // set for a file part
};

struct HttpRequest {
    QByteArray method = "GET";
    QString path; // joined to the client's base URL; an absolute URL is used as is
    QUrlQuery query;
    HttpHeaders headers;

    // At most one body form.
    std::optional<QList<QPair<QString, QString>>> form; // application/x-www-form-urlencoded
    std::optional<QList<MultipartField>> multipart; // multipart/form-data
    std::optional<QByteArray> body; // raw bytes with contentType
    // A body read from a seekable device as it is sent, never held whole (a large file); sent from
    // its start on every attempt and redirect, with its size as Content-Length. The caller keeps
    // the device open until the request has ended.
    std::shared_ptr<QIODevice> bodyDevice;
    QByteArray contentType;

    // Overrides of the client's time-outs, in milliseconds, and of its answer cap (0: keep the
    // client's).
    int connectTimeoutMs = 0;
    int receiveTimeoutMs = 0;
    int deadlineMs = 0;
    qint64 maxResponseBytes = 0;
    HttpCancelToken cancel;
};

// Options of one client: base URL, default headers, time-outs and the accepted-status rule.
struct HttpClientOptions {
    QUrl baseUrl;
    HttpHeaders headers;
    int connectTimeoutMs = 15000;
    int receiveTimeoutMs = 30000;
    int sendTimeoutMs = 30000;
    int maxRedirects = 5;
    // The whole request (redirects, and a streamed body read to its end, included) must end within
    // this, however steadily bytes arrive; 0: no deadline.
    int deadlineMs = 0;
    // The largest answer body accepted, counted as it arrives (a declared length above it fails at
    // once); 0: no cap.
    qint64 maxResponseBytes = 0;
    // Which statuses count as an answer; the others end in HttpError::Kind::BadResponse.
    std::function<bool(int)> acceptStatus = [](int status) { return status >= 200 && status < 300; };
};

// A streamed answer: the status and headers, then the body piece by piece.
class HttpStream : public QObject {
    Q_OBJECT
public:
    int status() const { return m_status; }
    const HttpHeaders& headers() const { return m_headers; }
    // The next piece of the body; nothing when the body has ended. Throws HttpError on a failure
    // (receive time-out between pieces, cancel, connection lost).
    QCoro::Task<std::optional<QByteArray>> next();
    void cancel();
    ~HttpStream() override;

private:
    friend class HttpClient;
    explicit HttpStream(QNetworkReply* reply, int receiveTimeoutMs, qint64 maxBytes);
    QPointer<QNetworkReply> m_reply;
    int m_status = 0;
    HttpHeaders m_headers;
    int m_receiveTimeoutMs;
    qint64 m_maxBytes;
    qint64 m_received = 0;
    bool m_cancelled = false;
};

// HTTP on QNetworkAccessManager, awaited with QCoro. Redirects are followed by the client itself,
// and an Authorization or Cookie header never goes to another origin.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const HttpClientOptions& options() const { return m_options; }
    QUrl resolve(const QString& path, const QUrlQuery& query = {}) const;

    // The whole answer. Throws HttpError.
    QCoro::Task<HttpResponse> send(HttpRequest request);
    // An answer whose body is read piece by piece. The status rule applies before the body: a refused
    // status throws HttpError(BadResponse) with the (whole, read) body in its response.
    QCoro::Task<std::unique_ptr<HttpStream>> stream(HttpRequest request);

    // The manager shared by every client of the process.
    static QNetworkAccessManager& network();

private:
    QCoro::Task<QNetworkReply*> start(HttpRequest request, bool streaming);

    HttpClientOptions m_options;
};

} // namespace veskly
