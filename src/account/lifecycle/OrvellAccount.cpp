/*
 * Holds the account layer's single set of process-wide records and answers host code from them.
 * The launcher stores the configuration first and the runtime objects after it; the credential
 * calls then forward to the recorded CloudConfigSync, and without one they return false, none or
 * simply finish. Start work held back for consent is kept here too, until consentGiven takes it
 * out and runs it.
 */
#include "account/lifecycle/OrvellAccount.h"

#include "account/lifecycle/CloudConfigSync.h"
#include "account/lifecycle/LifecycleDispatcher.h"
#include "account/lifecycle/OrvellLifecycle.h"
#include "account/log/UnifiedLog.h"
#include "account/network/HttpHost.h"
#include "account/providers/AccountContainer.h"
#include "account/providers/SessionNotifier.h"
#include "account/utils/AccountErrors.h"

namespace veskly {

namespace {
// The member order matters: members are destroyed in reverse, so the dispatcher goes before the
// cloud object and the container it refers to.
struct Records {
    std::optional<OrvellAccountConfig> config;
    std::shared_ptr<OrvellLifecycle> hooks;
    std::unique_ptr<AccountContainer> container;
    std::unique_ptr<CloudConfigSync> cloud;
    std::unique_ptr<LifecycleDispatcher> dispatcher;
    std::function<QCoro::Task<>()> heldUntilConsent;
};

Records& records()
{
    static Records launched;
    return launched;
}
} // namespace

const OrvellAccountConfig& OrvellAccount::config()
{
    if (!records().config)
        throw StateError(QStringLiteral("OrvellAccount 未初始化，请使用 runOrvellApp() 启动"));
    return *records().config;
}

// Looks at the configuration alone, so it is already true between recordConfig and recordRuntime,
// while container and cloudConfigSync still return null.
bool OrvellAccount::isLaunched()
{
    return records().config.has_value();
}

CloudConfigSync* OrvellAccount::cloudConfigSync()
{
    return records().cloud.get();
}

AccountContainer* OrvellAccount::container()
{
    return records().container.get();
}

QCoro::Task<bool> OrvellAccount::saveCloudCredential(CloudCredential credential)
{
    CloudConfigSync* cloud = cloudConfigSync();
    if (!cloud) {
        UnifiedLog::info(
            QStringLiteral("OrvellAccount"), QStringLiteral("saveCloudCredential skipped: SDK not launched"));
        co_return false;
    }
    // The container needs no check of its own, since recordRuntime stores it together with the
    // cloud object tested above.
    SessionNotifier& session = records().container->sessionProvider();
    std::optional<QString> password = session.loginPassword();
    std::optional<AccountSession> current = session.session();
    co_return co_await cloud->saveCloudCredential(std::move(credential), std::move(password), std::move(current));
}

QCoro::Task<> OrvellAccount::clearCloudCredential()
{
    if (CloudConfigSync* cloud = cloudConfigSync())
        co_await cloud->clearLocalCredential();
}

QCoro::Task<std::optional<CloudCredential>> OrvellAccount::currentCredential()
{
    CloudConfigSync* cloud = cloudConfigSync();
    if (!cloud)
        co_return std::nullopt;
    // The await has to stay inside the try block: returning the task itself would let its
    // exception reach the caller.
    try {
        co_return co_await cloud->currentCredential();
    } catch (...) {
        co_return std::nullopt;
    }
}

// App id "demo" with consent version 2 gives "orvell_account_privacy_agreed_demo_v2". Raising the
// version changes the key, so a consent stored for an older version no longer counts.
QString OrvellAccount::consentFlagKey(const OrvellAccountConfig& config)
{
    return QStringLiteral("orvell_account_privacy_agreed_") + config.appId + QStringLiteral("_v")
        + QString::number(config.consentVersion);
}

bool OrvellAccount::isWaitingForConsent()
{
    return bool(records().heldUntilConsent);
}

void OrvellAccount::holdUntilConsent(std::function<QCoro::Task<>()> startWork)
{
    records().heldUntilConsent = std::move(startWork);
}

QCoro::Task<> OrvellAccount::consentGiven()
{
    // Taken first: a second consent (another gate) finds nothing to run.
    std::function<QCoro::Task<>()> held = std::exchange(records().heldUntilConsent, {});
    // The function must stay in this local until the await ends: a coroutine lambda reads its
    // captures from the function object, not from its own frame.
    if (held)
        co_await held();
}

void OrvellAccount::recordConfig(OrvellAccountConfig config)
{
    records().config = std::move(config);
}

void OrvellAccount::recordRuntime(std::unique_ptr<AccountContainer> container, std::unique_ptr<CloudConfigSync> cloud,
    std::unique_ptr<LifecycleDispatcher> dispatcher, std::shared_ptr<OrvellLifecycle> hooks)
{
    auto& launched = records();
    launched.container = std::move(container);
    launched.cloud = std::move(cloud);
    launched.dispatcher = std::move(dispatcher);
    launched.hooks = std::move(hooks);
}

void OrvellAccount::resetForTests()
{
    auto& launched = records();
    // The dispatcher goes first because it holds references to both the cloud object and the
    // container.
    launched.dispatcher.reset();
    launched.cloud.reset();
    launched.container.reset();
    launched.hooks.reset();
    launched.config.reset();
    launched.heldUntilConsent = {};
    HttpHost::resetForTests();
}

} // namespace veskly
