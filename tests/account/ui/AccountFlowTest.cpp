/*
 * Drives the account pages by typing and clicking in a test window, then compares what a page
 * shows with the requests the server recorded and the accounts the fixture holds. Page changes
 * arrive asynchronously, so the steps wait for a state with waitUntil before reading it. Server,
 * fixture and window are set up once, and the stages share them: later ones rely on the account,
 * nickname and password that earlier ones left, so their order is fixed. The closing scan reads
 * the files on disk for the secrets used or issued on the way.
 */
#include <QtTest>

#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QToolButton>

#include "AccountServerFixture.h"
#include "AccountUiSupport.h"
#include "account/providers/SessionNotifier.h"
#include "account/ui/AccountInfoScreen.h"
#include "account/ui/AccountScreen.h"
#include "account/ui/ForgotPasswordScreen.h"
#include "account/ui/LoginScreen.h"
#include "kit/ElidedLabel.h"
#include "platform/PreferenceStore.h"
#include "support/ProgramLog.h"

using namespace veskly;

// The account pages end to end against the account server: register, details, nickname, password
// reset, sign-out, a failed login and a login; then no secret may be found in the log or the
// preferences.
class AccountFlowTest : public QObject {
    Q_OBJECT

    test::FixtureHttpServer m_server;
    // Keeps a reference to m_server, so it must stay declared after it: members are destroyed in
    // reverse order.
    std::unique_ptr<test::AccountServerFixture> m_accounts;
    std::unique_ptr<test::TestWindow> m_window;
    // Handed to m_window on construction and not deleted by this class; not to be used once
    // cleanupTestCase() has dropped the window.
    AccountScreen* m_accountPage = nullptr;

    QWidget* top() const { return m_window->pages->topPage(); }
    template <typename T> T* topAs() const { return qobject_cast<T*>(top()); }
    // The name needs its namespace, as in "veskly::LoginScreen", because inherits() compares it
    // with the class names in the meta-object. An empty stack counts as not there yet.
    bool waitForTop(const char* className) const
    {
        return test::waitUntil([&] { return top() && top()->inherits(className); });
    }
    // Gives an empty string both when the label is missing and when it is hidden, so comparing
    // with a real name also proves that the header is visible.
    QString headerName() const
    {
        auto* name = m_accountPage->findChild<ElidedLabel*>(QStringLiteral("AccountName"));
        return name && name->isVisible() ? name->fullText() : QString();
    }
    // Clicks the sheet's action, or fails.
    void pressSheet(const QString& label)
    {
        // QVERIFY expands to a bare return on failure, so a helper using it has to return void.
        // The wait covers both a sheet that is not up yet and one without this button.
        QVERIFY(test::waitUntil([&] { return test::sheetButton(m_window->topSheet(), label) != nullptr; }));
        test::click(test::sheetButton(m_window->topSheet(), label));
    }

private Q_SLOTS:
    // The order matters: the fixture's routes exist before the account layer starts, and the page
    // is built only once the session has finished loading, so it opens on a settled state.
    void initTestCase()
    {
        m_accounts = std::make_unique<test::AccountServerFixture>(m_server);
        test::await(UnifiedLog::init(QStringLiteral("1.0.0"), QStringLiteral("Veskly")));
        test::launchAccountLayer(m_server);
        SessionNotifier& session = OrvellAccount::container()->sessionProvider();
        QVERIFY(test::waitUntil([&] { return !session.value().isLoading(); }));
        m_accountPage = new AccountScreen;
        m_window = std::make_unique<test::TestWindow>(m_accountPage);
    }
    void cleanupTestCase()
    {
        // The window goes first, so that no page is still alive while the account layer is reset.
        m_window.reset();
        OrvellAccount::resetForTests();
    }

    // One slot for the whole story, since Qt Test would report separate slots separately and run
    // the later ones even after the account they need failed to register.
    void registerDetailsNicknameResetLogoutLogin();
};

