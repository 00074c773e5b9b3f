/*
 * Maps the HTTP client's failures to the error type that account calls throw, each with a message
 * ready to show. Timeouts, refused answers, cancellations and connection trouble each get their
 * own type, and whatever remains counts as a network error. For a refused answer the server's own
 * text is preferred over a generic one. The diagnostic text is built once on construction, so
 * what() can return a pointer without allocating.
 */
#include "account/network/ApiError.h"

#include "account/network/HttpHost.h"
#include "account/network/JsonReaders.h"

namespace veskly {

namespace {
// The name "SslHandshakeFailed" must match in exact case, while "certificate" is found in any
// case.
bool isCertificateFailure(const HttpError& failure)
{
    const QString& text = failure.message();
    return text.contains(QLatin1String("SslHandshakeFailed"))
        || text.contains(QLatin1String("certificate"), Qt::CaseInsensitive);
}
} // namespace

QString apiErrorTypeName(ApiErrorType type)
{
    switch (type) {
    case ApiErrorType::network:
        return QStringLiteral("network");
    case ApiErrorType::business:
        return QStringLiteral("business");
    case ApiErrorType::server:
        return QStringLiteral("server");
    case ApiErrorType::canceled:
        return QStringLiteral("canceled");
    case ApiErrorType::timeout:
        return QStringLiteral("timeout");
    }
    // Reached only for a value outside the enumerators; the switch has no default, so a new type
    // needs its own case.
    return {};
}

// Members are initialised in the order of their declaration, so m_what must stay declared after
// type, http and msg, which toString reads. Changing msg later does not change what().
ApiError::ApiError(ApiErrorType type_, std::optional<int> http_, QString msg_)
    : type(type_)
    , http(http_)
    , msg(std::move(msg_))
    , m_what(toString().toUtf8())
{
}

// For example "ApiError(business, http=404): text"; without a status and message it is just
// "ApiError(canceled)".
QString ApiError::toString() const
{
    QString text = QStringLiteral("ApiError(") + apiErrorTypeName(type);
    if (http)
        text += QStringLiteral(", http=") + QString::number(*http);
    text += QLatin1Char(')');
    if (!msg.isEmpty())
        text += QStringLiteral(": ") + msg;
    return text;
}

ApiError ApiError::badFormat()
{
    return ApiError(ApiErrorType::server, std::nullopt, QStringLiteral("响应格式异常"));
}

ApiError ApiError::from(const HttpError& failure)
{
    switch (failure.kind()) {
    case HttpError::Kind::ConnectTimeout:
    case HttpError::Kind::SendTimeout:
    case HttpError::Kind::ReceiveTimeout:
    case HttpError::Kind::Deadline:
        return ApiError(ApiErrorType::timeout, std::nullopt, QStringLiteral("请求超时，请稍后再试"));
    case HttpError::Kind::BadResponse: {
        const int status = failure.response() ? failure.response()->status : 0;
        QString message;
        // Keep this as one expression: jsonField returns a reference into the temporary that
        // responseData creates, and jsonString copies the text before it is destroyed. A body that
        // is not an object gives an empty message.
        if (failure.response())
            message = jsonString(jsonField(HttpHost::responseData(*failure.response()), "msg"));
        if (message.isEmpty())
            message = QStringLiteral("请求失败（HTTP ") + QString::number(status) + QStringLiteral("）");
        // 404 becomes business and 503 server; the status is kept in http in both cases.
        return ApiError(status < 500 ? ApiErrorType::business : ApiErrorType::server, status, message);
    }
    case HttpError::Kind::Cancelled:
        return ApiError(ApiErrorType::canceled, std::nullopt, QString());
    case HttpError::Kind::Connection:
        // The HTTP client reports TLS failures as connection failures; a refused certificate is
        // told apart by its text.
        if (isCertificateFailure(failure))
            return ApiError(ApiErrorType::network, std::nullopt, QStringLiteral("网络证书异常，请稍后再试"));
        return ApiError(ApiErrorType::network, std::nullopt, QStringLiteral("网络不可用，请检查网络后重试"));
    // An answer over the size limit is reported like an unreadable body.
    case HttpError::Kind::TooLarge:
        return badFormat();
    case HttpError::Kind::Unknown:
        break;
    }
    return ApiError(ApiErrorType::network, std::nullopt, QStringLiteral("网络异常，请稍后再试"));
}

} // namespace veskly
