#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/config/OrvellAccountConfig.h"
#include "account/lifecycle/CloudCredential.h"

namespace veskly {

class AccountContainer;
class CloudConfigSync;
class LifecycleDispatcher;
class OrvellLifecycle;

// How host code reaches the running account layer. Before the launch it answers "not launched".
class OrvellAccount {
public:
    // Throws StateError before the launch recorded it.
    static const OrvellAccountConfig& config();
    static bool isLaunched();

    static QCoro::Task<bool> saveCloudCredential(CloudCredential credential);
    static QCoro::Task<> clearCloudCredential();
    // Never throws.
    static QCoro::Task<std::optional<CloudCredential>> currentCredential();

    // The launch's records; none before the launch.
    static CloudConfigSync* cloudConfigSync();
    static AccountContainer* container();

    // Privacy consent. "orvell_account_privacy_agreed_" + app id + "_v" + consent version.
    static QString consentFlagKey(const OrvellAccountConfig& config);
    // Whether the launch is holding the host's start work back until the user consents.
    static bool isWaitingForConsent();
    // The consent gate calls this once the flag is stored: the held-back start work runs (the host's
    // start hook is awaited; home-ready and the credential restore follow after the next frame).
    // Does nothing when nothing is held back.
    static QCoro::Task<> consentGiven();
    // The launcher: what to run once consent is given.
    static void holdUntilConsent(std::function<QCoro::Task<>()> startWork);

    // The launcher's records; they live until the process ends.
    static void recordConfig(OrvellAccountConfig config);
    static void recordRuntime(std::unique_ptr<AccountContainer> container, std::unique_ptr<CloudConfigSync> cloud,
        std::unique_ptr<LifecycleDispatcher> dispatcher, std::shared_ptr<OrvellLifecycle> hooks);
    // Tests: forget every record so the layer can be launched again.
    static void resetForTests();
};

} // namespace veskly
