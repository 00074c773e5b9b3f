/*
 * Lays out the sign-in page and runs its steps as coroutines. A press on the submit button enters
 * onSubmitTapped, which settles the agreement first and then calls the handler of the current
 * mode: checkEmail picks the next mode from the server's answer, while submitLogin and
 * submitRegister validate their fields and hand the request to signIn. m_mode decides which fields
 * show and what the button does; m_busy drops presses while a request runs. The page may be
 * destroyed during a wait, so resumed code checks a QPointer, or signIn's result, before touching
 * it.
 */
#include "account/ui/LoginScreen.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "account/lifecycle/OrvellAccount.h"
#include "account/network/ApiError.h"
#include "account/providers/AccountContainer.h"
#include "account/providers/SessionNotifier.h"
#include "account/services/AccountService.h"
#include "account/ui/AccountWidgets.h"
#include "account/ui/ForgotPasswordScreen.h"
#include "account/utils/AccountErrors.h"
#include "account/utils/OrvellBrowser.h"
#include "kit/BoomSheet.h"
#include "kit/PageStack.h"
#include "kit/SnackBar.h"
#include "platform/StyleColor.h"

namespace veskly {

namespace {

constexpr int kTipMs = 3000;

// The agreement checkbox: a rounded box that fills with the brand colour and a white tick.
class AgreementCheck : public QCheckBox {
public:
    explicit AgreementCheck(QWidget* parent)
        : QCheckBox(parent)
    {
        setFixedSize(22, 22);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset turns the 22 px widget into a 17 px box from 2.5 to 19.5, which leaves room
        // for the outline's pen. The tick below is placed by fractions of that box: it starts at
        // about (6.6, 11), turns at (9.8, 14.4) and ends at (15.8, 7.6).
        const QRectF box = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
        const QColor brand = accountTheme().primary;
        if (isChecked()) {
            QPainterPath path;
            path.addRoundedRect(box, 5, 5);
            p.fillPath(path, brand);
            QPainterPath tick;
            tick.moveTo(box.left() + box.width() * 0.24, box.center().y());
            tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.7);
            tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.3);
            p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPath(tick);
        } else {
            p.setPen(QPen(palette().color(QPalette::PlaceholderText), 1.5));
            p.drawRoundedRect(box, 5, 5);
        }
    }
    // The style's own click area follows the indicator and text it would draw. This box paints
    // itself, so the whole square takes the click.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// What a failed login or registration shows: an ApiError carries a transport or server failure;
// any other failure is the server refusing.
enum class FailureKind { transport, businessOrCanceled, refused };

// Rethrows the stored exception to sort it by type. ApiError is caught ahead of std::exception so
// that its type can be read. Something that is not a std::exception counts as refused and leaves
// *text as the caller set it, so callers pass an empty string.
FailureKind kindOf(std::exception_ptr failure, QString* text)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& e) {
        *text = e.msg;
        return e.type == ApiErrorType::business || e.type == ApiErrorType::canceled ? FailureKind::businessOrCanceled
                                                                                    : FailureKind::transport;
    } catch (const std::exception& e) {
        *text = exceptionText(e);
    } catch (...) {
    }
    return FailureKind::refused;
}

QWidget* agreementLink(const QString& title, const QString& url, const QColor& color, QWidget* parent)
{
    auto* row = new RoundedCard(parent);
    row->setObjectName(QStringLiteral("AgreementLink"));
    row->setCursor(Qt::PointingHandCursor);
    row->setColors(withOpacity(color, 0.06), QColor(), 10);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    auto* icon = new QLabel(row);
    icon->setPixmap(Icons::pixmap(IconName::file, color, 18, row->devicePixelRatioF()));
    layout->addWidget(icon);
    QLabel* label = accountText(title, 14, QFont::Medium, row);
    setTextColor(label, color);
    layout->addWidget(label, 1);
    auto* open = new QLabel(row);
    open->setPixmap(Icons::pixmap(IconName::openInNew, color, 16, row->devicePixelRatioF()));
    layout->addWidget(open);
    // The address and title are captured by value because the click comes long after this function
    // has returned. With an empty address the row still shows, but a click does nothing.
    QObject::connect(row, &RoundedCard::clicked, row, [url, title] {
        if (!url.isEmpty())
            runUnawaited(OrvellBrowser::open(url, LinkOrigin::program, title));
    });
    return row;
}

} // namespace

