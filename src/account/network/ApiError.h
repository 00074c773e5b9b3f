#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

#include "platform/HttpClient.h"

namespace veskly {

enum class ApiErrorType { network, business, server, canceled, timeout };

QString apiErrorTypeName(ApiErrorType type);

// A failed account call, with a Chinese message ready to show (empty for a cancelled request).
class ApiError : public std::exception {
public:
    ApiError(ApiErrorType type, std::optional<int> http, QString msg);

    ApiErrorType type;
    std::optional<int> http; // the status of a refused answer
    QString msg;

    // "ApiError(<type>[, http=<status>])[: <msg>]"
    QString toString() const;
    const char* what() const noexcept override { return m_what.constData(); }

    // The error a transport failure of the HTTP client becomes.
    static ApiError from(const HttpError& failure);
    // A body that is not the expected JSON object.
    static ApiError badFormat();

private:
    QByteArray m_what;
};

} // namespace veskly
