/*
 * Sends the account requests and keeps the stored session in step with their answers. Every
 * request goes through call(), which yields a JSON object or throws ApiError; sessionCall() and
 * codeCall() build on it for answers that carry a session and for those where only the code
 * matters. Failures surface in different ways: login, registration, the e-mail check and deletion
 * throw, the code calls and signout() return false, and updateNickname() returns none.
 */
#include "account/services/AccountService.h"

#include <QUrl>

#include "account/log/UnifiedLog.h"
#include "account/network/ApiError.h"
#include "account/network/HttpHost.h"
#include "account/utils/AccountPlatform.h"
#include "account/utils/AccountErrors.h"
#include "platform/HttpClient.h"

namespace veskly {

namespace {
const QString kTag = QStringLiteral("AccountService");

using Form = QList<QPair<QString, QString>>;

HttpRequest formRequest(const char* method, const QString& path, Form form)
{
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.form = std::move(form);
    return request;
}

// Data of another type is read as an empty object, so the record parser is always given an object.
AccountSession sessionData(const Json& data)
{
    return AccountSession::fromJson(data.is_object() ? data : Json::object());
}

Json objectData(const Json& data)
{
    return data.is_object() ? data : Json::object();
}
} // namespace

AccountService::AccountService(OrvellAccountConfig config, HttpClient& client, SessionStorage& storage)
    : m_config(std::move(config))
    , m_client(client)
    , m_storage(storage)
{
}

// Brings transport failures and unusable bodies down to one exception type, ApiError. The HTTP
// status is passed on without being judged here; callers decide by the "code" field in the body.
QCoro::Task<AccountService::Answer> AccountService::call(HttpRequest request)
{
    HttpResponse response;
    try {
        response = co_await m_client.send(std::move(request));
    } catch (const HttpError& failure) {
        throw ApiError::from(failure);
    }
    Json body = HttpHost::responseData(response);
    if (!body.is_object())
        throw ApiError::badFormat();
    co_return Answer { response.status, std::move(body) };
}

QCoro::Task<ApiResponse<AccountSession>> AccountService::sessionCall(HttpRequest request)
{
    const Answer answer = co_await call(std::move(request));
    auto response = ApiResponse<AccountSession>::fromJson(answer.body, sessionData);
    // Saved before the answer is returned, so a session that SessionNotifier publishes after a
    // login is already in storage. A refused answer is returned as it is and leaves the stored
    // session alone; a failed save reaches the caller as an exception.
    if (response.isSuccess() && response.data)
        co_await m_storage.saveSession(*response.data);
    co_return response;
}

QCoro::Task<ApiResponse<AccountSession>> AccountService::login(QString email, QString password)
{
    // The device id is read from storage first, so if that read throws, no request is sent.
    const QString deviceId = co_await _deviceId();
    HttpRequest request = formRequest("POST", QStringLiteral("account/login"),
        { { QStringLiteral("email"), email }, { QStringLiteral("password"), password },
            { QStringLiteral("appid"), m_config.appId }, { QStringLiteral("deviceId"), deviceId },
            { QStringLiteral("deviceType"), accountPlatformName() } });
    co_return co_await sessionCall(std::move(request));
}

QCoro::Task<ApiResponse<AccountSession>> AccountService::registerAccount(
    QString email, QString password, QString nickname)
{
    const QString deviceId = co_await _deviceId();
    HttpRequest request = formRequest("POST", QStringLiteral("account/register"),
        { { QStringLiteral("email"), email }, { QStringLiteral("password"), password },
            { QStringLiteral("nickname"), nickname }, { QStringLiteral("appid"), m_config.appId },
            { QStringLiteral("deviceId"), deviceId }, { QStringLiteral("deviceType"), accountPlatformName() } });
    co_return co_await sessionCall(std::move(request));
}

// For example, the address "a/b?c" with the app id "x" gives "account/a%2Fb%3Fc/x", still three
// segments.
QString AccountService::emailStatusPath(const QString& email, const QString& appId)
{
    // The address is one path segment: "/", "?" and "#" in it must not change the path.
    return QStringLiteral("account/") + QString::fromLatin1(QUrl::toPercentEncoding(email)) + QLatin1Char('/') + appId;
}

QCoro::Task<ApiResponse<Json>> AccountService::checkEmailStatus(QString email)
{
    HttpRequest request;
    request.method = "GET";
    request.path = emailStatusPath(email, m_config.appId);
    // Unlike codeCall(), this lets failures through, so a caller can tell an unreachable server
    // from an answer about the address.
    const Answer answer = co_await call(std::move(request));
    co_return ApiResponse<Json>::fromJson(answer.body, objectData);
}

// For calls where the caller needs only yes or no. A refusal, a network error and a malformed body
// all become false; the log line, which starts with the label, is what tells them apart.
QCoro::Task<bool> AccountService::codeCall(QString label, HttpRequest request)
{
    try {
        const Answer answer = co_await call(std::move(request));
        // Refers into answer.body, so the answer has to stay alive until the last use of code.
        const Json& code = jsonField(answer.body, "code");
        UnifiedLog::info(kTag,
            label + QStringLiteral(" response statusCode=") + QString::number(answer.status) + QStringLiteral(", code=")
                + jsonString(code, QStringLiteral("null")) + QStringLiteral(", msg=")
                + jsonString(jsonField(answer.body, "msg")));
        co_return jsonInt(code, -1) == ApiResponse<Json>::successCode;
    } catch (...) {
        UnifiedLog::info(kTag, label + QStringLiteral(" error: ") + describeCurrentException());
        co_return false;
    }
}

QCoro::Task<bool> AccountService::sendCaptcha(QString email)
{
    const QString deviceId = co_await _deviceId();
    UnifiedLog::info(kTag,
        QStringLiteral("sendCaptcha email=") + UnifiedLog::maskEmail(email) + QStringLiteral(", appid=")
            + m_config.appId + QStringLiteral(", deviceId=") + deviceId);
    HttpRequest request = formRequest("POST", QStringLiteral("captcha/send"),
        { { QStringLiteral("email"), email }, { QStringLiteral("appid"), m_config.appId },
            { QStringLiteral("deviceId"), deviceId } });
    // A named local rather than a temporary inside the co_await expression, which GCC 12
    // mishandles, as noted in AppConfigNotifier.cpp.
    const QString label = QStringLiteral("sendCaptcha");
    co_return co_await codeCall(label, std::move(request));
}

QCoro::Task<bool> AccountService::modifyPassword(QString email, QString newPassword, QString captcha)
{
    // Only the length of the new password goes into the log, and the address is masked; keep it so
    // when adding fields.
    UnifiedLog::info(kTag,
        QStringLiteral("modifyPassword email=") + UnifiedLog::maskEmail(email) + QStringLiteral(", appid=")
            + m_config.appId + QStringLiteral(", newPasswordLen=") + QString::number(newPassword.size()));
    HttpRequest request = formRequest("PUT", QStringLiteral("account/modify"),
        { { QStringLiteral("email"), email }, { QStringLiteral("password"), newPassword },
            { QStringLiteral("captcha"), captcha }, { QStringLiteral("appid"), m_config.appId } });
    const QString label = QStringLiteral("modifyPassword");
    co_return co_await codeCall(label, std::move(request));
}

// Ends the session on the server only; the stored copy stays until logout() clears it. An empty id
// returns false without a request, and a failure is logged and swallowed so that signing out can
// go on.
QCoro::Task<bool> AccountService::signout(QString sessionId)
{
    if (sessionId.isEmpty())
        co_return false;
    UnifiedLog::info(kTag, QStringLiteral("signout requested"));
    try {
        HttpRequest request
            = formRequest("POST", QStringLiteral("account/signout"), { { QStringLiteral("sessionId"), sessionId } });
        const Answer answer = co_await call(std::move(request));
        co_return jsonInt(jsonField(answer.body, "code"), -1) == ApiResponse<Json>::successCode;
    } catch (...) {
        UnifiedLog::info(kTag, QStringLiteral("signout failed (ignored): ") + describeCurrentException());
        co_return false;
    }
}

QCoro::Task<std::optional<AccountSession>> AccountService::updateNickname(QString nickname)
{
    // The ids come from the stored session, not from the caller, so with nothing stored no request
    // is made. Errors from storage itself, here or when saving below, are not caught and reach the
    // caller.
    const auto current = co_await m_storage.getSession();
    if (!current)
        co_return std::nullopt;
    Answer answer;
    try {
        HttpRequest request = formRequest("PUT", QStringLiteral("account/updateNick"),
            { { QStringLiteral("userid"), current->userid }, { QStringLiteral("sessionId"), current->objectId },
                { QStringLiteral("nickname"), nickname }, { QStringLiteral("appid"), m_config.appId } });
        answer = co_await call(std::move(request));
    } catch (...) {
        UnifiedLog::info(kTag, QStringLiteral("updateNickname failed: ") + describeCurrentException());
        co_return std::nullopt;
    }
    const Json& data = jsonField(answer.body, "data");
    // Both are required: a success code without a session object gives nothing to save, so the old
    // session stays.
    if (jsonInt(jsonField(answer.body, "code"), -1) != ApiResponse<Json>::successCode || !data.is_object())
        co_return std::nullopt;
    AccountSession updated;
    try {
        updated = AccountSession::fromJson(data);
    } catch (const RecordFormatError&) {
        // A record that does not parse is dropped before the save, so it cannot replace the good
        // one in storage.
        co_return std::nullopt;
    }
    co_await m_storage.saveSession(updated);
    co_return updated;
}

// Despite its path, account/logout is the request that deletes the account; ending a session uses
// account/signout. Storage is not touched here: SessionNotifier::deleteAccount() checks the answer
// and then calls logout().
QCoro::Task<ApiResponse<Json>> AccountService::deleteAccount(QString email, QString sessionId)
{
    HttpRequest request = formRequest("POST", QStringLiteral("account/logout"),
        { { QStringLiteral("email"), email }, { QStringLiteral("appid"), m_config.appId },
            { QStringLiteral("sessionId"), sessionId } });
    const Answer answer = co_await call(std::move(request));
    co_return ApiResponse<Json>::fromJson(answer.body, objectData);
}

// Purely local: it clears the stored session and sends nothing to the server.
QCoro::Task<> AccountService::logout()
{
    co_await m_storage.clearSession();
}

QCoro::Task<> AccountService::saveSession(AccountSession session)
{
    co_await m_storage.saveSession(session);
}

// Not a coroutine itself: it hands on the storage's own task, so a failed read is thrown where the
// caller awaits it.
QCoro::Task<std::optional<AccountSession>> AccountService::getLocalSession()
{
    return m_storage.getSession();
}

QCoro::Task<QString> AccountService::_deviceId()
{
    return m_storage.getDeviceId();
}

} // namespace veskly
