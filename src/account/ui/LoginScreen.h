#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

#include "account/models/AccountSession.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace veskly {

class PageBar;
class AccountTextField;
class BusyButton;
class SessionNotifier;

// The page's step: the e-mail first, then a login or a registration.
enum class AuthMode { email, login, register_ };

// Signs in to the account, or creates one, e-mail first: the server tells whether the address is
// registered, and the page goes on as a login (password) or a registration (password and nickname).
// Nothing is sent before the user accepts the agreement and the privacy policy. Closes itself after
// a successful login or registration.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoginScreen(QWidget* parent = nullptr);

    AuthMode mode() const { return m_mode; }
    bool isBusy() const { return m_busy; }
    bool isAgreementAccepted() const;

    AccountTextField* emailField() const { return m_email; }
    AccountTextField* passwordField() const { return m_password; }
    AccountTextField* nicknameField() const { return m_nickname; }
    BusyButton* submitButton() const { return m_submit; }
    QCheckBox* agreementBox() const { return m_agreement; }
    QPushButton* forgotLink() const { return m_forgot; }
    PageBar* pageBar() const { return m_bar; }
    QLabel* titleLabel() const { return m_title; }

    // The submit button's action.
    QCoro::Task<> onSubmitTapped();

Q_SIGNALS:
    // A request finished (whatever its outcome).
    void requestFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setMode(AuthMode mode);
    void setBusy(bool busy);
    void back();
    QCoro::Task<bool> showAgreementDialog();
    QCoro::Task<> performModeAction();
    QCoro::Task<> checkEmail();
    // Runs a login or registration while busy; closes the page on success. Gives the failure, or
    // none on success or when the page closed meanwhile.
    using SignInAttempt = std::function<QCoro::Task<AccountSession>(SessionNotifier&)>;
    struct SignInOutcome {
        std::exception_ptr failure;
    };
    QCoro::Task<SignInOutcome> signIn(SignInAttempt attempt);
    QCoro::Task<> submitLogin();
    QCoro::Task<> submitRegister();
    void goForgot();

    AuthMode m_mode = AuthMode::email;
    bool m_busy = false;
    PageBar* m_bar = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    AccountTextField* m_email = nullptr;
    AccountTextField* m_password = nullptr;
    AccountTextField* m_nickname = nullptr;
    QPushButton* m_forgot = nullptr;
    BusyButton* m_submit = nullptr;
    QCheckBox* m_agreement = nullptr;
};

} // namespace veskly
