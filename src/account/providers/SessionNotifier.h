#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

#include <qcoro/qcorotask.h>

#include "account/models/AccountSession.h"
#include "account/models/AppServerConfig.h"
#include "account/providers/AsyncValue.h"

namespace veskly {

class AccountService;

// Publishes the current session to the program, and keeps the password of the current login in
// memory only: the drive key is derived from it.
class SessionNotifier : public QObject {
    Q_OBJECT
public:
    // Starts loading the stored session at once.
    explicit SessionNotifier(AccountService& service, QObject* parent = nullptr);

    const AsyncValue<AccountSession>& value() const { return m_value; }
    // The session held right now (data with a session), else none.
    std::optional<AccountSession> session() const;
    std::optional<QString> loginPassword() const { return m_password; }

    // Throw the server's message (or a fixed text) and publish the failure as the error state.
    QCoro::Task<AccountSession> login(QString email, QString password);
    QCoro::Task<AccountSession> registerAccount(QString email, QString password, QString nickname);
    // Never fails.
    QCoro::Task<> logout();
    QCoro::Task<bool> deleteAccount();
    QCoro::Task<> setSession(AccountSession session);
    QCoro::Task<std::optional<AccountSession>> updateNickname(QString nickname);
    QCoro::Task<bool> sendCaptcha(QString email);
    QCoro::Task<bool> modifyPassword(QString email, QString newPassword, QString captcha);
    // Leaves the error state a failed login or registration left behind: the stored session (or
    // none) is published again. Does nothing in any other state. Never fails.
    QCoro::Task<> clearError();

    // A configuration answer may carry a fresh copy of the session. It is taken only when the answer
    // succeeded and the session belongs to the user already signed in: a configuration answer never
    // signs anyone in. Returns whether it was taken.
    QCoro::Task<bool> adoptSessionFromConfig(AppServerConfig config);

Q_SIGNALS:
    void changed();
    // The signed-in user's password was changed in the program; oldPassword is empty when the
    // session was restored without it (hadOld false).
    void passwordChanged(bool hadOld, const QString& oldPassword, const QString& newPassword);

private:
    QCoro::Task<AccountSession> signIn(QCoro::Task<AccountSession> attempt, QString password);
    static QCoro::Task<> loadStored(QPointer<SessionNotifier> self);
    void publish(AsyncValue<AccountSession> value);

    AccountService& m_service;
    AsyncValue<AccountSession> m_value;
    std::optional<QString> m_password;
    bool m_touched = false; // a publish happened before the stored session was read
};

} // namespace veskly
