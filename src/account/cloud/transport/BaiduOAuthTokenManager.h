#pragma once

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/cloud/engine/CloudBackend.h"
#include "account/lifecycle/CloudCredential.h"
#include "account/utils/SharedResult.h"
#include "platform/HttpClient.h"

namespace veskly {

// The Baidu authorisation is missing or can no longer be renewed; the user has to authorise again.
class BaiduTokenInvalidException : public CloudError {
public:
    explicit BaiduTokenInvalidException(const QString& message)
        : CloudError(message)
    {
    }
};

// Name=value pairs, each percent-encoded, joined with "&": the queries of the Baidu requests.
QString encodedQuery(const QList<QPair<QString, QString>>& query);

// Keeps the access token of one Baidu authorisation fresh: renews it through the program's account
// server during its last day, or when the drive refuses it, and hands every new credential to the
// persist operation.
//
// Refresh tokens are single-use, so one manager serves every backend of an authorisation (the sync
// engines, the book files, the snapshot push) and at most one renewal is under way at a time:
// callers that find the token due meanwhile wait for that renewal instead of spending the refresh
// token again.
class BaiduOAuthTokenManager {
public:
    // Called, and awaited, with every new credential, and with none when the authorisation ended.
    using Persist = std::function<QCoro::Task<>(std::optional<CloudCredential>)>;

    struct Settings {
        QString accountServerBase; // no "/" at the end
        int connectTimeoutMs = 30000;
        int receiveTimeoutMs = 60000;
        int deadlineMs = 60000;
        qint64 maxAnswerBytes = qint64(64) << 10;
    };

    BaiduOAuthTokenManager(Settings settings, Persist persist);

    // Holds the credential, unless this manager holds it already or one renewed from it (a backend
    // made from an older copy must not bring a spent refresh token back).
    void adopt(const CloudCredential& credential);
    // Whether the credential is this authorisation's: its refresh token is or was this manager's.
    bool knows(const CloudCredential& credential) const;
    std::optional<CloudCredential> credential() const { return m_credential; }

    // The access token, renewed first when it is due.
    QCoro::Task<QString> accessToken();
    // Renews the token now, or joins the renewal already under way.
    QCoro::Task<> refresh();
    // After the drive refused refusedToken: renews unless another request already did.
    QCoro::Task<> renewAfterRefusal(QString refusedToken);

    int refreshCount() const { return m_refreshCount; }

    // The "baidu" credential of a token answer ("access_token", "refresh_token", "expires_in", 30 days
    // without it), followed by the kept fields.
    static CloudCredential credentialFromTokens(const Json& answer, const Json& kept);

private:
    QCoro::Task<int> runRefresh();
    QCoro::Task<Json> _callApi(QString path, QList<QPair<QString, QString>> query);
    bool _isExpiring(const CloudCredential& credential) const;
    QCoro::Task<> _swap(std::optional<CloudCredential> credential);
    void remember(const CloudCredential& credential);

    Settings m_settings;
    Persist m_persist;
    std::unique_ptr<HttpClient> m_client;
    std::optional<CloudCredential> m_credential;
    QSet<QString> m_lineage; // refresh tokens of this authorisation, the current one and the spent ones
    std::shared_ptr<SharedResult<int>> m_refreshing;
    int m_refreshCount = 0;
};

} // namespace veskly
