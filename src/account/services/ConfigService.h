#pragma once

#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/config/OrvellAccountConfig.h"
#include "account/models/AppServerConfig.h"
#include "account/utils/SharedResult.h"

namespace veskly {

class HttpClient;
class PreferenceStore;

struct AppConfigRequest {
    std::optional<QString> deviceId;
    std::optional<QString> email;
    bool forceRefresh = false;
};

// Fetches the server's configuration for this app, keeps it in memory and in the preferences, joins
// duplicate requests per device and answers repeated forced refreshes from the last fetch for 20 s.
class StatsPolicy;

class ConfigService {
public:
    static constexpr qint64 fetchWindowMs = 20000;

    // Without a stats policy the process's own decides whether the device id is sent.
    ConfigService(OrvellAccountConfig config, HttpClient& client, PreferenceStore* preferences = nullptr,
        const StatsPolicy* statsPolicy = nullptr);
    ~ConfigService() { *m_alive = false; }
    ConfigService(const ConfigService&) = delete;
    ConfigService& operator=(const ConfigService&) = delete;

    using Request = AppConfigRequest;
    QCoro::Task<AppServerConfig> getConfig(Request request = {});
    QCoro::Task<AppServerConfig> refresh(
        std::optional<QString> deviceId = std::nullopt, std::optional<QString> email = std::nullopt);
    std::optional<AppServerConfig> getCachedConfig();

    // "orvell_account_app_config_" + app id.
    QString cacheKey() const;

private:
    QCoro::Task<AppServerConfig> fetch(std::optional<QString> deviceId, std::optional<QString> email, QString key);
    PreferenceStore& preferences() const;

    OrvellAccountConfig m_config;
    HttpClient& m_client;
    PreferenceStore* m_preferences;
    const StatsPolicy& m_statsPolicy;
    std::optional<AppServerConfig> m_lastConfig;
    std::shared_ptr<SharedResult<AppServerConfig>> m_inFlight;
    QString m_inFlightKey;
    std::optional<qint64> m_lastFetchMs;
    QString m_lastFetchKey;
    // Cleared when the service goes, so a fetch that resumes afterwards touches none of it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace veskly
