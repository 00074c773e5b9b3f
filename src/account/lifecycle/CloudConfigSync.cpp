/*
 * Carries a cloud credential between the account's encrypted document, this device's store and the
 * host's lifecycle hooks. A login pulls the document; a credential whose fingerprint was confirmed
 * earlier is applied at once, another one waits in m_pending for confirmPending or rejectPending.
 * Saving goes the other way: stored locally first, then merged into a freshly pulled document and
 * pushed. When the account copy cannot be decrypted, m_overwrite holds the question until it is
 * confirmed, rejected or dropped by a logout. Where a QPointer guard stands, the flow stops
 * touching this object once it was destroyed during a wait.
 */
#include "account/lifecycle/CloudConfigSync.h"

#include <QPointer>

#include "account/lifecycle/OrvellLifecycle.h"
#include "account/log/UnifiedLog.h"
#include "account/utils/AccountErrors.h"
#include "platform/PreferenceStore.h"

namespace veskly {

namespace {
const QString kTag = QStringLiteral("CloudConfigSync");

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString typeName(const std::exception& e)
{
    return exceptionTypeName(e);
}
} // namespace

// config has been moved from by the time m_service is built, so appId is read from m_config; that
// needs m_config declared ahead of m_service.
CloudConfigSync::CloudConfigSync(OrvellAccountConfig config, std::shared_ptr<OrvellLifecycle> hooks, QObject* parent,
    HttpClient* client, PreferenceStore* preferences)
    : QObject(parent)
    , m_config(std::move(config))
    , m_hooks(std::move(hooks))
    , m_service(m_config.appId, client, preferences)
    , m_store(preferences)
    , m_preferences(preferences)
{
}

CloudConfigSync::~CloudConfigSync() = default;

// The credential goes to m_store under this key, the confirmed fingerprint to the preferences
// under the next one. Both carry appId, so programs with different ids keep separate entries.
QString CloudConfigSync::credentialKey() const
{
    return QStringLiteral("orvell_account_cloud_credential_") + m_config.appId;
}

QString CloudConfigSync::confirmedKey() const
{
    return QStringLiteral("orvell_account_cloud_confirmed_") + m_config.appId;
}

void CloudConfigSync::setPending(std::optional<CloudCredential> credential)
{
    m_pending = std::move(credential);
    Q_EMIT pendingChanged();
}

// An exception from the awaited hook is logged and swallowed here, so the host's error cannot
// break off the save, login or logout that called it.
QCoro::Task<> CloudConfigSync::_safeHook(QCoro::Task<> hook)
{
    try {
        co_await std::move(hook);
    } catch (...) {
        UnifiedLog::error(kTag, QStringLiteral("lifecycle hook error"), currentLogError());
    }
}

// m_confirmed has three states: unset means the preferences were not read yet, empty means no
// confirmation, other text is the fingerprint. A read that throws is remembered as empty too, so
// the credential will need confirming.
QCoro::Task<std::optional<QString>> CloudConfigSync::_confirmedFingerprint()
{
    if (m_confirmed)
        co_return m_confirmed->isEmpty() ? std::nullopt : m_confirmed;
    PreferenceStore& prefs = m_preferences ? *m_preferences : PreferenceStore::instance();
    std::optional<QString> stored;
    try {
        stored = prefs.getString(confirmedKey());
    } catch (...) {
    }
    m_confirmed = stored.value_or(QString());
    co_return m_confirmed->isEmpty() ? std::nullopt : m_confirmed;
}

QCoro::Task<> CloudConfigSync::_storeConfirmed(std::optional<QString> fingerprint)
{
    // Memory comes first: if the write below fails, this object still answers with the new value.
    m_confirmed = fingerprint.value_or(QString());
    PreferenceStore& prefs = m_preferences ? *m_preferences : PreferenceStore::instance();
    try {
        if (fingerprint)
            co_await prefs.setString(confirmedKey(), *fingerprint);
        else
            co_await prefs.remove(confirmedKey());
    } catch (...) {
    }
}

QCoro::Task<> CloudConfigSync::_applyCredential(CloudCredential credential, bool silent)
{
    try {
        co_await m_store.write(credentialKey(), toQString(credential.toJson().dump()));
        UnifiedLog::info(kTag,
            QStringLiteral("credential applied") + (silent ? QStringLiteral("(silent)") : QString())
                + QStringLiteral(": ") + credential.displaySummary());
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("apply credential error: ") + typeName(e));
        // Without a stored copy the hook is not called, so the host is not handed a credential
        // that restoreCachedCredential could not bring back.
        co_return;
    }
    co_await _safeHook(m_hooks->onCloudCredentialApplied(credential));
}

