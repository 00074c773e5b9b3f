/*
 * Drives the login and password reset screens against a loopback HTTP server and checks field
 * errors, form modes, snack bars and recorded requests. The account layer is launched once for the
 * whole run, while each test row gets a fresh window and an empty request log. A test routes the
 * reply, fills the fields, awaits the screen's own coroutine and then reads the widgets. The _data
 * functions supply the rows of replies and expected texts. Countdown time comes from a fake clock,
 * but network waits run in real time.
 */
#include <QtTest>

#include <QCheckBox>

#include "AccountUiSupport.h"
#include "account/ui/ForgotPasswordScreen.h"
#include "account/ui/LoginScreen.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"

using namespace veskly;

// QFETCH and addColumn carry values through the meta-type system, so the enum is registered here,
// at global scope and before its first use in a column.
Q_DECLARE_METATYPE(veskly::AuthMode)

namespace {
// The code is the service's own result number inside the body, 600 for success, and is separate
// from the HTTP status that httpFailure sets. Leaving out data makes the "no data" replies.
test::FixtureResponse answer(int code, const QString& msg = {}, Json data = Json())
{
    return test::envelope(code, msg, data);
}
// The default body is not JSON, so no message can be read from it and the screen has to use its
// own wording. Rows that expect the server's wording pass a JSON body with "msg".
test::FixtureResponse httpFailure(int status, const QByteArray& body = "oops")
{
    return test::FixtureResponse::json(body, status);
}
} // namespace

// The login and password reset forms: what they check before sending, and what each answer shows.
class AuthFormsTest : public QObject {
    Q_OBJECT

    test::FixtureHttpServer m_server;
    // Installed as the current clock by address, so cleanupTestCase takes it out again before this
    // object is destroyed.
    FakeClock m_clock;
    std::unique_ptr<test::TestWindow> m_window;

    // The returned pointer is borrowed: it is good only while the page is in the stack, so tests
    // must not touch it after the page has closed.
    LoginScreen* openLogin()
    {
        auto* page = new LoginScreen;
        m_window->pages->push(page);
        return page;
    }
    // Accepts the agreement once so the tests reach the server directly.
    LoginScreen* openLoginAt(AuthMode mode)
    {
        LoginScreen* page = openLogin();
        page->agreementBox()->setChecked(true);
        // The value picks the next form: 2 leads to the login form, 1 to registration. Any mode
        // other than login therefore ends in registration.
        m_server.route(
            "GET", QStringLiteral("/api/account/*"), answer(600, {}, { { "value", mode == AuthMode::login ? 2 : 1 } }));
        test::typeInto(page->emailField()->edit(), QStringLiteral("reader@example.com"));
        // Sends the address check, so one request is already logged when the caller goes on. Tests
        // that start here count by path or allow for it.
        test::await(page->onSubmitTapped());
        return page;
    }
    // Counting by path keeps the address check of openLoginAt out of the totals for login,
    // registration and reset.
    int requestsTo(const QString& path) const { return int(m_server.requestsTo(path).size()); }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before the launch, so that code which picks up the clock while the layer starts gets
        // the fake one.
        Clock::setCurrent(&m_clock);
        test::launchAccountLayer(m_server);
    }
    void init()
    {
        // Qt Test calls this before every data row, so no snack bar, sheet or page of one row can
        // be seen by the next.
        m_window = std::make_unique<test::TestWindow>();
        m_server.clearRequests();
    }
    // The window goes while the server, the clock and the account layer its pages work with are
    // still there.
    void cleanup() { m_window.reset(); }
    void cleanupTestCase()
    {
        // The layer is taken down first, while the clock it was launched with is still installed.
        OrvellAccount::resetForTests();
        Clock::setCurrent(nullptr);
    }

    void emailStep_data();
    void emailStep();
    void loginFailures_data();
    void loginFailures();
    void registrationFailures_data();
    void registrationFailures();
    void registrationRules_data();
    void registrationRules();
    void agreementMustBeAccepted();
    void backToTheEmailStep();
    void closingThePageDropsTheOutcome();
    void resetRules_data();
    void resetRules();
    void resetOutcomes();
    void codeCountdownAndResend();
};