// Builds the controls of all three modes once; setMode later only shows, hides and relabels them.
// Colours and link addresses are read from the configuration here and stay as they are for the
// life of the page.
LoginScreen::LoginScreen(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("LoginScreen"));
    const bool dark = isDarkTheme(this);
    const OrvellAccountTheme theme = accountTheme();
    const OrvellAccountConfig config = accountContainer().accountConfigProvider();

    const FormPageFrame frame = buildFormPage(this);
    m_bar = frame.bar;
    // Back leaves the page only from the e-mail step; from a login or registration it returns to
    // that step.
    connect(m_bar, &PageBar::backPressed, this, [this] {
        if (m_mode == AuthMode::email)
            popPage(this);
        else
            back();
    });
    QVBoxLayout* column = frame.column;
    QWidget* form = frame.form;
    m_title = frame.title;
    m_subtitle = frame.subtitle;

    m_email = makeEmailField(form);
    m_email->setObjectName(QStringLiteral("LoginEmail"));
    column->addWidget(m_email);
    column->addSpacing(16);
    m_password = new AccountTextField(QStringLiteral("密码"), IconName::lock, form);
    m_password->setObjectName(QStringLiteral("LoginPassword"));
    m_password->makePassword();
    column->addWidget(m_password);
    m_forgot = new QPushButton(QStringLiteral("忘记密码？"), form);
    m_forgot->setObjectName(QStringLiteral("LoginForgot"));
    m_forgot->setCursor(Qt::PointingHandCursor);
    m_forgot->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-size: 13px; padding: 6px 2px; min-height: 0;"
                                           " background: transparent; }")
                                .arg(cssColor(theme.primary)));
    connect(m_forgot, &QPushButton::clicked, this, [this] { goForgot(); });
    column->addWidget(m_forgot, 0, Qt::AlignRight);
    column->addSpacing(14);
    m_nickname = new AccountTextField(QStringLiteral("昵称"), IconName::person, form);
    m_nickname->setObjectName(QStringLiteral("LoginNickname"));
    column->addWidget(m_nickname);
    column->addSpacing(24);

    m_submit = new BusyButton(QString(), form);
    m_submit->setObjectName(QStringLiteral("LoginSubmit"));
    m_submit->setColor(theme.primary);
    // The click handler cannot wait for a coroutine, so the task is started on its own;
    // onSubmitTapped itself guards against a second press.
    connect(m_submit, &QPushButton::clicked, this, [this] { runUnawaited(onSubmitTapped()); });
    column->addWidget(m_submit);
    column->addSpacing(18);

    // The agreement row.
    auto* agreement = new QHBoxLayout;
    agreement->setSpacing(2);
    m_agreement = new AgreementCheck(form);
    m_agreement->setObjectName(QStringLiteral("LoginAgreement"));
    // The checkbox has no text of its own, since the sentence beside it is made of separate labels
    // and links. The name gives screen readers the whole sentence.
    m_agreement->setAccessibleName(QStringLiteral("我已阅读并同意用户协议和隐私政策"));
    agreement->addWidget(m_agreement);
    agreement->addSpacing(4);
    const QColor grey = theme.textSecondary(dark);
    auto addText = [&](const QString& text) {
        QLabel* label = accountText(text, 13, QFont::Normal, form);
        label->setWordWrap(false);
        setTextColor(label, grey);
        agreement->addWidget(label);
    };
    // The outer lambda may capture by reference because it runs only inside the constructor. The
    // click handler within it outlives the constructor and so copies the address and text.
    auto addLink = [&](const QString& text, const QString& url, const QString& name) {
        auto* link = new LinkLabel(text, theme.primary, 13, form);
        link->setObjectName(name);
        connect(link, &LinkLabel::clicked, this, [url, text] {
            if (!url.isEmpty())
                runUnawaited(OrvellBrowser::open(url, LinkOrigin::program, text));
        });
        agreement->addWidget(link);
    };
    addText(QStringLiteral("我已阅读并同意 "));
    addLink(QStringLiteral("用户协议"), config.agreementUrl(), QStringLiteral("LoginAgreementLink"));
    addText(QStringLiteral(" 和 "));
    addLink(QStringLiteral("隐私政策"), config.privacyUrl(), QStringLiteral("LoginPrivacyLink"));
    agreement->addStretch(1);
    column->addLayout(agreement);
    column->addStretch(1);
    // Must come after all the controls exist, since setMode uses the title, the fields and the
    // button without null checks.
    setMode(AuthMode::email);
}