// Tries the account's copy by user id, then by session. An ok answer by user id ends the search; a
// failure or an answer without a document moves on to the session route, provided objectId and
// encryptionSalt are both there. Without them the by-user outcome stands.
QCoro::Task<CloudConfigSync::Pulled> CloudConfigSync::_pullRoot(AccountSession session, QString password)
{
    // The account layer may close while a pull waits: a pull that outlives this object ends as failed
    // without touching it, and its callers stop there.
    QPointer<CloudConfigSync> self(this);
    Pulled pulled;
    if (!session.userid.isEmpty()) {
        try {
            CloudPullResult result = co_await m_service.pullFromCloudByUserDetailed(password, session.userid);
            if (!self) {
                pulled.failed = true;
                co_return pulled;
            }
            if (!result.userSalt.isEmpty())
                m_userSalt = result.userSalt;
            if (result.status == CloudPullStatus::ok) {
                pulled.document = std::move(result.config);
                co_return pulled;
            }
            if (result.status == CloudPullStatus::failed) {
                UnifiedLog::warn(kTag, QStringLiteral("pull byUser failed, fallback to session"));
                pulled.failed = true;
                pulled.undecryptable = result.undecryptable;
            }
        } catch (const std::exception& e) {
            UnifiedLog::warn(
                kTag, QStringLiteral("pull byUser error: ") + typeName(e) + QStringLiteral(", fallback to session"));
            pulled.failed = true;
        }
    }
    if (!self) {
        pulled.failed = true;
        co_return pulled;
    }
    if (session.objectId.isEmpty() || session.encryptionSalt.isEmpty())
        co_return pulled;
    // Saved because the session answer overwrites these flags. If the by-user copy was
    // undecryptable and the session pull then reports a plain failure, the result is still failed
    // and undecryptable; if the session pull succeeds, the by-user failure no longer counts.
    const bool byUserUndecryptable = pulled.undecryptable;
    try {
        CloudPullResult result = co_await m_service.pullFromCloudDetailed(password, session.objectId);
        pulled.document = std::move(result.config);
        pulled.failed = result.status == CloudPullStatus::failed;
        pulled.undecryptable = result.undecryptable || (pulled.failed && byUserUndecryptable);
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("pull bySession error: ") + typeName(e));
        pulled.document.reset();
        pulled.failed = true;
    }
    co_return pulled;
}

QCoro::Task<QString> CloudConfigSync::_fetchUserSalt(AccountSession session, QString password)
{
    QString salt;
    try {
        // Taken also from an answer whose document does not decrypt: the salt is the account's.
        const CloudPullResult pulled
            = co_await m_service.pullFromCloudByUserDetailed(std::move(password), session.userid);
        salt = pulled.userSalt;
    } catch (...) {
    }
    if (!salt.isEmpty())
        m_userSalt = salt;
    co_return salt;
}

