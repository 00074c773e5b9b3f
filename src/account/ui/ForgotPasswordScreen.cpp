/*
 * Resets a forgotten password in two steps on one page: a code is sent to the email address, then
 * the code and a new password are submitted together. setStep() switches the texts and inputs
 * between the steps, and one action button serves both. A successful send starts a countdown that
 * holds back the resend button until it ends. Both requests share m_busy, so only one runs at a
 * time, and both check through a QPointer that the page still exists once the answer arrives.
 */
#include "account/ui/ForgotPasswordScreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "account/providers/AccountContainer.h"
#include "account/providers/SessionNotifier.h"
#include "account/ui/AccountWidgets.h"
#include "kit/SnackBar.h"
#include "platform/Clock.h"
#include "platform/StyleColor.h"

namespace veskly {

namespace {
// How long the success message stays up, in milliseconds.
constexpr int kSuccessMs = 4000;
} // namespace

ForgotPasswordScreen::ForgotPasswordScreen(std::optional<QString> presetEmail, QWidget* parent)
    : QWidget(parent)
    , m_timer(std::make_unique<OneShotTimer>(this))
{
    setObjectName(QStringLiteral("ForgotPasswordScreen"));
    const bool dark = isDarkTheme(this);
    const OrvellAccountTheme theme = accountTheme();

    const FormPageFrame frame = buildFormPage(this);
    connect(frame.bar, &PageBar::backPressed, this, [this] { popPage(this); });
    QVBoxLayout* column = frame.column;
    QWidget* form = frame.form;
    m_title = frame.title;
    m_subtitle = frame.subtitle;

    m_email = makeEmailField(form);
    m_email->setObjectName(QStringLiteral("ResetEmail"));
    if (presetEmail)
        m_email->setText(*presetEmail);
    column->addWidget(m_email);

    // The second step's inputs, shown together.
    m_resetInputs = new QWidget(form);
    auto* inputs = new QVBoxLayout(m_resetInputs);
    inputs->setContentsMargins(0, 16, 0, 0);
    inputs->setSpacing(16);
    m_captcha = new AccountTextField(QStringLiteral("验证码"), IconName::verifiedUser, m_resetInputs);
    m_captcha->setObjectName(QStringLiteral("ResetCaptcha"));
    m_captcha->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    // The end of the code input: the seconds left, or "重发" once they ran out.
    auto* trailing = new QStackedWidget;
    m_countdownLabel = accountText(QString(), 13, QFont::Normal, trailing);
    m_countdownLabel->setObjectName(QStringLiteral("ResetCountdown"));
    m_countdownLabel->setWordWrap(false);
    m_countdownLabel->setAlignment(Qt::AlignCenter);
    setTextColor(m_countdownLabel, theme.textTertiary(dark));
    m_resend = new QPushButton(QStringLiteral("重发"), trailing);
    m_resend->setObjectName(QStringLiteral("ResetResend"));
    m_resend->setCursor(Qt::PointingHandCursor);
    m_resend->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-size: 13px; font-weight: 600; padding: 0 8px;"
                                           " min-height: 30px; background: transparent; }")
                                .arg(cssColor(theme.primary)));
    connect(m_resend, &QPushButton::clicked, this, [this] { runUnawaited(sendCaptcha()); });
    trailing->addWidget(m_countdownLabel);
    trailing->addWidget(m_resend);
    trailing->setFixedSize(56, 32);
    m_captcha->setTrailing(trailing);
    inputs->addWidget(m_captcha);
    m_newPassword = new AccountTextField(QStringLiteral("新密码"), IconName::lock, m_resetInputs);
    m_newPassword->setObjectName(QStringLiteral("ResetNewPassword"));
    m_newPassword->makePassword();
    inputs->addWidget(m_newPassword);
    m_confirm = new AccountTextField(QStringLiteral("确认密码"), IconName::lock, m_resetInputs);
    m_confirm->setObjectName(QStringLiteral("ResetConfirm"));
    m_confirm->makePassword();
    inputs->addWidget(m_confirm);
    column->addWidget(m_resetInputs);
    column->addSpacing(28);

    m_action = new BusyButton(QString(), form);
    m_action->setObjectName(QStringLiteral("ResetAction"));
    m_action->setColor(theme.primary);
    connect(m_action, &QPushButton::clicked, this,
        [this] { runUnawaited(m_step == ResetStep::sendCaptcha ? sendCaptcha() : resetPassword()); });
    column->addWidget(m_action);
    column->addStretch(1);
    // Comes last because it touches the widgets made above; it also gives the action button its
    // first text.
    setStep(ResetStep::sendCaptcha);
}

ForgotPasswordScreen::~ForgotPasswordScreen() = default;