// The rows show that "value" decides the form: 2 or 3 means login, while 1, a missing value or a
// non-number means registration. A reply without data, or an HTTP failure, keeps the e-mail step
// and puts an error under the address.
void AuthFormsTest::emailStep_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<test::FixtureResponse>("response");
    QTest::addColumn<AuthMode>("mode");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("snack");

    const auto ok = [](Json data) { return answer(600, {}, data); };
    QTest::newRow("blank") << "   " << ok({}) << AuthMode::email << "请输入有效邮箱"
                           << "";
    QTest::newRow("no at sign") << "reader" << ok({}) << AuthMode::email << "请输入有效邮箱"
                                << "";
    // The local check asks for no more than an at sign: "reader" is stopped before sending, "@"
    // goes to the server.
    QTest::newRow("an at sign alone passes") << "@" << ok({ { "value", 1 } }) << AuthMode::register_ << ""
                                             << "";
    QTest::newRow("registered") << " reader@example.com " << ok({ { "value", 2 } }) << AuthMode::login << ""
                                << "";
    // A value of 3 opens the login form just as 2 does; a tip that is not empty is shown in the
    // snack bar as well.
    QTest::newRow("registered elsewhere, with a tip")
        << "r@example.com" << ok({ { "value", 3 }, { "tip", "你已在其他应用注册" } }) << AuthMode::login << ""
        << "你已在其他应用注册";
    QTest::newRow("registered elsewhere, empty tip")
        << "r@example.com" << ok({ { "value", 3 }, { "tip", "" } }) << AuthMode::login << ""
        << "";
    QTest::newRow("value as text") << "r@example.com" << ok({ { "value", "2" } }) << AuthMode::login << ""
                                   << "";
    QTest::newRow("new address") << "r@example.com" << ok({ { "value", 1 } }) << AuthMode::register_ << ""
                                 << "";
    QTest::newRow("value missing") << "r@example.com" << ok(Json::object()) << AuthMode::register_ << ""
                                   << "";
    QTest::newRow("value not a number") << "r@example.com" << ok({ { "value", "x" } }) << AuthMode::register_ << ""
                                        << "";
    // Data outranks the code: with 500 and a value of 2 the login form still opens, and the
    // message "忙" appears nowhere.
    QTest::newRow("code not 600 but data decides")
        << "r@example.com" << answer(500, "忙", { { "value", 2 } }) << AuthMode::login << ""
        << "";
    QTest::newRow("no data, server message")
        << "r@example.com" << answer(1009, "服务维护中") << AuthMode::email << "服务维护中"
        << "";
    // With neither data nor message there is nothing of the server's to show, so the fixed retry
    // text stands in.
    QTest::newRow("no data, no message") << "r@example.com" << answer(1009) << AuthMode::email << "检查失败，请重试"
                                         << "";
    QTest::newRow("server error") << "r@example.com" << httpFailure(502) << AuthMode::email << "请求失败（HTTP 502）"
                                  << "";
    QTest::newRow("refused with a message")
        << "r@example.com" << httpFailure(400, R"({"msg":"邮箱格式不对"})") << AuthMode::email << "邮箱格式不对"
        << "";
}

void AuthFormsTest::emailStep()
{
    QFETCH(QString, address);
    QFETCH(test::FixtureResponse, response);
    QFETCH(AuthMode, mode);
    QFETCH(QString, error);
    QFETCH(QString, snack);
    // The address is part of the path, so a wildcard route serves all rows.
    m_server.route("GET", QStringLiteral("/api/account/*"), response);
    LoginScreen* page = openLogin();
    page->agreementBox()->setChecked(true);
    test::typeInto(page->emailField()->edit(), address);
    test::await(page->onSubmitTapped());
    QCOMPARE(page->mode(), mode);
    QCOMPARE(page->emailField()->error(), error);
    QCOMPARE(m_window->snackText(), snack);
    // The invalid-address text is the one error in these rows that is given without a request, so
    // it tells the rows that must send nothing from those that send exactly once.
    const bool sent = error != QStringLiteral("请输入有效邮箱");
    QCOMPARE(m_server.requestCount(), sent ? 1 : 0);
    if (sent)
        QCOMPARE(
            m_server.lastRequest().path, QStringLiteral("/api/account/") + address.trimmed() + QStringLiteral("/1023"));
    // Failures must release the form as well as successes, or the reader could not try again.
    QVERIFY(!page->isBusy());
    QVERIFY(page->submitButton()->isEnabled());
}

