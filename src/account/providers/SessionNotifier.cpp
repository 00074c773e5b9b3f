/*
 * Holds the session state and moves it between loading, data and error as account operations
 * finish. Requests and storage are left to AccountService; this class publishes the outcome
 * through publish(), and AccountContainer rebuilds its configuration notifier on each changed().
 * m_touched stops the slow first read of storage from overwriting a newer state, and m_password
 * follows the login in memory.
 */
#include "account/providers/SessionNotifier.h"

#include "account/log/UnifiedLog.h"
#include "account/network/ApiError.h"
#include "account/services/AccountService.h"
#include "account/utils/AccountErrors.h"

namespace veskly {

namespace {
const QString kTag = QStringLiteral("AccountService");

// The text a failed account operation shows: the server's or our own message.
QString shownText(std::exception_ptr failure)
{
    // A stored exception can only be sorted by type by throwing it again. Anything that is neither
    // an ApiError nor a std::exception gets the fixed text.
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& e) {
        return e.msg;
    } catch (const std::exception& e) {
        return exceptionText(e);
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}
} // namespace

SessionNotifier::SessionNotifier(AccountService& service, QObject* parent)
    : QObject(parent)
    , m_service(service)
{
    loadStored(this);
}

// Static, with a QPointer, so that it can finish after the notifier is gone. Since login() sets
// m_touched before its first wait, a stored session that arrives during a login is dropped, even
// if that login then fails.
QCoro::Task<> SessionNotifier::loadStored(QPointer<SessionNotifier> self)
{
    AsyncValue<AccountSession> loaded;
    try {
        loaded = AsyncValue<AccountSession>::data(co_await self->m_service.getLocalSession());
    } catch (...) {
        const auto failure = std::current_exception();
        loaded = AsyncValue<AccountSession>::failed(shownText(failure), failure);
    }
    // A login that finished first wins over the stored session.
    if (self && !self->m_touched)
        self->publish(std::move(loaded));
}

void SessionNotifier::publish(AsyncValue<AccountSession> value)
{
    m_value = std::move(value);
    Q_EMIT changed();
}

std::optional<AccountSession> SessionNotifier::session() const
{
    // Loading and error both give none, so a failed login hides a session held before it until
    // clearError() or a later success.
    return m_value.hasData() ? m_value.value : std::nullopt;
}

QCoro::Task<AccountSession> SessionNotifier::login(QString email, QString password)
{
    m_touched = true;
    try {
        const auto response = co_await m_service.login(email, password);
        // A success code without a session counts as a failure too. Throwing inside the try sends
        // a refusal through the same handler as a network error.
        if (!response.isSuccess() || !response.data)
            throw AccountFailure(response.msg.isEmpty() ? QStringLiteral("登录失败") : response.msg);
        // Set before publishing, so a slot on changed() already finds the new password. The
        // service has saved the session by now.
        m_password = password;
        publish(AsyncValue<AccountSession>::data(*response.data));
        co_return *response.data;
    } catch (...) {
        const auto failure = std::current_exception();
        publish(AsyncValue<AccountSession>::failed(shownText(failure), failure));
        // The caller gets the same failure that was just published, so it may show either one.
        throw;
    }
}

// Takes the same path as login(): a successful registration leaves the user signed in, with the
// password held.
QCoro::Task<AccountSession> SessionNotifier::registerAccount(QString email, QString password, QString nickname)
{
    m_touched = true;
    try {
        const auto response = co_await m_service.registerAccount(email, password, nickname);
        if (!response.isSuccess() || !response.data)
            throw AccountFailure(response.msg.isEmpty() ? QStringLiteral("注册失败") : response.msg);
        m_password = password;
        publish(AsyncValue<AccountSession>::data(*response.data));
        co_return *response.data;
    } catch (...) {
        const auto failure = std::current_exception();
        publish(AsyncValue<AccountSession>::failed(shownText(failure), failure));
        throw;
    }
}

QCoro::Task<> SessionNotifier::logout()
{
    m_touched = true;
    m_password.reset();
    // The server call is best effort: signout() catches its own request failures and its result is
    // ignored, so being offline does not stop the local sign-out.
    if (const auto held = session(); held && !held->objectId.isEmpty())
        co_await m_service.signout(held->objectId);
    try {
        co_await m_service.logout();
    } catch (...) {
        UnifiedLog::warn(kTag, QStringLiteral("clear stored session failed: ") + describeCurrentException());
    }
    publish(AsyncValue<AccountSession>::data(std::nullopt));
}

QCoro::Task<bool> SessionNotifier::deleteAccount()
{
    const auto held = session();
    if (!held || held->email.isEmpty())
        co_return false;
    const auto response = co_await m_service.deleteAccount(held->email, held->objectId);
    // A refusal or network error is thrown but not published, so the user stays signed in and the
    // session is kept.
    if (!response.isSuccess())
        throw AccountFailure(response.msg.isEmpty() ? QStringLiteral("注销失败") : response.msg);
    m_touched = true;
    co_await m_service.logout();
    m_password.reset();
    publish(AsyncValue<AccountSession>::data(std::nullopt));
    co_return true;
}

QCoro::Task<> SessionNotifier::setSession(AccountSession session)
{
    // Saved first: if storage throws, nothing is published and the old value stays.
    co_await m_service.saveSession(session);
    m_touched = true;
    publish(AsyncValue<AccountSession>::data(session));
}

QCoro::Task<std::optional<AccountSession>> SessionNotifier::updateNickname(QString nickname)
{
    auto updated = co_await m_service.updateNickname(nickname);
    // None means that nothing changed, so the published session stays. An updated one has already
    // been saved by the service.
    if (updated) {
        m_touched = true;
        publish(AsyncValue<AccountSession>::data(*updated));
    }
    co_return updated;
}

QCoro::Task<bool> SessionNotifier::sendCaptcha(QString email)
{
    return m_service.sendCaptcha(email);
}

QCoro::Task<bool> SessionNotifier::modifyPassword(QString email, QString newPassword, QString captcha)
{
    QPointer<SessionNotifier> self(this);
    const bool changed = co_await m_service.modifyPassword(email, newPassword, captcha);
    // The server has made the change even if the notifier is gone, so the result is still
    // reported; only the members are off limits.
    if (!changed || !self)
        co_return changed;
    const auto held = session();
    // The password may be changed for an address other than the signed-in one; the held password
    // must not follow then. Case is ignored.
    if (held && held->email.compare(email, Qt::CaseInsensitive) == 0) {
        // After a login with "old" this emits (true, "old", "new"); after a restored session
        // m_password is none, so it emits (false, "", "new"). loginPassword() is already the new
        // one when slots run.
        const std::optional<QString> old = std::exchange(m_password, newPassword);
        Q_EMIT passwordChanged(old.has_value(), old.value_or(QString()), newPassword);
    }
    co_return changed;
}

QCoro::Task<> SessionNotifier::clearError()
{
    if (!m_value.hasError())
        co_return;
    std::optional<AccountSession> stored;
    try {
        // A refused login saves nothing, so storage still has the earlier session. If the read
        // fails, stored stays none and the user appears signed out.
        stored = co_await m_service.getLocalSession();
    } catch (...) {
        UnifiedLog::warn(kTag, QStringLiteral("read stored session failed: ") + describeCurrentException());
    }
    // Something newer (a login that finished meanwhile) wins.
    if (m_value.hasError())
        publish(AsyncValue<AccountSession>::data(std::move(stored)));
}

QCoro::Task<bool> SessionNotifier::adoptSessionFromConfig(AppServerConfig config)
{
    if (!config.session)
        co_return false;
    const auto held = session();
    // An empty held id never matches, or two records without ids would pass as the same user. Held
    // "7" against "8" is refused as well.
    const bool sameUser = held && !held->userid.isEmpty() && config.session->userid == held->userid;
    if (config.statusCode != 600 || !sameUser) {
        UnifiedLog::info(kTag,
            QStringLiteral("config session ignored: code=") + QString::number(config.statusCode)
                + QStringLiteral(", signedIn=") + (held ? QStringLiteral("true") : QStringLiteral("false"))
                + QStringLiteral(", sameUser=") + (sameUser ? QStringLiteral("true") : QStringLiteral("false")));
        co_return false;
    }
    co_await setSession(*config.session);
    co_return true;
}

} // namespace veskly