void AccountFlowTest::registerDetailsNicknameResetLogoutLogin()
{
    const QString email = QStringLiteral("new/reader@example.com"); // a "/" the path must keep encoded
    const QString password = QStringLiteral("first-PW-5561 "); // the trailing blank belongs to it
    const QString newPassword = QStringLiteral("second-PW-9035");
    const QString wrongPassword = QStringLiteral("wrong-PW-4410");

    // Signed out: the login button.
    auto* login = test::find<QPushButton>(m_accountPage, QStringLiteral("AccountLogin"));
    QVERIFY(login && login->isVisible());
    test::click(login);
    QVERIFY(waitForTop("veskly::LoginScreen"));
    LoginScreen* page = topAs<LoginScreen>();
    QCOMPARE(page->titleLabel()->text(), QStringLiteral("登录或注册"));

    // The address first; the agreement sheet comes up since the box is not ticked.
    test::typeInto(page->emailField()->edit(), QStringLiteral("  ") + email + QStringLiteral(" "));
    test::click(page->submitButton());
    QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }));
    // Still 0, so neither the launch nor the click has sent anything before the agreement is
    // accepted.
    QCOMPARE(m_server.requestCount(), 0);
    pressSheet(QStringLiteral("已阅读并同意"));
    // The fixture answers 1 for an address it does not know, which leads to registration; for a
    // known one it answers 2, which leads to login.
    QVERIFY(test::waitUntil([&] { return page->mode() == AuthMode::register_; }));
    QVERIFY(page->isAgreementAccepted());
    // "/" becomes %2F and "@" becomes %40, so the address stays one path segment. The lookup must
    // still be the last request here.
    QCOMPARE(m_server.lastRequest().target, QByteArray("/api/account/new%2Freader%40example.com/1023"));
    QCOMPARE(page->titleLabel()->text(), QStringLiteral("创建账号"));
    // Either way of locking the field will do; what counts is that the address just looked up can
    // no longer be edited.
    QVERIFY(!page->emailField()->edit()->isEnabled() || page->emailField()->edit()->isReadOnly());

    // Registration rules are checked before anything is sent.
    const int before = m_server.requestCount();
    // Five characters, one short of the minimum of 6, with the nickname still empty: both errors
    // must appear from the same click.
    test::typeInto(page->passwordField()->edit(), QStringLiteral("12345"));
    test::click(page->submitButton());
    QCOMPARE(page->passwordField()->error(), QStringLiteral("密码至少6位"));
    QCOMPARE(page->nicknameField()->error(), QStringLiteral("请输入昵称"));
    QCOMPARE(m_server.requestCount(), before);

    // The server must receive exactly this password, so typeInto has to replace the rejected
    // "12345" and not append to it.
    test::typeInto(page->passwordField()->edit(), password);
    test::typeInto(page->nicknameField()->edit(), QStringLiteral("  小读者 "));
    test::click(page->submitButton());
    QVERIFY(test::waitUntil([&] { return top() == m_accountPage; }));
    const test::RecordedRequest registered = m_server.requestsTo(QStringLiteral("/api/account/register")).last();
    QCOMPARE(registered.formValue(QStringLiteral("email")), email);
    // Unlike the address and the nickname, the password is not trimmed: its trailing blank has to
    // arrive.
    QCOMPARE(registered.formValue(QStringLiteral("password")), password);
    QCOMPARE(registered.formValue(QStringLiteral("nickname")), QStringLiteral("小读者"));
    QVERIFY(test::waitUntil([&] { return headerName() == QStringLiteral("小读者"); }));
    QCOMPARE(m_accountPage->findChild<ElidedLabel*>(QStringLiteral("AccountEmail"))->fullText(), email);

    // The details.
    test::click(test::find<QToolButton>(m_accountPage, QStringLiteral("AccountDetailsButton")));
    QVERIFY(waitForTop("veskly::AccountInfoScreen"));
    AccountInfoScreen* info = topAs<AccountInfoScreen>();
    // A missing row gives an empty string, so the comparison fails with a readable message where a
    // null card would crash.
    const auto detail = [&](const QString& row) {
        auto* card = info->findChild<QWidget*>(row);
        return card ? card->findChild<ElidedLabel*>(QStringLiteral("DetailValue"))->fullText() : QString();
    };
    // The fixture numbers users from 1 and this is its first account. It dates sessions at noon
    // UTC, which keeps the day at 2026-01-01 in zones from UTC-12 to just below UTC+12.
    QCOMPARE(detail(QStringLiteral("AccountDetailUserId")), QStringLiteral("u-1"));
    QCOMPARE(detail(QStringLiteral("AccountDetailCreated")), QStringLiteral("2026-01-01"));
    QCOMPARE(detail(QStringLiteral("AccountDetailDeviceId")), QStringLiteral("dev-fixture"));
    QCOMPARE(info->findChild<ElidedLabel*>(QStringLiteral("AccountInfoName"))->fullText(), QStringLiteral("小读者"));

    // A new nickname.
    test::click(info->findChild<QWidget*>(QStringLiteral("AccountEditNickname")));
    QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }));
    auto* input = m_window->topSheet()->findChild<QLineEdit*>(QStringLiteral("NicknameInput"));
    QCOMPARE(input->text(), QStringLiteral("小读者"));
    // Three characters of the 20 allowed, counted from the name already filled in.
    QCOMPARE(
        m_window->topSheet()->findChild<QLabel*>(QStringLiteral("NicknameCounter"))->text(), QStringLiteral("3/20"));
    test::typeInto(input, QStringLiteral("夜读人"));
    test::click(m_window->topSheet()->findChild<QWidget*>(QStringLiteral("NicknameSave")));
    QVERIFY(test::waitUntil([&] { return m_window->topSheet() == nullptr; }));
    QCOMPARE(m_window->snackText(), QStringLiteral("昵称已更新"));
    // The page and its label are looked up again on each poll, because the pointers taken before
    // the save may no longer be the ones on show.
    QVERIFY(test::waitUntil([&] {
        auto* name
            = topAs<AccountInfoScreen>() ? top()->findChild<ElidedLabel*>(QStringLiteral("AccountInfoName")) : nullptr;
        return name && name->isVisible() && name->fullText() == QStringLiteral("夜读人");
    }));
    info = topAs<AccountInfoScreen>();

    // A new password through the reset page, with the address filled in.
    test::click(info->findChild<QWidget*>(QStringLiteral("AccountChangePassword")));
    QVERIFY(waitForTop("veskly::ForgotPasswordScreen"));
    auto* reset = topAs<ForgotPasswordScreen>();
    QCOMPARE(reset->emailField()->text(), email);
    test::click(reset->actionButton());
    QVERIFY(test::waitUntil([&] { return reset->step() == ResetStep::reset; }));
    // Compared right after the step changes, while the countdown should still stand at its full
    // length.
    QCOMPARE(reset->countdown(), ForgotPasswordScreen::kCountdownSeconds);
    // Copied now because the fixture erases the code once a reset succeeds; the scan at the end
    // needs it too.
    const QString code = m_accounts->codes.at(email);
    test::typeInto(reset->captchaField()->edit(), code);
    test::typeInto(reset->newPasswordField()->edit(), newPassword);
    test::typeInto(reset->confirmField()->edit(), newPassword);
    test::click(reset->actionButton());
    QVERIFY(waitForTop("veskly::AccountInfoScreen"));
    QCOMPARE(m_window->snackText(), QStringLiteral("密码重置成功，请重新登录"));
    // Read straight from the fixture's map, so the change is proved on the server's side and not
    // just by the message.
    QCOMPARE(m_accounts->accounts.at(email).password, newPassword);
    QVERIFY(OrvellAccount::container()->sessionProvider().session()); // still signed in

    // Sign-out, confirmed.
    info = topAs<AccountInfoScreen>();
    test::click(info->findChild<QPushButton*>(QStringLiteral("AccountLogout")));
    pressSheet(QStringLiteral("退出"));
    QVERIFY(test::waitUntil([&] { return top() == m_accountPage; }));
    QCOMPARE(m_window->snackText(), QStringLiteral("已退出登录"));
    // Exactly one call, counted before the closing logout() of this test could add another.
    QCOMPARE(m_server.requestsTo(QStringLiteral("/api/account/signout")).size(), 1);
    QVERIFY(test::waitUntil(
        [&] { return test::find<QPushButton>(m_accountPage, QStringLiteral("AccountLogin")) != nullptr; }));

    // A failed login, then back to the account page: "重试" leads back to the login button.
    test::click(test::find<QPushButton>(m_accountPage, QStringLiteral("AccountLogin")));
    QVERIFY(waitForTop("veskly::LoginScreen"));
    // The login page opened earlier has been left, so the old pointer must not be used; take the
    // one now on top.
    page = topAs<LoginScreen>();
    test::typeInto(page->emailField()->edit(), email);
    test::click(page->submitButton());
    // Acceptance does not carry over from the first login page: the new one asks again.
    pressSheet(QStringLiteral("已阅读并同意"));
    // The address is registered by now, so the same lookup leads to the login step.
    QVERIFY(test::waitUntil([&] { return page->mode() == AuthMode::login; }));
    QCOMPARE(page->titleLabel()->text(), QStringLiteral("欢迎回来"));
    test::typeInto(page->passwordField()->edit(), wrongPassword);
    test::click(page->submitButton());
    QVERIFY(test::waitUntil([&] { return !page->passwordField()->error().isEmpty(); }));
    // The page shows its own wording, which does not tell whether address or password was wrong;
    // the fixture's reply says just "密码错误".
    QCOMPARE(page->passwordField()->error(), QStringLiteral("邮箱或密码错误"));
    QVERIFY(!OrvellAccount::container()->sessionProvider().value().error.contains(wrongPassword));
    test::click(page->pageBar()->backButton()); // to the e-mail step
    QCOMPARE(page->mode(), AuthMode::email);
    // Going back a step must drop the rejected password.
    QVERIFY(page->passwordField()->text().isEmpty());
    test::click(page->pageBar()->backButton()); // off the page
    QVERIFY(test::waitUntil([&] { return top() == m_accountPage; }));
    // The failed login is still held as the session's error, so the account page offers a retry in
    // place of the login button until it is clicked.
    auto* retry = test::find<QPushButton>(m_accountPage, QStringLiteral("AccountRetry"));
    QVERIFY(retry && retry->isVisible());
    test::click(retry);
    QVERIFY(test::waitUntil([&] {
        auto* button = test::find<QPushButton>(m_accountPage, QStringLiteral("AccountLogin"));
        return button && button->isVisible();
    }));

    // The new password works.
    test::click(test::find<QPushButton>(m_accountPage, QStringLiteral("AccountLogin")));
    QVERIFY(waitForTop("veskly::LoginScreen"));
    page = topAs<LoginScreen>();
    test::typeInto(page->emailField()->edit(), email);
    test::click(page->submitButton());
    pressSheet(QStringLiteral("已阅读并同意"));
    QVERIFY(test::waitUntil([&] { return page->mode() == AuthMode::login; }));
    test::typeInto(page->passwordField()->edit(), newPassword);
    test::click(page->submitButton());
    // The name comes from the fixture, where the earlier change of nickname outlived the sign-out.
    QVERIFY(test::waitUntil([&] { return top() == m_accountPage && headerName() == QStringLiteral("夜读人"); }));
    test::await(OrvellAccount::container()->sessionProvider().logout());

    // No password, code or token in the log or the preferences.
    test::await(UnifiedLog::flush());
    // Both flushes must come before the files are read, or a secret still waiting to be written
    // would be missed.
    QVERIFY(PreferenceStore::instance().flush());
    // Dereferencing the log directory relies on UnifiedLog::init() having run in initTestCase().
    const QStringList files
        = QStringList { PreferenceStore::instance().filePath() } + test::logFiles(*UnifiedLog::logDirPath());
    // Trimmed, so that the first password is found whether it was written with its trailing blank
    // or without.
    QStringList secrets { password.trimmed(), newPassword, wrongPassword, code };
    // Serials start at 1 and the last one issued equals the counter, so the upper bound is
    // included. The failed login issued none.
    for (int i = 1; i <= m_accounts->sessionsIssued; ++i)
        secrets << test::AccountServerFixture::tokenFor(i);
    for (const QString& path : files) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The secrets are plain ASCII, so decoding cannot change them even where other bytes of
        // the file are not valid UTF-8.
        const QString content = QString::fromUtf8(file.readAll());
        for (const QString& secret : secrets)
            QVERIFY2(!content.contains(secret), qPrintable(path + QStringLiteral(" holds ") + secret));
    }
    // The log recorded the work with the address masked.
    const QStringList lines = test::loggedMessages(QStringLiteral("AccountService"));
    // Without this check an empty log would pass the next one, having no address to find.
    QVERIFY(!lines.isEmpty());
    QVERIFY(!lines.join(QLatin1Char('\n')).contains(email));
}

QTEST_MAIN(AccountFlowTest)
#include "AccountFlowTest.moc"