// Returns true as soon as one route accepts the document. A by-user push that returns false or
// throws falls through to the session route, which is why document and password are not moved into
// the first call. Without a salt the by-user route is skipped.
QCoro::Task<bool> CloudConfigSync::_pushRoot(AccountSession session, QString password, Json document)
{
    QString salt = m_userSalt.value_or(QString());
    if (!session.userid.isEmpty()) {
        if (salt.isEmpty())
            salt = co_await _fetchUserSalt(session, password);
        if (!salt.isEmpty()) {
            try {
                const bool ok = co_await m_service.pushToCloudByUser(document, password, salt, session.userid);
                if (ok) {
                    UnifiedLog::info(kTag,
                        QStringLiteral("push cloud credential byUser ok: keys=") + QString::number(document.size()));
                    co_return true;
                }
            } catch (const std::exception& e) {
                UnifiedLog::warn(kTag,
                    QStringLiteral("push byUser error: ") + typeName(e) + QStringLiteral(", fallback to session"));
            }
        }
    }
    if (!session.objectId.isEmpty() && !session.encryptionSalt.isEmpty()) {
        try {
            const bool ok
                = co_await m_service.pushToCloud(document, password, session.encryptionSalt, session.objectId);
            UnifiedLog::info(kTag,
                QStringLiteral("push cloud credential bySession ")
                    + (ok ? QStringLiteral("ok") : QStringLiteral("failed")));
            co_return ok;
        } catch (const std::exception& e) {
            UnifiedLog::warn(kTag, QStringLiteral("push bySession error: ") + typeName(e));
        }
    }
    co_return false;
}

// Replaces only the "cloud" section of the document: {"cloud": A, "app.x": B} becomes {"cloud": C,
// "app.x": B}. The other sections have to come from a fresh pull, so a failed pull ends here;
// pushing anyway would lose them. An account without a document, when the pull did not fail,
// starts from an empty object.
QCoro::Task<bool> CloudConfigSync::_mergeAndPush(Json cloud, QString password, AccountSession session)
{
    QPointer<CloudConfigSync> self(this);
    Pulled pulled = co_await _pullRoot(session, password);
    if (!self)
        co_return false;
    if (pulled.failed) {
        UnifiedLog::warn(kTag, QStringLiteral("push cloud credential aborted: pull failed, keep cloud root"));
        if (pulled.undecryptable)
            co_await _askToOverwrite(std::move(session), std::move(password));
        co_return false;
    }
    Json document = pulled.document.value_or(Json::object());
    document["cloud"] = std::move(cloud);
    co_return co_await _pushRoot(std::move(session), std::move(password), std::move(document));
}

// Only records the question; nothing is written until confirmOverwrite. It needs a complete local
// credential, since that is all an overwrite could put in place of the old document. The password
// kept here is the one the new copy will be encrypted with, so after a password change callers
// pass the new one.
QCoro::Task<> CloudConfigSync::_askToOverwrite(AccountSession session, QString password)
{
    const std::optional<CloudCredential> local = co_await currentCredential();
    if (!local || !local->isComplete()) {
        UnifiedLog::warn(kTag, QStringLiteral("account copy undecryptable, no local credential to write"));
        co_return;
    }
    UnifiedLog::warn(kTag, QStringLiteral("account copy undecryptable: asking before overwrite"));
    m_overwrite = OverwriteRequest { std::move(session), std::move(password) };
    Q_EMIT overwritePendingChanged();
}

QCoro::Task<bool> CloudConfigSync::confirmOverwrite()
{
    if (!m_overwrite)
        co_return false;
    // Taken out before the first wait, so a second call during the push finds no request and
    // returns false. The request is used up even if the push then fails.
    OverwriteRequest request = std::move(*m_overwrite);
    m_overwrite.reset();
    Q_EMIT overwritePendingChanged();
    const std::optional<CloudCredential> local = co_await currentCredential();
    if (!local || !local->isComplete())
        co_return false;
    // Nothing of the old document can be read; only this device's credential is written.
    Json document = Json::object();
    document["cloud"] = local->toJson();
    const bool ok = co_await _pushRoot(std::move(request.session), std::move(request.password), std::move(document));
    UnifiedLog::info(kTag, QStringLiteral("undecryptable account copy overwritten: ") + flag(ok));
    co_return ok;
}

void CloudConfigSync::rejectOverwrite()
{
    if (!m_overwrite)
        return;
    m_overwrite.reset();
    UnifiedLog::info(kTag, QStringLiteral("overwrite of undecryptable account copy declined"));
    Q_EMIT overwritePendingChanged();
}

