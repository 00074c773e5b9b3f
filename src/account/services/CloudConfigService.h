#pragma once

#include <QString>

#include <optional>
#include <stdexcept>
#include <utility>

#include <qcoro/qcorotask.h>

#include "account/network/JsonReaders.h"
#include "account/services/CloudConfigDocument.h"

namespace veskly {

class HttpClient;
class PreferenceStore;

// A refused or failed call of the account configuration API.
class CloudConfigApiException : public std::runtime_error {
public:
    CloudConfigApiException(QString msg, std::optional<qint64> code);
    const QString& msg() const { return m_msg; }
    const std::optional<qint64>& code() const { return m_code; }
    // "CloudConfigApiException: <msg> (code: <code>)"
    QString toString() const;

private:
    QString m_msg;
    std::optional<qint64> m_code;
};

struct CloudConfigResponse {
    std::optional<QString> encryptedConfig;
    std::optional<qint64> updatedAt;
    std::optional<QString> userSalt;
};

enum class CloudPullStatus { ok, empty, failed };

struct CloudPullResult {
    CloudPullStatus status = CloudPullStatus::failed;
    std::optional<Json> config;
    QString userSalt; // by user, also with no or an undecryptable document
    // Failed because the document came but did not decrypt with the password (a password changed
    // elsewhere), as opposed to a failed fetch.
    bool undecryptable = false;
};

// The account server's four calls that store and fetch the encrypted account configuration.
class CloudConfigApi {
public:
    // The account server's client (HttpHost::forBaseUrl) unless one is given.
    explicit CloudConfigApi(HttpClient* client = nullptr);

    // Each throws CloudConfigApiException only.
    QCoro::Task<qint64> saveConfig(QString sessionId, QString encryptedConfig);
    QCoro::Task<qint64> saveConfigByUser(QString userId, QString encryptedConfig);
    QCoro::Task<CloudConfigResponse> getConfig(QString sessionId);
    QCoro::Task<CloudConfigResponse> getConfigByUser(QString userId);

private:
    QCoro::Task<Json> call(bool save, QString path, QString idField, QString id, QString encryptedConfig);
    HttpClient& client() const;
    HttpClient* m_client;
};

// Pushes and pulls the account configuration document (sections "cloud", "app.<slug>", …),
// encrypted with the login password, and keeps the last one as a local copy in the secure store.
class CloudConfigService {
public:
    explicit CloudConfigService(QString appId, HttpClient* client = nullptr, PreferenceStore* preferences = nullptr);

    // True when the server stored the document. Never throw.
    QCoro::Task<bool> pushToCloud(Json document, QString password, QString saltText, QString sessionId);
    QCoro::Task<bool> pushToCloudByUser(Json document, QString password, QString saltText, QString userId);
    // Never throw.
    QCoro::Task<CloudPullResult> pullFromCloudDetailed(QString password, QString sessionId);
    QCoro::Task<CloudPullResult> pullFromCloudByUserDetailed(QString password, QString userId);

    QCoro::Task<> saveLocalConfig(Json document);
    QCoro::Task<> clearLocalConfig();

    // "orvell_account_cloud_config_" + app id, in the secure store.
    QString localConfigKey() const;

private:
    QCoro::Task<bool> push(bool byUser, Json document, QString password, QString saltText, QString id);
    QCoro::Task<CloudPullResult> pull(bool byUser, QString password, QString id);
    PreferenceStore& preferences() const;

    QString m_appId;
    CloudConfigApi m_api;
    PreferenceStore* m_preferences;
};

} // namespace veskly