void AuthFormsTest::loginFailures_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<test::FixtureResponse>("response");
    QTest::addColumn<QString>("error");

    QTest::newRow("empty password") << "" << answer(600) << "请输入密码";
    // The server's count of remaining attempts must not reach the screen; a refusal by code always
    // reads as the same general text.
    QTest::newRow("refused, whatever the message")
        << "x" << answer(1001, "密码错误（还可尝试 2 次）") << "邮箱或密码错误";
    // Code 600 is not enough to log in: without session data the screen treats the reply as a
    // refusal.
    QTest::newRow("success without a session") << "x" << answer(600) << "邮箱或密码错误";
    QTest::newRow("server error") << "x" << httpFailure(500) << "网络异常，请稍后再试";
    // A refusal by HTTP status does show the server's message, unlike the refusal by code above.
    QTest::newRow("refused by status with a message")
        << "x" << httpFailure(401, R"({"msg":"账号已冻结"})") << "账号已冻结";
}

void AuthFormsTest::loginFailures()
{
    QFETCH(QString, password);
    QFETCH(test::FixtureResponse, response);
    QFETCH(QString, error);
    LoginScreen* page = openLoginAt(AuthMode::login);
    // Guards the setup: if the address check had not led to the login form, the checks below would
    // test the wrong step.
    QCOMPARE(page->mode(), AuthMode::login);
    m_server.route("POST", QStringLiteral("/api/account/login"), response);
    test::typeInto(page->passwordField()->edit(), password);
    test::await(page->onSubmitTapped());
    QCOMPARE(page->passwordField()->error(), error);
    // An empty password is caught on the screen, so nothing may be posted for it.
    QCOMPARE(requestsTo(QStringLiteral("/api/account/login")), password.isEmpty() ? 0 : 1);
    QCOMPARE(page->passwordField()->text(), password); // inputs keep their content
    QCOMPARE(m_window->pages->topPage(), page);
}

void AuthFormsTest::registrationFailures_data()
{
    QTest::addColumn<test::FixtureResponse>("response");
    QTest::addColumn<QString>("error");
    QTest::addColumn<AuthMode>("mode");

    QTest::newRow("already registered") << answer(601, "该邮箱已注册，可以直接登录") << "" << AuthMode::login;
    // The number 601 is also recognised inside the message, even though the code here is 1000.
    QTest::newRow("601 in the message") << answer(1000, "error 601") << "" << AuthMode::login;
    QTest::newRow("other refusal") << answer(1005, "昵称不合法") << "注册失败，请重试" << AuthMode::register_;
    QTest::newRow("server error") << httpFailure(503) << "网络异常，请稍后再试" << AuthMode::register_;
    // The wording alone does not count as "already registered": without a 601 it stays an ordinary
    // failure, and the server's message is not shown.
    QTest::newRow("refused by status") << httpFailure(400, R"({"msg":"已注册"})") << "注册失败，请重试"
                                       << AuthMode::register_;
}

void AuthFormsTest::registrationFailures()
{
    QFETCH(test::FixtureResponse, response);
    QFETCH(QString, error);
    QFETCH(AuthMode, mode);
    LoginScreen* page = openLoginAt(AuthMode::register_);
    m_server.route("POST", QStringLiteral("/api/account/register"), response);
    test::typeInto(page->passwordField()->edit(), QStringLiteral("secret1"));
    test::typeInto(page->nicknameField()->edit(), QStringLiteral("读者"));
    test::await(page->onSubmitTapped());
    QCOMPARE(page->passwordField()->error(), error);
    QCOMPARE(page->mode(), mode);
    // The hint appears only together with the switch to login. The other rows expect no snack bar,
    // for which a null QString compares equal to an empty one.
    QCOMPARE(m_window->snackText(), mode == AuthMode::login ? QStringLiteral("该账号已注册过，请直接登录") : QString());
    // The password survives the switch to login, so the reader need not type it again.
    QCOMPARE(page->passwordField()->text(), QStringLiteral("secret1"));
}