// The address is locked in the reset step, so the code and the new password go out with the
// address the code was sent to. This step also puts the focus in the code field.
void ForgotPasswordScreen::setStep(ResetStep step)
{
    m_step = step;
    const bool reset = step == ResetStep::reset;
    m_title->setText(reset ? QStringLiteral("重置密码") : QStringLiteral("忘记密码"));
    m_subtitle->setText(reset ? QStringLiteral("输入验证码和新密码") : QStringLiteral("输入注册邮箱，发送验证码"));
    m_action->setText(reset ? QStringLiteral("重置密码") : QStringLiteral("发送验证码"));
    m_action->update();
    m_email->setEditable(!reset);
    m_resetInputs->setVisible(reset);
    showCountdown();
    if (reset)
        m_captcha->edit()->setFocus();
}

void ForgotPasswordScreen::setBusy(bool busy)
{
    m_busy = busy;
    m_action->setBusy(busy);
}

void ForgotPasswordScreen::showCountdown()
{
    m_countdownLabel->setText(QString::number(m_countdown) + QLatin1Char('s'));
    auto* stack = static_cast<QStackedWidget*>(m_countdownLabel->parentWidget());
    stack->setCurrentWidget(m_countdown > 0 ? static_cast<QWidget*>(m_countdownLabel) : m_resend);
}

// Starts over from the full count, also after a resend. Stopping the timer first drops a tick
// still pending, as two chains of ticks would count down twice as fast.
void ForgotPasswordScreen::startCountdown()
{
    m_countdown = kCountdownSeconds;
    m_timer->stop();
    showCountdown();
    m_timer->start(1000, [this] { tick(); });
}

// The timer fires once per start, so each tick orders the next. From 2 it goes to 1 and starts the
// timer again; at 0 it stops, and showCountdown() brings up the resend button.
void ForgotPasswordScreen::tick()
{
    --m_countdown;
    showCountdown();
    if (m_countdown > 0)
        m_timer->start(1000, [this] { tick(); });
}

// Serves both the first request and the resend. An exception counts like a refusal: the error
// appears at the email field, and the step and countdown stay as they are.
QCoro::Task<> ForgotPasswordScreen::sendCaptcha()
{
    if (m_busy)
        co_return;
    const std::optional<QString> address = takeEmail(m_email);
    if (!address)
        co_return;
    const QString email = *address;
    setBusy(true);
    QPointer<ForgotPasswordScreen> self(this);
    SessionNotifier& session = accountContainer().sessionProvider();
    bool sent = false;
    try {
        sent = co_await session.sendCaptcha(email);
    } catch (...) {
        sent = false;
    }
    if (!self)
        co_return;
    setBusy(false);
    if (sent) {
        // A resend is already in the reset step. Skipping setStep() there leaves the focus where
        // the user has it.
        if (m_step != ResetStep::reset)
            setStep(ResetStep::reset);
        startCountdown();
    } else {
        m_email->setError(QStringLiteral("发送失败，请重试"));
    }
    Q_EMIT requestFinished();
}

// Checks the input, then asks for the change. Both fields are checked before returning, so an
// empty code and a bad password are reported together.
QCoro::Task<> ForgotPasswordScreen::resetPassword()
{
    if (m_busy)
        co_return;
    const QString email = m_email->text().trimmed();
    const QString captcha = m_captcha->text().trimmed();
    const QString password = m_newPassword->text(); // passwords are never trimmed
    const QString confirm = m_confirm->text();
    m_captcha->setError(captcha.isEmpty() ? QStringLiteral("请输入验证码") : QString());
    // The first failing rule wins: "abc12" is reported as too short even if the confirmation
    // differs too. A mismatch is shown at the new password, not at the confirmation.
    m_newPassword->setError(password.isEmpty() ? QStringLiteral("请输入新密码")
            : password.length() < 6            ? QStringLiteral("密码至少6位")
            : password != confirm              ? QStringLiteral("两次密码不一致")
                                               : QString());
    if (!m_captcha->error().isEmpty() || !m_newPassword->error().isEmpty())
        co_return;
    setBusy(true);
    QPointer<ForgotPasswordScreen> self(this);
    SessionNotifier& session = accountContainer().sessionProvider();
    // Three outcomes: true for a changed password, false for a refusal, and empty if the request
    // threw. The last two lead to different messages at the code field.
    std::optional<bool> reset;
    try {
        reset = co_await session.modifyPassword(email, password, captcha);
    } catch (...) {
    }
    if (!self)
        co_return;
    setBusy(false);
    Q_EMIT requestFinished();
    if (reset == true) {
        // Shown before the page is popped, while this widget still has its place in the window.
        showSnackBar(
            this, QStringLiteral("密码重置成功，请重新登录"), kSuccessMs, std::nullopt, accountTheme().success);
        popPage(this);
    } else {
        m_captcha->setError(reset ? QStringLiteral("验证码错误或已过期") : QStringLiteral("重置失败，请重试"));
    }
}

} // namespace veskly
