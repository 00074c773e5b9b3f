#pragma once

#include <QObject>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/config/OrvellAccountConfig.h"
#include "account/lifecycle/CloudCredential.h"
#include "account/models/AccountSession.h"

namespace veskly {

class OrvellLifecycle;

// The account-level keeper of the drive credential: restores it at start, pulls it with the account
// configuration after a login, forgets it after a logout. So far only the start reads the local
// cache; the other operations answer as if no credential were stored.
class CloudConfigSync : public QObject {
    Q_OBJECT
public:
    // Does no input or output.
    CloudConfigSync(OrvellAccountConfig config, std::shared_ptr<OrvellLifecycle> hooks, QObject* parent = nullptr);
    ~CloudConfigSync() override;

    // A credential that arrived with the account and waits for the user's confirmation.
    const std::optional<CloudCredential>& pending() const { return m_pending; }

    virtual QCoro::Task<> restoreCachedCredential();
    virtual QCoro::Task<> onLoginSuccess(AccountSession session, QString password);
    virtual QCoro::Task<> onLogout();
    // True only when the credential reached the account's encrypted configuration.
    virtual QCoro::Task<bool> saveCloudCredential(
        CloudCredential credential, std::optional<QString> password, std::optional<AccountSession> session);
    virtual QCoro::Task<> clearLocalCredential();
    // The cached credential; never throws.
    virtual QCoro::Task<std::optional<CloudCredential>> currentCredential();
    // The preference key of the cached credential.
    QString credentialKey() const;
    virtual QCoro::Task<> confirmPending();
    virtual QCoro::Task<> rejectPending();

Q_SIGNALS:
    void pendingChanged();

protected:
    void setPending(std::optional<CloudCredential> credential);
    // Awaits a hook and logs its failure; never throws.
    QCoro::Task<> _safeHook(QCoro::Task<> hook);

    OrvellAccountConfig m_config;
    std::shared_ptr<OrvellLifecycle> m_hooks;
    std::optional<CloudCredential> m_pending;
};

} // namespace veskly