void AuthFormsTest::registrationRules_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("passwordError");
    QTest::addColumn<QString>("nicknameError");

    QTest::newRow("both empty") << ""
                                << ""
                                << "请输入密码"
                                << "请输入昵称";
    // Together with the six-character rows below this pins the limit: 5 is refused, 6 passes.
    QTest::newRow("five characters") << "12345"
                                     << "读者"
                                     << "密码至少6位"
                                     << "";
    QTest::newRow("blank nickname") << "123456"
                                    << "   "
                                    << ""
                                    << "请输入昵称";
    // Five digits and a blank make six characters, so the password is measured untrimmed, while a
    // nickname of blanks counts as empty.
    QTest::newRow("blanks count in a password") << "12345 "
                                                << "读者"
                                                << ""
                                                << "";
}

void AuthFormsTest::registrationRules()
{
    QFETCH(QString, password);
    QFETCH(QString, nickname);
    QFETCH(QString, passwordError);
    QFETCH(QString, nicknameError);
    LoginScreen* page = openLoginAt(AuthMode::register_);
    // A refusal rather than a success, so that the form stays open after the row that does send.
    m_server.route("POST", QStringLiteral("/api/account/register"), answer(1005, "停"));
    test::typeInto(page->passwordField()->edit(), password);
    test::typeInto(page->nicknameField()->edit(), nickname);
    test::await(page->onSubmitTapped());
    const bool sent = passwordError.isEmpty() && nicknameError.isEmpty();
    // Errors are compared only for rows stopped on the screen. The row that sends is refused by
    // the server, which puts a text of its own under the password.
    if (!sent) {
        QCOMPARE(page->passwordField()->error(), passwordError);
        QCOMPARE(page->nicknameField()->error(), nicknameError);
    }
    QCOMPARE(requestsTo(QStringLiteral("/api/account/register")), sent ? 1 : 0);
    if (sent) {
        const test::RecordedRequest r = m_server.lastRequest();
        // The password must arrive exactly as typed, "12345 " with its blank, whereas the nickname
        // is sent trimmed.
        QCOMPARE(r.formValue(QStringLiteral("password")), password);
        QCOMPARE(r.formValue(QStringLiteral("nickname")), nickname.trimmed());
    }
}

void AuthFormsTest::agreementMustBeAccepted()
{
    m_server.route("GET", QStringLiteral("/api/account/*"), answer(600, {}, { { "value", 2 } }));
    LoginScreen* page = openLogin();
    test::typeInto(page->emailField()->edit(), QStringLiteral("reader@example.com"));
    // Declined, or closed by Esc: nothing sent, the box stays unticked.
    for (int round = 0; round < 2; ++round) {
        // Clicked instead of awaited: the step stays open until the sheet is answered, and this
        // function has to give that answer itself.
        test::click(page->submitButton());
        QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }));
        BoomSheet* sheet = m_window->topSheet();
        QCOMPARE(test::find<QLabel>(sheet, QStringLiteral("BoomTitle"))->text(), QStringLiteral("服务协议与隐私政策"));
        if (round == 0)
            test::click(test::sheetButton(sheet, QStringLiteral("不同意")));
        else
            QTest::keyClick(sheet, Qt::Key_Escape);
        QVERIFY(test::waitUntil([&] { return m_window->topSheet() == nullptr; }));
        // The condition never holds, so this simply lets events run for 50 ms. A request sent by
        // mistake after the sheet closed would then be in the count below.
        test::waitUntil([] { return false; }, 50);
        QCOMPARE(m_server.requestCount(), 0);
        QVERIFY(!page->isAgreementAccepted());
    }
    // Ticked by hand: no sheet, the step runs at once.
    test::click(page->agreementBox());
    QVERIFY(page->isAgreementAccepted());
    // With the box ticked no sheet holds the step up, so it can be awaited directly.
    test::await(page->onSubmitTapped());
    QVERIFY(!m_window->topSheet());
    QCOMPARE(page->mode(), AuthMode::login);
}

void AuthFormsTest::backToTheEmailStep()
{
    LoginScreen* page = openLoginAt(AuthMode::register_);
    test::typeInto(page->passwordField()->edit(), QStringLiteral("secret1"));
    test::typeInto(page->nicknameField()->edit(), QStringLiteral("读者"));
    // The first press only returns to the e-mail step: address and agreement are kept, password
    // and nickname are cleared, and the page stays in the stack.
    test::click(page->pageBar()->backButton());
    QCOMPARE(page->mode(), AuthMode::email);
    QCOMPARE(page->emailField()->text(), QStringLiteral("reader@example.com"));
    QVERIFY(page->isAgreementAccepted());
    QVERIFY(page->passwordField()->text().isEmpty());
    QVERIFY(page->nicknameField()->text().isEmpty());
    QCOMPARE(m_window->pages->topPage(), page);
    // In the e-mail step the back arrow leaves the page.
    test::click(page->pageBar()->backButton());
    // A depth of 1 is the root page that TestWindow put there.
    QVERIFY(test::waitUntil([&] { return m_window->pages->depth() == 1; }));
}

