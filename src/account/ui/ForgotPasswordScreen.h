#pragma once

#include <QWidget>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;

namespace veskly {

class AccountTextField;
class BusyButton;
class OneShotTimer;

enum class ResetStep { sendCaptcha, reset };

// Sets a new account password with a code the server mails to the address: first the address and a
// request for a code, then the code with the new password. Closes itself after a successful reset;
// the signed-in session is left alone.
class ForgotPasswordScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCountdownSeconds = 60;

    explicit ForgotPasswordScreen(std::optional<QString> presetEmail = std::nullopt, QWidget* parent = nullptr);
    ~ForgotPasswordScreen() override;

    ResetStep step() const { return m_step; }
    bool isBusy() const { return m_busy; }
    int countdown() const { return m_countdown; }

    AccountTextField* emailField() const { return m_email; }
    AccountTextField* captchaField() const { return m_captcha; }
    AccountTextField* newPasswordField() const { return m_newPassword; }
    AccountTextField* confirmField() const { return m_confirm; }
    BusyButton* actionButton() const { return m_action; }
    QPushButton* resendButton() const { return m_resend; }
    QLabel* countdownLabel() const { return m_countdownLabel; }

    QCoro::Task<> sendCaptcha();
    QCoro::Task<> resetPassword();

Q_SIGNALS:
    void requestFinished();

private:
    void setStep(ResetStep step);
    void setBusy(bool busy);
    void startCountdown();
    void tick();
    void showCountdown();

    ResetStep m_step = ResetStep::sendCaptcha;
    bool m_busy = false;
    int m_countdown = 0;
    std::unique_ptr<OneShotTimer> m_timer;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    AccountTextField* m_email = nullptr;
    QWidget* m_resetInputs = nullptr;
    AccountTextField* m_captcha = nullptr;
    AccountTextField* m_newPassword = nullptr;
    AccountTextField* m_confirm = nullptr;
    BusyButton* m_action = nullptr;
    QPushButton* m_resend = nullptr;
    QLabel* m_countdownLabel = nullptr;
};

} // namespace veskly
