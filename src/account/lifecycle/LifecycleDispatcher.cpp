/*
 * Finds logins and logouts by comparing the user id in each session value with the last one seen,
 * and starts the matching steps. The steps are coroutines that nobody awaits, so they hold their
 * own copies of what they need and log their own failures. Password changes arrive by a separate
 * signal and leave the remembered id alone.
 */
#include "account/lifecycle/LifecycleDispatcher.h"

#include "account/lifecycle/CloudConfigSync.h"
#include "account/lifecycle/OrvellLifecycle.h"
#include "account/log/UnifiedLog.h"
#include "account/providers/AccountContainer.h"
#include "account/providers/SessionNotifier.h"
#include "account/utils/AccountErrors.h"

namespace veskly {

namespace {
const QString kTag = QStringLiteral("LifecycleDispatcher");

// Call this from a catch block: the error is not passed in but taken from the exception being
// handled.
void logStepError(const QString& message)
{
    UnifiedLog::error(kTag, message, currentLogError());
}
} // namespace

LifecycleDispatcher::LifecycleDispatcher(
    AccountContainer& container, std::shared_ptr<OrvellLifecycle> hooks, CloudConfigSync& cloud, QObject* parent)
    : QObject(parent)
    , m_container(container)
    , m_hooks(std::move(hooks))
    , m_cloud(cloud)
{
}

void LifecycleDispatcher::attach()
{
    SessionNotifier& session = m_container.sessionProvider();
    connect(&session, &SessionNotifier::changed, this, [this, &session] { _onSessionChanged(session.value()); });
    connect(&session, &SessionNotifier::passwordChanged, this,
        [this, &session](bool hadOld, const QString& oldPassword, const QString& newPassword) {
            const std::optional<AccountSession> current = session.session();
            if (current)
                runPasswordSteps(
                    &m_cloud, *current, hadOld ? std::optional<QString>(oldPassword) : std::nullopt, newPassword);
        });
    // The signals report later changes only, so a session that already exists is picked up by this
    // direct call.
    _onSessionChanged(session.value());
    UnifiedLog::info(kTag, QStringLiteral("dispatcher attached"));
}

void LifecycleDispatcher::_onSessionChanged(const AsyncValue<AccountSession>& value)
{
    // A value without data counts as signed out. From no id, "" does nothing, then "42" is a
    // login, a second "42" does nothing and "" is a logout.
    const QString newId = value.hasData() && value.value ? value.value->userid : QString();
    const bool wasSignedOut = !m_lastUserId || m_lastUserId->isEmpty();

    if (!newId.isEmpty() && wasSignedOut) {
        const auto password = m_container.sessionProvider().loginPassword();
        // Without a held password none of the login steps run, the host's onLoginSuccess hook
        // included.
        if (!password) {
            UnifiedLog::info(kTag, QStringLiteral("session restored (no password): cloud sync skipped"));
        } else {
            UnifiedLog::info(kTag, QStringLiteral("login success: userid=present, cloud sync starting"));
            runLoginSteps(m_hooks, &m_cloud, *value.value, *password);
        }
    } else if (newId.isEmpty() && !wasSignedOut) {
        UnifiedLog::info(kTag, QStringLiteral("logout detected"));
        runLogoutSteps(m_hooks, &m_cloud);
    }
    // Stored on every path, so a session restored without a password still counts as signed in and
    // its end runs the logout steps.
    m_lastUserId = newId;
}

// Each step has its own try block, so a failing hook does not keep the cloud step from running.
// The QPointer is tested after the hook was awaited, because the cloud object may be destroyed in
// the meantime.
QCoro::Task<> LifecycleDispatcher::runLoginSteps(
    std::shared_ptr<OrvellLifecycle> hooks, QPointer<CloudConfigSync> cloud, AccountSession session, QString password)
{
    try {
        co_await hooks->onLoginSuccess();
    } catch (...) {
        logStepError(QStringLiteral("onLoginSuccess hook error"));
    }
    try {
        if (cloud)
            co_await cloud->onLoginSuccess(std::move(session), std::move(password));
    } catch (...) {
        logStepError(QStringLiteral("cloud sync on login error"));
    }
}

QCoro::Task<> LifecycleDispatcher::runPasswordSteps(
    QPointer<CloudConfigSync> cloud, AccountSession session, std::optional<QString> oldPassword, QString newPassword)
{
    try {
        if (cloud)
            co_await cloud->onPasswordChanged(std::move(session), std::move(oldPassword), std::move(newPassword));
    } catch (...) {
        logStepError(QStringLiteral("cloud sync on password change error"));
    }
}

// The reverse of the login order: the host's hook runs once the cloud step has ended, whether it
// succeeded or failed.
QCoro::Task<> LifecycleDispatcher::runLogoutSteps(
    std::shared_ptr<OrvellLifecycle> hooks, QPointer<CloudConfigSync> cloud)
{
    try {
        if (cloud)
            co_await cloud->onLogout();
    } catch (...) {
        logStepError(QStringLiteral("cloud sync on logout error"));
    }
    try {
        co_await hooks->onLogout();
    } catch (...) {
        logStepError(QStringLiteral("onLogout hook error"));
    }
}

} // namespace veskly