bool LoginScreen::isAgreementAccepted() const
{
    return m_agreement->isChecked();
}

// Showing the page again does not pass through setMode, so the e-mail field gets the focus here as
// well. In the other modes the focus is left where it was.
void LoginScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_mode == AuthMode::email)
        m_email->edit()->setFocus();
}

// Switches the page to a mode without clearing any field; back() does that. Callers rely on it: a
// registration that turns into a login keeps the typed password.
void LoginScreen::setMode(AuthMode mode)
{
    m_mode = mode;
    switch (mode) {
    case AuthMode::email:
        m_title->setText(QStringLiteral("登录或注册"));
        m_subtitle->setText(QStringLiteral("输入邮箱继续：已注册直接登录，新用户自动创建账号"));
        m_submit->setText(QStringLiteral("继续"));
        break;
    case AuthMode::login:
        m_title->setText(QStringLiteral("欢迎回来"));
        m_subtitle->setText(QStringLiteral("登录你的Orvell账号"));
        m_submit->setText(QStringLiteral("登录"));
        break;
    case AuthMode::register_:
        m_title->setText(QStringLiteral("创建账号"));
        m_subtitle->setText(QStringLiteral("注册后即可使用全部功能"));
        m_submit->setText(QStringLiteral("注册"));
        break;
    }
    // The address is locked after the first step, so the login or registration that follows is
    // sent for the address that was checked. To change it the user has to go back.
    m_email->setEditable(mode == AuthMode::email);
    m_password->setVisible(mode != AuthMode::email);
    m_forgot->setVisible(mode == AuthMode::login);
    m_nickname->setVisible(mode == AuthMode::register_);
    m_submit->update();
    if (mode == AuthMode::email)
        m_email->edit()->setFocus();
    else
        m_password->edit()->setFocus();
}

// Keeps the flag and the button's look in step. The flag is what onSubmitTapped tests, which also
// covers calls that do not come from the button.
void LoginScreen::setBusy(bool busy)
{
    m_busy = busy;
    m_submit->setBusy(busy);
}

// Drops the password, the nickname and their errors, so that nothing typed for one address carries
// over to the next. The address stays and becomes editable again, and an accepted agreement stays
// accepted.
void LoginScreen::back()
{
    m_password->setText({});
    m_password->setError({});
    m_nickname->setText({});
    m_nickname->setError({});
    setMode(AuthMode::email);
}

void LoginScreen::goForgot()
{
    // If the page is not in a stack, the click does nothing.
    if (PageStack* stack = PageStack::of(this))
        stack->push(new ForgotPasswordScreen());
}

QCoro::Task<> LoginScreen::onSubmitTapped()
{
    if (m_busy)
        co_return;
    // The sheet can stay open for any length of time and the page may go away under it. The
    // pointer is therefore tested before the answer, and before the checkbox is touched.
    QPointer<LoginScreen> self(this);
    if (!m_agreement->isChecked()) {
        const bool accepted = co_await showAgreementDialog();
        if (!self || !accepted)
            co_return;
        // Ticking the box records the consent, so the submit of the next step does not ask again.
        m_agreement->setChecked(true);
    }
    co_await performModeAction();
}