QCoro::Task<> CloudConfigSync::onLoginSuccess(AccountSession session, QString password)
{
    UnifiedLog::info(kTag,
        QStringLiteral("onLoginSuccess start hasUserid=") + flag(!session.userid.isEmpty())
            + QStringLiteral(" hasSessionId=") + flag(!session.objectId.isEmpty()) + QStringLiteral(" hasSalt=")
            + flag(!session.encryptionSalt.isEmpty()));
    QPointer<CloudConfigSync> self(this);
    Pulled pulled = co_await _pullRoot(session, password);
    if (!self)
        co_return;
    if (pulled.failed || !pulled.document) {
        UnifiedLog::warn(kTag,
            QStringLiteral("onLoginSuccess stopped: failed=") + flag(pulled.failed) + QStringLiteral(" hasRoot=")
                + flag(pulled.document.has_value()));
        if (pulled.undecryptable)
            co_await _askToOverwrite(std::move(session), std::move(password));
        co_return;
    }
    // root refers into pulled, which lives in the coroutine frame, so it stays valid across the
    // wait below.
    const Json& root = *pulled.document;
    const Json& cloud = jsonField(root, "cloud");
    if (cloud.is_object()) {
        const CloudCredential credential = CloudCredential::fromJson(cloud);
        if (credential.isComplete())
            co_await _handleCredentialArrived(credential);
        else
            UnifiedLog::warn(kTag, QStringLiteral("cloud section incomplete: type=") + credential.type());
    } else {
        UnifiedLog::info(kTag, QStringLiteral("no cloud section in root, keys=") + cloudConfigSections(root));
    }
    // From here on only a log line is decided: a non-empty root with neither "cloud" nor an "app."
    // key is reported and left as it is.
    bool hasAppSection = false;
    for (const auto& [key, value] : root.items())
        hasAppSection = hasAppSection || QString::fromStdString(key).startsWith(QLatin1String("app."));
    if (!root.empty() && !root.contains("cloud") && !hasAppSection)
        UnifiedLog::info(kTag, QStringLiteral("legacy whole-config detected, pass through"));
}

// A fingerprint equal to the confirmed one is applied without asking. While another credential is
// waiting, a new arrival is dropped, so what confirmPending will apply does not change in between;
// a later login can offer it again.
QCoro::Task<> CloudConfigSync::_handleCredentialArrived(CloudCredential credential)
{
    const std::optional<QString> confirmed = co_await _confirmedFingerprint();
    if (confirmed && *confirmed == credential.fingerprint()) {
        co_await _applyCredential(std::move(credential), true);
        co_return;
    }
    if (m_pending)
        co_return;
    UnifiedLog::info(kTag, QStringLiteral("credential pending confirm: ") + credential.displaySummary());
    setPending(std::move(credential));
}

// Re-encrypts by pulling with the old password and pushing the same document with the new one. An
// undecryptable copy leads to the overwrite question; after other failures, or with no document in
// the account, nothing is pushed.
QCoro::Task<> CloudConfigSync::onPasswordChanged(
    AccountSession session, std::optional<QString> oldPassword, QString newPassword)
{
    QPointer<CloudConfigSync> self(this);
    if (!oldPassword) {
        // Whatever the account holds was encrypted with a password this device never held.
        Pulled check = co_await _pullRoot(session, newPassword);
        if (self && check.undecryptable)
            co_await _askToOverwrite(std::move(session), std::move(newPassword));
        co_return;
    }
    Pulled pulled = co_await _pullRoot(session, *oldPassword);
    if (!self)
        co_return;
    if (pulled.undecryptable) {
        co_await _askToOverwrite(std::move(session), std::move(newPassword));
        co_return;
    }
    if (pulled.failed || !pulled.document) {
        UnifiedLog::info(
            kTag, QStringLiteral("password changed: nothing to re-encrypt, failed=") + flag(pulled.failed));
        co_return;
    }
    const bool ok = co_await _pushRoot(std::move(session), std::move(newPassword), std::move(*pulled.document));
    UnifiedLog::info(kTag, QStringLiteral("password changed: account copy re-encrypted ") + flag(ok));
}