void AuthFormsTest::closingThePageDropsTheOutcome()
{
    LoginScreen* page = openLoginAt(AuthMode::login);
    // The delay keeps the reply on its way while the page is closed.
    m_server.route("POST", QStringLiteral("/api/account/login"), answer(1001, "密码错误").withDelay(300));
    test::typeInto(page->passwordField()->edit(), QStringLiteral("x"));
    // Started without waiting, so the busy state can be seen and the page closed before the answer
    // is in.
    runUnawaited(page->onSubmitTapped());
    QVERIFY(page->isBusy());
    QVERIFY(!page->submitButton()->isEnabled());
    m_window->pages->pop();
    // The first request is the address check of openLoginAt, the second the login itself. Waiting
    // for it makes sure the login really was sent.
    QVERIFY(m_server.waitForRequests(2));
    // Outlasts the reply's delay of 300, so the answer comes in after its page has been closed.
    test::waitUntil([] { return false; }, 500);
    QCOMPARE(m_window->pages->depth(), 1);
}

void AuthFormsTest::resetRules_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("codeError");
    QTest::addColumn<QString>("passwordError");

    // Code and password are checked independently, so both errors show at once.
    QTest::newRow("all empty") << ""
                               << ""
                               << ""
                               << "请输入验证码"
                               << "请输入新密码";
    QTest::newRow("five characters, matching") << "123456"
                                               << "12345"
                                               << "12345"
                                               << ""
                                               << "密码至少6位";
    // The comparison is exact: "abcdef" and "abcdef " differ. The error appears under the new
    // password, not under the confirmation.
    QTest::newRow("confirmation differs by a blank") << "123456"
                                                     << "abcdef"
                                                     << "abcdef "
                                                     << ""
                                                     << "两次密码不一致";
    // The code is trimmed before sending but the password is not, so "abcde " counts as six
    // characters and goes out with its blank.
    QTest::newRow("six characters with a trailing blank") << " 123456 "
                                                          << "abcde "
                                                          << "abcde "
                                                          << ""
                                                          << "";
}

void AuthFormsTest::resetRules()
{
    QFETCH(QString, code);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(QString, codeError);
    QFETCH(QString, passwordError);
    m_server.route("POST", QStringLiteral("/api/captcha/send"), answer(600));
    // Refused, so that the page stays open and the row that passes the local checks can be
    // recognised by the error under the code.
    m_server.route("PUT", QStringLiteral("/api/account/modify"), answer(1002, "验证码错误"));
    auto* page = new ForgotPasswordScreen(QStringLiteral("reader@example.com"));
    m_window->pages->push(page);
    // The fields for code and password belong to the second step, which a successful send opens.
    test::await(page->sendCaptcha());
    QCOMPARE(page->step(), ResetStep::reset);
    test::typeInto(page->captchaField()->edit(), code);
    test::typeInto(page->newPasswordField()->edit(), password);
    test::typeInto(page->confirmField()->edit(), confirm);
    test::await(page->resetPassword());
    const bool sent = codeError.isEmpty() && passwordError.isEmpty();
    if (sent) {
        QCOMPARE(page->captchaField()->error(), QStringLiteral("验证码错误或已过期"));
        const test::RecordedRequest r = m_server.lastRequest();
        QCOMPARE(r.formValue(QStringLiteral("captcha")), code.trimmed());
        QCOMPARE(r.formValue(QStringLiteral("password")), password);
        QCOMPARE(r.formValue(QStringLiteral("email")), QStringLiteral("reader@example.com"));
    } else {
        QCOMPARE(page->captchaField()->error(), codeError);
        QCOMPARE(page->newPasswordField()->error(), passwordError);
        QCOMPARE(requestsTo(QStringLiteral("/api/account/modify")), 0);
    }
}