// Asks for consent in a sheet and gives true only for the agreeing button. The buttons carry true
// and false as the sheet's result.
QCoro::Task<bool> LoginScreen::showAgreementDialog()
{
    const OrvellAccountConfig config = accountContainer().accountConfigProvider();
    const QColor brand = config.theme.primary;
    BoomSheetOptions options;
    options.title = QStringLiteral("服务协议与隐私政策");
    options.closable = BoomClosable::prompted;
    options.actions = {
        BoomAction::closing(QStringLiteral("已阅读并同意"), BoomActionStyle::primary, QVariant(true)),
        BoomAction::closing(QStringLiteral("不同意"), BoomActionStyle::secondary, QVariant(false)),
    };
    BoomContentBuilder body = [config, brand](BoomSheet& sheet) -> QWidget* {
        auto* content = new QWidget(&sheet);
        content->setObjectName(QStringLiteral("AgreementSheetBody"));
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 8);
        column->setSpacing(10);
        column->addWidget(
            accountText(QStringLiteral("感谢您使用Orvell账号。请阅读并同意以下协议，我们将依法保护您的个人信息："), 14,
                QFont::Normal, content));
        column->addWidget(agreementLink(QStringLiteral("《用户协议》"), config.agreementUrl(), brand, content));
        column->addWidget(agreementLink(QStringLiteral("《隐私政策》"), config.privacyUrl(), brand, content));
        return content;
    };
    const std::optional<bool> accepted = co_await showBoomSheetOf<bool>(this, std::move(body), std::move(options));
    // A sheet that ends without a result counts as not agreed.
    co_return accepted.value_or(false);
}

QCoro::Task<> LoginScreen::performModeAction()
{
    switch (m_mode) {
    case AuthMode::email:
        co_await checkEmail();
        break;
    case AuthMode::login:
        co_await submitLogin();
        break;
    case AuthMode::register_:
        co_await submitRegister();
        break;
    }
}

QCoro::Task<> LoginScreen::checkEmail()
{
    // Without an address nothing is sent, the page does not become busy and requestFinished is not
    // emitted.
    const std::optional<QString> address = takeEmail(m_email);
    if (!address)
        co_return;
    const QString email = *address;
    setBusy(true);
    QPointer<LoginScreen> self(this);
    AccountService& accounts = accountContainer().accountServiceProvider();
    QString error;
    // Set once the server's answer has named a mode; while it is empty, error holds the text to
    // show under the address. The outcome is only collected inside the try block and applied after
    // the check that the page still exists.
    std::optional<AuthMode> next;
    QString tip;
    try {
        const ApiResponse<Json> answer = co_await accounts.checkEmailStatus(email);
        if (!answer.data) {
            error = answer.msg.isEmpty() ? QStringLiteral("检查失败，请重试") : answer.msg;
        } else {
            // The envelope's code is not looked at: the status value decides.
            const qint64 value = jsonInt(jsonField(*answer.data, "value"), -1);
            // Values 2 and 3 lead to the login, and any other value, the fallback -1 included, to
            // the registration. So 3 with a tip opens the login and shows the tip in a snack bar,
            // while 1 opens the registration.
            next = value == 2 || value == 3 ? AuthMode::login : AuthMode::register_;
            if (value == 3)
                tip = jsonString(jsonField(*answer.data, "tip"));
        }
    } catch (const ApiError& e) {
        error = e.msg.isEmpty() ? QStringLiteral("网络错误，请重试") : e.msg;
    } catch (...) {
        error = QStringLiteral("网络错误，请重试");
    }
    if (!self)
        co_return;
    // Busy ends before the mode changes, and requestFinished comes last, so a listener finds the
    // page already in its new state.
    setBusy(false);
    if (next) {
        setMode(*next);
        if (!tip.isEmpty())
            showSnackBar(this, tip, kTipMs);
    } else {
        m_email->setError(error);
    }
    Q_EMIT requestFinished();
}

