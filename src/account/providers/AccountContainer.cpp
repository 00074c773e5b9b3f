/*
 * Wires the account layer together: configuration, client and preferences go into the storage and
 * the two services, and those go into the notifiers. Each accessor asks the others for what it
 * needs, so callers need no set order once the configuration and overrides are given. A change of
 * session replaces the configuration notifier, so a reference to that one must not be kept.
 */
#include "account/providers/AccountContainer.h"

#include "account/network/HttpHost.h"
#include "account/providers/AppConfigNotifier.h"
#include "account/providers/SessionNotifier.h"
#include "account/services/AccountService.h"
#include "account/services/ConfigService.h"
#include "account/services/SessionStorage.h"
#include "account/utils/AccountErrors.h"

namespace veskly {

AccountContainer::AccountContainer(QObject* parent)
    : QObject(parent)
{
}

// Both notifiers are children of this container, so ~QObject would delete them otherwise, but that
// runs after the unique_ptr members are destroyed.
AccountContainer::~AccountContainer()
{
    // The notifiers refer to the services; let them go first.
    delete m_appConfig;
    delete m_session;
}

const OrvellAccountConfig& AccountContainer::accountConfigProvider() const
{
    if (!m_config)
        throw StateError(QStringLiteral("OrvellAccountConfig 未初始化，请先调用 OrvellAccount.init()"));
    return *m_config;
}

void AccountContainer::overrideAccountConfig(OrvellAccountConfig config)
{
    m_config = std::move(config);
}

void AccountContainer::overrideHttpClient(HttpClient* client)
{
    m_client = client;
}

void AccountContainer::overridePreferenceStore(PreferenceStore* preferences)
{
    m_preferences = preferences;
}

HttpClient& AccountContainer::httpClient()
{
    return m_client ? *m_client : HttpHost::forBaseUrl().client();
}

SessionStorage& AccountContainer::sessionStorageProvider()
{
    if (!m_storage)
        m_storage = std::make_unique<SessionStorage>(m_preferences);
    return *m_storage;
}

AccountService& AccountContainer::accountServiceProvider()
{
    if (!m_accountService)
        m_accountService
            = std::make_unique<AccountService>(accountConfigProvider(), httpClient(), sessionStorageProvider());
    return *m_accountService;
}

SessionNotifier& AccountContainer::sessionProvider()
{
    if (!m_session) {
        m_session = new SessionNotifier(accountServiceProvider(), this);
        // A value published inside the constructor is missed here at no cost: no configuration
        // notifier can exist before the session notifier does.
        connect(m_session, &SessionNotifier::changed, this, &AccountContainer::onSessionValueChanged);
    }
    return *m_session;
}

bool AccountContainer::isLoggedInProvider()
{
    // False too while the stored session is still being read and after a failed login.
    return sessionProvider().session().has_value();
}

ConfigService& AccountContainer::configServiceProvider()
{
    if (!m_configService)
        m_configService = std::make_unique<ConfigService>(accountConfigProvider(), httpClient(), m_preferences);
    return *m_configService;
}

AppConfigNotifier& AccountContainer::appConfigProvider()
{
    if (!m_appConfig) {
        SessionNotifier& session = sessionProvider();
        m_appConfig = new AppConfigNotifier(configServiceProvider(), sessionStorageProvider(), session.session(), this);
    }
    return *m_appConfig;
}

void AccountContainer::onSessionValueChanged()
{
    if (!m_appConfig)
        return;
    // The old notifier may still be loading; it notices it is gone and stops.
    delete m_appConfig;
    // Must be null first, or appConfigProvider() would return the deleted object. The signal comes
    // last so that its receivers find the replacement in place.
    m_appConfig = nullptr;
    appConfigProvider();
    Q_EMIT appConfigProviderChanged();
}

} // namespace veskly