void AuthFormsTest::resetOutcomes()
{
    m_server.route("POST", QStringLiteral("/api/captcha/send"), answer(600));
    // Without an address in the constructor the field starts empty and the reader types it.
    auto* page = new ForgotPasswordScreen;
    m_window->pages->push(page);
    QVERIFY(page->emailField()->text().isEmpty());
    test::typeInto(page->emailField()->edit(), QStringLiteral("reader@example.com"));
    test::await(page->sendCaptcha());
    test::typeInto(page->captchaField()->edit(), QStringLiteral("111111"));
    test::typeInto(page->newPasswordField()->edit(), QStringLiteral("abcdef"));
    test::typeInto(page->confirmField()->edit(), QStringLiteral("abcdef"));
    // A server failure reads as a wrong code; the inputs stay.
    m_server.route("PUT", QStringLiteral("/api/account/modify"), httpFailure(500));
    test::await(page->resetPassword());
    QCOMPARE(page->captchaField()->error(), QStringLiteral("验证码错误或已过期"));
    QCOMPARE(page->newPasswordField()->text(), QStringLiteral("abcdef"));
    // Accepted: a green snack bar and the page closes.
    m_server.route("PUT", QStringLiteral("/api/account/modify"), answer(600));
    test::await(page->resetPassword());
    QVERIFY(test::waitUntil([&] { return m_window->pages->depth() == 1; }));
    // The snack bar belongs to the window, not to the page, so it can still be read after the page
    // has closed.
    QCOMPARE(m_window->snackText(), QStringLiteral("密码重置成功，请重新登录"));
}

void AuthFormsTest::codeCountdownAndResend()
{
    m_server.route("POST", QStringLiteral("/api/captcha/send"), answer(1003, "发送太频繁"));
    auto* page = new ForgotPasswordScreen(QStringLiteral("reader@example.com"));
    m_window->pages->push(page);
    QVERIFY(page->emailField()->edit()->isEnabled() && !page->emailField()->edit()->isReadOnly());
    // A refused request: the error under the address, still the first step.
    test::await(page->sendCaptcha());
    QCOMPARE(page->emailField()->error(), QStringLiteral("发送失败，请重试"));
    QCOMPARE(page->step(), ResetStep::sendCaptcha);

    m_server.route("POST", QStringLiteral("/api/captcha/send"), answer(600));
    test::await(page->sendCaptcha());
    QCOMPARE(page->step(), ResetStep::reset);
    QVERIFY(page->emailField()->error().isEmpty());
    // The address is fixed once a code has been sent to it, so the reset goes to the same account.
    QVERIFY(page->emailField()->edit()->isReadOnly());
    QCOMPARE(page->countdown(), 60);
    QCOMPARE(page->countdownLabel()->text(), QStringLiteral("60s"));
    QVERIFY(!page->resendButton()->isVisible());
    // 60 less 59 seconds leaves "1s"; the next second brings the count to 0 and shows the resend
    // button.
    m_clock.advance(59 * 1000);
    QCOMPARE(page->countdownLabel()->text(), QStringLiteral("1s"));
    m_clock.advance(1000);
    QCOMPARE(page->countdown(), 0);
    QVERIFY(page->resendButton()->isVisible());

    // A failed resend leaves "重发" and says so under the (now fixed) address.
    m_server.route("POST", QStringLiteral("/api/captcha/send"), httpFailure(500));
    test::click(page->resendButton());
    QVERIFY(test::waitUntil([&] { return !page->emailField()->error().isEmpty(); }));
    QCOMPARE(page->emailField()->error(), QStringLiteral("发送失败，请重试"));
    QVERIFY(page->resendButton()->isVisible());
    // A successful one starts at 60 again.
    m_server.route("POST", QStringLiteral("/api/captcha/send"), answer(600));
    test::await(page->sendCaptcha());
    QCOMPARE(page->countdown(), 60);
    // Closing the page stops the countdown.
    const int timers = m_clock.pendingTimers();
    m_window->pages->pop();
    // Deletions asked for with deleteLater wait for the event loop; this carries them out now,
    // before the timers are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Only a drop is required, not zero, since other code may hold timers on the same clock.
    QVERIFY(m_clock.pendingTimers() < timers);
    // Runs past several ticks, so a countdown that outlived its page would fire here.
    m_clock.advance(5000);
}

// QTEST_MAIN creates the application object that widgets need. The moc file is included because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(AuthFormsTest)
#include "AuthFormsTest.moc"
