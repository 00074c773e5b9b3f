#pragma once

#include <qcoro/qcorotask.h>

#include "account/lifecycle/CloudCredential.h"
#include "account/network/JsonReaders.h"

namespace veskly {

// The hooks a host program gives the account layer. Each is awaited by its caller and does nothing
// unless the host overrides it.
class OrvellLifecycle {
public:
    virtual ~OrvellLifecycle() = default;

    // Once, before the UI starts.
    virtual QCoro::Task<> onAppStart() { co_return; }
    // Once, after the first frame.
    virtual QCoro::Task<> onHomeReady() { co_return; }
    // After a login whose password is held in memory, before the cloud step.
    virtual QCoro::Task<> onLoginSuccess() { co_return; }
    // After a logout, after the cloud step.
    virtual QCoro::Task<> onLogout() { co_return; }
    // Each time a drive credential is stored locally, also the one restored at start.
    virtual QCoro::Task<> onCloudCredentialApplied(CloudCredential credential)
    {
        Q_UNUSED(credential);
        co_return;
    }
    // After the user removed the locally stored drive credential.
    virtual QCoro::Task<> onCloudCredentialCleared() { co_return; }
    // After a login: the host's own section of the account's configuration (or all of it when it has
    // no sections).
    virtual QCoro::Task<> onAppConfigPulled(Json config)
    {
        Q_UNUSED(config);
        co_return;
    }
};

} // namespace veskly
