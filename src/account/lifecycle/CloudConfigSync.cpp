#include "account/lifecycle/CloudConfigSync.h"

#include "account/lifecycle/OrvellLifecycle.h"
#include "account/log/UnifiedLog.h"
#include "account/services/SharedPrefsCredentialStore.h"
#include "account/utils/AccountErrors.h"

namespace veskly {

namespace {
const QString kTag = QStringLiteral("CloudConfigSync");
}

CloudConfigSync::CloudConfigSync(OrvellAccountConfig config, std::shared_ptr<OrvellLifecycle> hooks, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_hooks(std::move(hooks))
{
}

CloudConfigSync::~CloudConfigSync() = default;

void CloudConfigSync::setPending(std::optional<CloudCredential> credential)
{
    m_pending = std::move(credential);
    Q_EMIT pendingChanged();
}

QCoro::Task<> CloudConfigSync::_safeHook(QCoro::Task<> hook)
{
    try {
        co_await std::move(hook);
    } catch (...) {
        UnifiedLog::error(kTag, QStringLiteral("lifecycle hook error"), currentLogError());
    }
}

QCoro::Task<> CloudConfigSync::restoreCachedCredential()
{
    const std::optional<CloudCredential> cached = co_await currentCredential();
    if (!cached || !cached->isComplete())
        co_return;
    UnifiedLog::info(kTag, QStringLiteral("credential restored from local cache: ") + cached->displaySummary());
    co_await _safeHook(m_hooks->onCloudCredentialApplied(*cached));
}

QCoro::Task<> CloudConfigSync::onLoginSuccess(AccountSession session, QString password)
{
    Q_UNUSED(session);
    Q_UNUSED(password);
    co_return;
}

QCoro::Task<> CloudConfigSync::onLogout()
{
    setPending(std::nullopt);
    UnifiedLog::info(kTag, QStringLiteral("logout: local cloud cache cleared"));
    co_return;
}

QCoro::Task<bool> CloudConfigSync::saveCloudCredential(
    CloudCredential credential, std::optional<QString> password, std::optional<AccountSession> session)
{
    Q_UNUSED(credential);
    Q_UNUSED(password);
    Q_UNUSED(session);
    co_return false;
}

QCoro::Task<> CloudConfigSync::clearLocalCredential()
{
    setPending(std::nullopt);
    UnifiedLog::info(kTag, QStringLiteral("cloud credential cleared locally"));
    co_await _safeHook(m_hooks->onCloudCredentialCleared());
}

QString CloudConfigSync::credentialKey() const
{
    return QStringLiteral("orvell_account_cloud_credential_") + m_config.appId;
}

QCoro::Task<std::optional<CloudCredential>> CloudConfigSync::currentCredential()
{
    std::optional<QString> text;
    try {
        SharedPrefsCredentialStore store;
        text = co_await store.read(credentialKey());
    } catch (...) {
        co_return std::nullopt;
    }
    if (!text || text->isEmpty())
        co_return std::nullopt;
    const Json object = Json::parse(text->toStdString(), nullptr, false);
    if (!object.is_object())
        co_return std::nullopt;
    try {
        co_return CloudCredential::fromJson(object);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> CloudConfigSync::confirmPending()
{
    setPending(std::nullopt);
    co_return;
}

QCoro::Task<> CloudConfigSync::rejectPending()
{
    setPending(std::nullopt);
    co_return;
}

} // namespace veskly
