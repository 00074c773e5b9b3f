#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "account/config/OrvellAccountConfig.h"
#include "account/models/AccountSession.h"
#include "account/network/ApiResponse.h"
#include "account/services/SessionStorage.h"

namespace veskly {

class HttpClient;
struct HttpRequest;
struct HttpResponse;

// The account calls of the program's own server. Every value travels as a form field; no secret is
// ever logged.
class AccountService {
public:
    AccountService(OrvellAccountConfig config, HttpClient& client, SessionStorage& storage);

    // Save the session on success (code 600 with data).
    QCoro::Task<ApiResponse<AccountSession>> login(QString email, QString password);
    QCoro::Task<ApiResponse<AccountSession>> registerAccount(QString email, QString password, QString nickname);
    QCoro::Task<ApiResponse<Json>> checkEmailStatus(QString email);
    // These never throw for their request: any failure gives false.
    QCoro::Task<bool> sendCaptcha(QString email);
    QCoro::Task<bool> modifyPassword(QString email, QString newPassword, QString captcha);
    QCoro::Task<bool> signout(QString sessionId);
    // The new session, or none without a stored session or on any failure of the request.
    QCoro::Task<std::optional<AccountSession>> updateNickname(QString nickname);
    // Deletes the account on the server.
    QCoro::Task<ApiResponse<Json>> deleteAccount(QString email, QString sessionId);
    // Forgets the session on this machine only.
    QCoro::Task<> logout();

    QCoro::Task<> saveSession(AccountSession session);
    QCoro::Task<std::optional<AccountSession>> getLocalSession();
    QCoro::Task<QString> _deviceId();

    // "account/<e-mail as one percent-encoded segment>/<app id>"
    static QString emailStatusPath(const QString& email, const QString& appId);

    const OrvellAccountConfig& config() const { return m_config; }
    SessionStorage& storage() { return m_storage; }

private:
    struct Answer {
        int status = 0;
        Json body; // the decoded JSON object
    };
    // Sends and reads the envelope: transport failures become ApiError::from, a body that is not a
    // JSON object ApiError::badFormat.
    QCoro::Task<Answer> call(HttpRequest request);
    QCoro::Task<ApiResponse<AccountSession>> sessionCall(HttpRequest request);
    QCoro::Task<bool> codeCall(QString label, HttpRequest request);

    OrvellAccountConfig m_config;
    HttpClient& m_client;
    SessionStorage& m_storage;
};

} // namespace veskly
