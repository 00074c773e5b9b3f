// Not a test: renders every account screen, day and night, to PNG files for a look by eye.
//   account_screenshots <output folder>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QTimer>

#include "AccountServerFixture.h"
#include "AccountUiSupport.h"
#include "account/providers/SessionNotifier.h"
#include "account/services/ChangelogService.h"
#include "account/ui/AccountInfoScreen.h"
#include "account/ui/AccountScreen.h"
#include "account/ui/AccountStartupGate.h"
#include "account/ui/ChangelogSheet.h"
#include "account/ui/ForgotPasswordScreen.h"
#include "account/ui/LoginScreen.h"
#include "account/ui/PrivacyConsentGate.h"
#include "account/ui/UpdatePrompt.h"
#include "platform/AppPaths.h"
#include "platform/PreferenceStore.h"
#include "reader/core/AppTheme.h"

using namespace veskly;

namespace {

QString g_out;
QString g_suffix;

void settle(int ms = 450)
{
    test::waitUntil([] { return false; }, ms);
}

void shoot(QWidget* root, const QString& name)
{
    settle();
    root->grab().save(g_out + QLatin1Char('/') + name + g_suffix + QStringLiteral(".png"));
}

void applyTheme(bool dark)
{
    const AppThemeData theme = dark ? AppTheme::dark() : AppTheme::light();
    QApplication::setPalette(theme.palette());
    qApp->setStyleSheet(theme.styleSheet());
    ActiveTheme::instance().set(theme);
    g_suffix = dark ? QStringLiteral("-night") : QStringLiteral("-day");
}

void closeSheets(test::TestWindow& w)
{
    while (ModalRoute* r = w.topRoute())
        r->close();
    settle(100);
}

void shootAll(test::FixtureHttpServer& server, bool dark)
{
    applyTheme(dark);
    test::await(PreferenceStore::instance().clear());
    test::launchAccountLayer(server, [] {
        OrvellAccountConfig c = test::readerConfig();
        c.requestVersion = 56;
        c.changelogUrlTemplate = QStringLiteral("https://pages.example/{app}/changelog.html");
        return c;
    }());
    AccountContainer& container = *OrvellAccount::container();
    const QSize desktop(1280, 820);
    const QSize sheetHost(1000, 760);

    {
        // The consent page and its leave confirmation.
        auto* gate = new PrivacyConsentGate([] { return new QWidget; });
        test::TestWindow w(gate, desktop);
        shoot(w.root.get(), QStringLiteral("01-consent"));
        runUnawaited(gate->showDisagreeConfirm());
        shoot(w.root.get(), QStringLiteral("02-consent-leave"));
        closeSheets(w);
    }
    {
        // The update sheets and the bar.
        AppVersionConfig version;
        version.name = QStringLiteral("1.2.0");
        version.code = 57;
        version.changelog
            = QStringLiteral("- 书架支持按最近阅读排序\n2、修复少数 EPUB 目录错位\n* 夜间模式对比度更舒适");
        version.marketUrl = QStringLiteral("https://www.example/veskly");
        test::TestWindow w(new QWidget, sheetHost);
        for (bool forced : { true, false }) {
            BoomSheetOptions options;
            options.closable = forced ? BoomClosable::forced : BoomClosable::gated;
            options.maxHeightRatio = 0.72;
            options.showClose = false;
            options.contentScrolls = false;
            BoomContentBuilder body = [version, forced](BoomSheet&) -> QWidget* {
                return new UpdatePromptSheet(version, OrvellAccountTheme {}, forced);
            };
            runUnawaited([](QWidget* c, BoomContentBuilder b, BoomSheetOptions o) -> QCoro::Task<> {
                co_await showBoomSheet(c, std::move(b), std::move(o));
            }(w.root.get(), body, options));
            shoot(w.root.get(), forced ? QStringLiteral("03-update-forced") : QStringLiteral("04-update-optional"));
            closeSheets(w);
        }
    }
    {
        test::await(PreferenceStore::instance().setInt(QString::fromLatin1(ChangelogService::shownBuildKey), 56));
        server.route("POST", QStringLiteral("/api/app/config"),
            test::envelope(600, {},
                { { "version", { { "name", "1.2.0" }, { "code", 57 }, { "marketUrl", "https://www.example/v" } } } }));
        auto* gate = new AccountStartupGate(
            [] {
                auto* home = new QLabel(QStringLiteral("（书架）"));
                home->setAlignment(Qt::AlignCenter);
                return home;
            },
            AccountStartupGate::Switches {});
        test::TestWindow w(gate, desktop);
        test::waitUntil([&] { return gate->isBarVisible(); }, 5000);
        settle(1000);
        shoot(w.root.get(), QStringLiteral("05-update-bar"));
    }
    {
        // The changelog of this build, and its copy notice.
        const std::optional<Changelog> changelog = ChangelogService().load(QStringLiteral("1.0.0"));
        test::TestWindow w(new QWidget, sheetHost);
        if (changelog) {
            runUnawaited(showChangelogSheet(w.root.get(), *changelog, container.accountConfigProvider()));
            shoot(w.root.get(), QStringLiteral("06-changelog"));
            if (BoomSheet* sheet = w.topSheet()) {
                test::await(sheet->findChild<ChangelogDialog*>()->copyShareText());
                shoot(w.root.get(), QStringLiteral("07-changelog-copied"));
            }
        }
        closeSheets(w);
    }

    // The account pages against a small account server.
    test::AccountServerFixture accounts(server);
    accounts.accounts[QStringLiteral("reader@example.com")]
        = { QStringLiteral("secret1"), QStringLiteral("夜读人"), QStringLiteral("u-1") };
    {
        auto* account = new AccountScreen;
        test::TestWindow w(account, desktop);
        test::waitUntil([&] { return !container.sessionProvider().value().isLoading(); });
        shoot(w.root.get(), QStringLiteral("08-account-signed-out"));

        auto* login = new LoginScreen;
        w.pages->push(login);
        shoot(w.root.get(), QStringLiteral("09-login-email"));
        test::typeInto(login->emailField()->edit(), QStringLiteral("reader@example.com"));
        runUnawaited(login->onSubmitTapped());
        shoot(w.root.get(), QStringLiteral("10-login-agreement"));
        closeSheets(w);
        login->agreementBox()->setChecked(true);
        test::await(login->onSubmitTapped());
        test::typeInto(login->passwordField()->edit(), QStringLiteral("wrong-pw"));
        test::await(login->onSubmitTapped());
        shoot(w.root.get(), QStringLiteral("11-login-failed"));
        w.pages->pop();
        settle();
        shoot(w.root.get(), QStringLiteral("12-account-error"));
        test::await(account->retry());

        auto* signup = new LoginScreen;
        w.pages->push(signup);
        signup->agreementBox()->setChecked(true);
        test::typeInto(signup->emailField()->edit(), QStringLiteral("new@example.com"));
        test::await(signup->onSubmitTapped());
        test::typeInto(signup->passwordField()->edit(), QStringLiteral("123"));
        test::await(signup->onSubmitTapped());
        shoot(w.root.get(), QStringLiteral("13-register-errors"));
        w.pages->pop();

        auto* forgot = new ForgotPasswordScreen(QStringLiteral("reader@example.com"));
        w.pages->push(forgot);
        shoot(w.root.get(), QStringLiteral("14-reset-send"));
        test::await(forgot->sendCaptcha());
        test::typeInto(forgot->newPasswordField()->edit(), QStringLiteral("abc"));
        test::await(forgot->resetPassword());
        shoot(w.root.get(), QStringLiteral("15-reset-code"));
        w.pages->pop();

        test::await(container.sessionProvider().login(QStringLiteral("reader@example.com"), QStringLiteral("secret1")));
        shoot(w.root.get(), QStringLiteral("16-account-signed-in"));
        auto* info = new AccountInfoScreen;
        w.pages->push(info);
        shoot(w.root.get(), QStringLiteral("17-account-info"));
        runUnawaited(info->showEditNicknameSheet());
        shoot(w.root.get(), QStringLiteral("18-nickname-sheet"));
        closeSheets(w);
        runUnawaited(info->confirmLogout());
        shoot(w.root.get(), QStringLiteral("19-logout-sheet"));
        closeSheets(w);
        test::await(container.sessionProvider().logout());
    }
    OrvellAccount::resetForTests();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(g_out);
    AppPaths::setAssetsDirOverride(qEnvironmentVariable("VESKLY_BINARY_DIR") + QStringLiteral("/bin/assets"));
    QApplication::setFont(AppTextStyles::base());
    test::await(UnifiedLog::init(QStringLiteral("1.0.0"), QStringLiteral("Veskly")));
    test::FixtureHttpServer server;
    server.route("POST", QStringLiteral("/api/app/config"), test::envelope(600, {}, Json::object()));
    for (bool dark : { false, true })
        shootAll(server, dark);
    return 0;
}