// Returns true only when the account copy was pushed; the local save is attempted either way. The
// fingerprint is confirmed first, so the next login that pulls this credential applies it
// silently. Without a password or a userid the account is left alone, even if the session has an
// objectId.
QCoro::Task<bool> CloudConfigSync::saveCloudCredential(
    CloudCredential credential, std::optional<QString> password, std::optional<AccountSession> session)
{
    co_await _storeConfirmed(credential.fingerprint());
    co_await _applyCredential(credential, false);
    if (session && !session->userid.isEmpty() && password)
        co_return co_await _mergeAndPush(credential.toJson(), std::move(*password), std::move(*session));
    UnifiedLog::info(kTag, QStringLiteral("credential saved local only (offline degrade)"));
    co_return false;
}

QCoro::Task<> CloudConfigSync::restoreCachedCredential()
{
    const std::optional<CloudCredential> cached = co_await currentCredential();
    if (!cached || !cached->isComplete())
        co_return;
    UnifiedLog::info(kTag, QStringLiteral("credential restored from local cache: ") + cached->displaySummary());
    co_await _safeHook(m_hooks->onCloudCredentialApplied(*cached));
}

QCoro::Task<> CloudConfigSync::clearLocalCredential()
{
    QPointer<CloudConfigSync> self(this);
    // An own reference to the hooks, so the cleared hook can still run if this object goes away
    // during the removals.
    std::shared_ptr<OrvellLifecycle> hooks = m_hooks;
    setPending(std::nullopt);
    try {
        co_await m_store.remove(credentialKey());
        UnifiedLog::info(kTag, QStringLiteral("cloud credential cleared locally"));
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("clear credential error: ") + typeName(e));
    }
    // The confirmation goes with the credential: the next login asks again instead of undoing the close.
    if (self)
        co_await _storeConfirmed(std::nullopt);
    co_await _safeHook(hooks->onCloudCredentialCleared());
}

// The state in memory is dropped before the first wait, so the old account's salt, pending
// credential and held password are gone while the removals run. The catch lets the cleared hook
// run even when a removal throws.
QCoro::Task<> CloudConfigSync::onLogout()
{
    m_userSalt.reset();
    setPending(std::nullopt);
    if (m_overwrite) {
        m_overwrite.reset();
        Q_EMIT overwritePendingChanged();
    }
    QPointer<CloudConfigSync> self(this);
    std::shared_ptr<OrvellLifecycle> hooks = m_hooks;
    try {
        co_await m_service.clearLocalConfig();
        if (self)
            co_await m_store.remove(credentialKey());
        if (self)
            co_await _storeConfirmed(std::nullopt);
        UnifiedLog::info(kTag, QStringLiteral("logout: local cloud cache cleared"));
    } catch (...) {
    }
    co_await _safeHook(hooks->onCloudCredentialCleared());
}

// Missing, unreadable or malformed text comes back as nullopt. A credential that parses may still
// be incomplete, so callers check isComplete.
QCoro::Task<std::optional<CloudCredential>> CloudConfigSync::currentCredential()
{
    std::optional<QString> text;
    try {
        text = co_await m_store.read(credentialKey());
    } catch (...) {
        co_return std::nullopt;
    }
    if (!text || text->isEmpty())
        co_return std::nullopt;
    // The false makes a parse error yield a discarded value instead of an exception; the is_object
    // test then rejects it.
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
    if (!m_pending)
        co_return;
    // Copied first, because setPending empties m_pending; clearing it before the waits makes a
    // second call do nothing.
    CloudCredential credential = *m_pending;
    setPending(std::nullopt);
    co_await _storeConfirmed(credential.fingerprint());
    co_await _applyCredential(std::move(credential), false);
}

// The confirmed fingerprint stays as it was, so the same credential is offered again at the next
// login that pulls it.
QCoro::Task<> CloudConfigSync::rejectPending()
{
    setPending(std::nullopt);
    UnifiedLog::info(kTag, QStringLiteral("credential rejected by user"));
    co_return;
}

} // namespace veskly
