#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/config/OrvellAccountConfig.h"
#include "account/lifecycle/CloudCredential.h"
#include "account/models/AccountSession.h"
#include "account/services/CloudConfigService.h"
#include "account/services/SharedPrefsCredentialStore.h"

namespace veskly {

class HttpClient;
class OrvellLifecycle;
class PreferenceStore;

// The account-level keeper of the drive credential: in the account's encrypted configuration, in
// the local cache and, through the lifecycle hooks, in the host's sync. None of its operations
// throws; failures are logged.
class CloudConfigSync : public QObject {
    Q_OBJECT
public:
    // Does no input or output. The account server's client and the process's preferences unless
    // others are given.
    CloudConfigSync(OrvellAccountConfig config, std::shared_ptr<OrvellLifecycle> hooks, QObject* parent = nullptr,
        HttpClient* client = nullptr, PreferenceStore* preferences = nullptr);
    ~CloudConfigSync() override;

    // A credential that arrived with the account and waits for the user's confirmation.
    const std::optional<CloudCredential>& pending() const { return m_pending; }
    // The account's copy could not be decrypted with the current password (changed elsewhere):
    // waits for the user to allow overwriting it with this device's credential.
    bool overwritePending() const { return m_overwrite.has_value(); }

    virtual QCoro::Task<> restoreCachedCredential();
    virtual QCoro::Task<> onLoginSuccess(AccountSession session, QString password);
    virtual QCoro::Task<> onLogout();
    // After the login password changed in the program: the account copy is encrypted again with
    // the new one. The old password is none when it was not held (a restored session).
    virtual QCoro::Task<> onPasswordChanged(
        AccountSession session, std::optional<QString> oldPassword, QString newPassword);
    // True only when the credential reached the account's encrypted configuration.
    virtual QCoro::Task<bool> saveCloudCredential(
        CloudCredential credential, std::optional<QString> password, std::optional<AccountSession> session);
    virtual QCoro::Task<> clearLocalCredential();
    // The cached credential; never throws.
    virtual QCoro::Task<std::optional<CloudCredential>> currentCredential();
    // The preference key of the cached credential.
    QString credentialKey() const;
    // The preference key of the fingerprint of the last confirmed or saved credential.
    QString confirmedKey() const;
    virtual QCoro::Task<> confirmPending();
    virtual QCoro::Task<> rejectPending();
    // Overwrites the undecryptable account copy with {"cloud": this device's credential}; true when
    // the server stored it.
    QCoro::Task<bool> confirmOverwrite();
    void rejectOverwrite();

    CloudConfigService& service() { return m_service; }

Q_SIGNALS:
    void pendingChanged();
    void overwritePendingChanged();

protected:
    void setPending(std::optional<CloudCredential> credential);
    // Awaits a hook and logs its failure; never throws.
    QCoro::Task<> _safeHook(QCoro::Task<> hook);

    struct Pulled {
        std::optional<Json> document;
        bool failed = false;
        bool undecryptable = false;
    };
    QCoro::Task<Pulled> _pullRoot(AccountSession session, QString password);
    QCoro::Task<bool> _pushRoot(AccountSession session, QString password, Json document);
    QCoro::Task<QString> _fetchUserSalt(AccountSession session, QString password);
    QCoro::Task<bool> _mergeAndPush(Json cloud, QString password, AccountSession session);
    QCoro::Task<> _applyCredential(CloudCredential credential, bool silent);
    QCoro::Task<> _handleCredentialArrived(CloudCredential credential);
    QCoro::Task<std::optional<QString>> _confirmedFingerprint();
    QCoro::Task<> _storeConfirmed(std::optional<QString> fingerprint);
    // The account copy did not decrypt: ask before overwriting it, when there is something to write.
    QCoro::Task<> _askToOverwrite(AccountSession session, QString password);

    OrvellAccountConfig m_config;
    std::shared_ptr<OrvellLifecycle> m_hooks;
    CloudConfigService m_service;
    SharedPrefsCredentialStore m_store;
    PreferenceStore* m_preferences;
    std::optional<CloudCredential> m_pending;
    std::optional<QString> m_userSalt;
    std::optional<QString> m_confirmed;
    struct OverwriteRequest {
        AccountSession session;
        QString password;
    };
    std::optional<OverwriteRequest> m_overwrite;
};

} // namespace veskly
