#pragma once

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

    // The launcher's records; they live until the process ends.
    static void recordConfig(OrvellAccountConfig config);
    static void recordRuntime(std::unique_ptr<AccountContainer> container, std::unique_ptr<CloudConfigSync> cloud,
        std::unique_ptr<LifecycleDispatcher> dispatcher, std::shared_ptr<OrvellLifecycle> hooks);
    // Tests: forget every record so the layer can be launched again.
    static void resetForTests();
};

} // namespace veskly