// Shared by login and registration. The attempt is taken by value, so the strings it captured live
// in this coroutine's frame until the awaited task ends. An exception is stored rather than passed
// on, because the page has to be checked and released from busy first.
QCoro::Task<LoginScreen::SignInOutcome> LoginScreen::signIn(SignInAttempt attempt)
{
    setBusy(true);
    QPointer<LoginScreen> self(this);
    std::exception_ptr failure;
    try {
        co_await attempt(accountContainer().sessionProvider());
    } catch (...) {
        failure = std::current_exception();
    }
    // A page closed meanwhile shows nothing; the session is the layer's either way.
    if (!self)
        co_return SignInOutcome {};
    setBusy(false);
    Q_EMIT requestFinished();
    // The page is closed after the signal, so listeners are called while it is still in place.
    // Callers must not use the page after an empty failure.
    if (!failure)
        popPage(this);
    co_return SignInOutcome { failure };
}

QCoro::Task<> LoginScreen::submitLogin()
{
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text(); // never trimmed
    if (password.isEmpty()) {
        m_password->setError(QStringLiteral("请输入密码"));
        co_return;
    }
    m_password->setError({});
    SignInAttempt attempt = [email, password](SessionNotifier& session) { return session.login(email, password); };
    // Only a non-empty failure means that the page is still there, so the fields may be used after
    // this check.
    const std::exception_ptr failure = (co_await signIn(std::move(attempt))).failure;
    if (!failure)
        co_return;
    QString text;
    // kindOf fills text before a case reads it. Only the second case shows the server's own words,
    // with a fixed sentence if there are none.
    switch (kindOf(failure, &text)) {
    case FailureKind::transport:
        m_password->setError(QStringLiteral("网络异常，请稍后再试"));
        break;
    case FailureKind::businessOrCanceled:
        m_password->setError(text.isEmpty() ? QStringLiteral("登录失败，请重试") : text);
        break;
    case FailureKind::refused:
        // Whatever the server says, a refused login reads the same.
        m_password->setError(QStringLiteral("邮箱或密码错误"));
        break;
    }
}

QCoro::Task<> LoginScreen::submitRegister()
{
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text();
    const QString nickname = m_nickname->text().trimmed();
    // Both fields are checked before returning, so two mistakes show at once, and a valid field
    // gets an empty error that clears the old one. The password is not trimmed: "12345" has length
    // 5 and is rejected, "123456" passes.
    m_password->setError(password.isEmpty() ? QStringLiteral("请输入密码")
            : password.length() < 6         ? QStringLiteral("密码至少6位")
                                            : QString());
    m_nickname->setError(nickname.isEmpty() ? QStringLiteral("请输入昵称") : QString());
    if (!m_password->error().isEmpty() || !m_nickname->error().isEmpty())
        co_return;
    SignInAttempt attempt = [email, password, nickname](SessionNotifier& session) {
        return session.registerAccount(email, password, nickname);
    };
    const std::exception_ptr failure = (co_await signIn(std::move(attempt))).failure;
    if (!failure)
        co_return;
    QString text;
    switch (kindOf(failure, &text)) {
    case FailureKind::transport:
        m_password->setError(QStringLiteral("网络异常，请稍后再试"));
        break;
    case FailureKind::businessOrCanceled:
        m_password->setError(QStringLiteral("注册失败，请重试"));
        break;
    case FailureKind::refused:
        // The refusal is recognised by parts of its text, so words around them do not matter. An
        // address that already has an account moves the page to the login; other refusals get the
        // general message, not the server's text.
        if (text.contains(QStringLiteral("已注册")) || text.contains(QStringLiteral("可以直接登录"))
            || text.contains(QStringLiteral("601"))) {
            showSnackBar(this, QStringLiteral("该账号已注册过，请直接登录"), kTipMs);
            // The typed password stays for the login.
            setMode(AuthMode::login);
        } else {
            m_password->setError(QStringLiteral("注册失败，请重试"));
        }
        break;
    }
}

} // namespace veskly
