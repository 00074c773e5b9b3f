#pragma once

#include <QObject>

#include <memory>
#include <optional>

#include "account/config/OrvellAccountConfig.h"

namespace veskly {

class AccountService;
class AppConfigNotifier;
class ConfigService;
class HttpClient;
class PreferenceStore;
class SessionNotifier;
class SessionStorage;

// The account layer's state container: each provider is made on first use and then shared. The
// launcher makes one at start-up and hands it down; tests make their own and swap what they need.
class AccountContainer : public QObject {
    Q_OBJECT
public:
    explicit AccountContainer(QObject* parent = nullptr);
    ~AccountContainer() override;

    // The launched configuration. Throws StateError when it was never given.
    const OrvellAccountConfig& accountConfigProvider() const;
    SessionStorage& sessionStorageProvider();
    AccountService& accountServiceProvider();
    // Made on first use, which starts reading the stored session.
    SessionNotifier& sessionProvider();
    bool isLoggedInProvider();
    ConfigService& configServiceProvider();
    // Made on first use and anew whenever the session value changes.
    AppConfigNotifier& appConfigProvider();

    // Whether this run has shown the changelog of a new build (whoever asked first). The start-up
    // gate then leaves the update bar for the next start.
    bool changelogShownThisRun() const { return m_changelogShown; }
    void noteChangelogShown() { m_changelogShown = true; }

    // Overrides, before first use.
    void overrideAccountConfig(OrvellAccountConfig config);
    void overrideHttpClient(HttpClient* client);
    void overridePreferenceStore(PreferenceStore* preferences);

Q_SIGNALS:
    // The app configuration notifier was replaced.
    void appConfigProviderChanged();

private:
    HttpClient& httpClient();
    void onSessionValueChanged();

    std::optional<OrvellAccountConfig> m_config;
    HttpClient* m_client = nullptr;
    PreferenceStore* m_preferences = nullptr;
    std::unique_ptr<SessionStorage> m_storage;
    std::unique_ptr<AccountService> m_accountService;
    std::unique_ptr<ConfigService> m_configService;
    SessionNotifier* m_session = nullptr;
    AppConfigNotifier* m_appConfig = nullptr;
    bool m_changelogShown = false;
};

} // namespace veskly
