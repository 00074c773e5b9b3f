/*
 * Plays one account session against a local fixture server, then searches the preference file and
 * the log files for every password, code and token used on the way. The order is essential: the
 * routes exist before the launch, the session steps come next, and both stores are flushed before
 * their files are read, or a leak still waiting in memory would be missed. The closing checks
 * prove that the log did record the session, so the search cannot succeed merely because nothing
 * was written.
 */
#include <QtTest>

#include "../AccountTestSupport.h"
#include "account/lifecycle/OrvellAccount.h"
#include "account/lifecycle/OrvellLifecycle.h"
#include "account/lifecycle/RunOrvellApp.h"
#include "account/providers/AccountContainer.h"
#include "account/providers/AppConfigNotifier.h"
#include "account/providers/SessionNotifier.h"
#include "account/services/ConfigService.h"
#include "platform/PreferenceStore.h"
#include "support/FixtureHttpServer.h"
#include "support/ProgramLog.h"
#include "support/TestSupport.h"

using namespace veskly;

// A whole session of the account layer, then a look for secrets where they must never be.
class AccountSecretsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void noSecretReachesTheLogOrThePreferences();
};

void AccountSecretsTest::noSecretReachesTheLogOrThePreferences()
{
    // Five distinct made-up values, so a hit names the one that leaked. They are bytes because the
    // files are searched as raw bytes, and plain ASCII, so fromLatin1() passes them on unchanged.
    const QByteArray password = "PW-never-in-logs-731";
    const QByteArray newPassword = "NEW-PW-never-in-logs-902";
    const QByteArray captcha = "CODE-558811";
    const QByteArray token = "TOKEN-never-in-files-4471";
    const QByteArray configToken = "TOKEN-from-config-8830";

    test::FixtureHttpServer server;
    // In these replies 600 is success. The 1002 below makes the password change fail, which sends
    // the new password and the code down the error path.
    server.route("POST", QStringLiteral("/api/account/login"),
        test::envelope(600, {}, test::sessionJson(QStringLiteral("u-1"), QString::fromLatin1(token))));
    server.route("POST", QStringLiteral("/api/account/signout"), test::envelope(600));
    server.route("POST", QStringLiteral("/api/captcha/send"), test::envelope(600));
    server.route("PUT", QStringLiteral("/api/account/modify"), test::envelope(1002, QStringLiteral("验证码错误")));
    // The configuration carries a session with a token of its own, so a leak on this route can be
    // told from one at login.
    Json config = { { "version", { { "name", "1.1.0" }, { "code", 8 } } },
        { "session", test::sessionJson(QStringLiteral("u-1"), QString::fromLatin1(configToken)) } };
    server.route("POST", QStringLiteral("/api/app/config"), test::envelope(600, {}, config));

    test::await(runOrvellApp(test::readerConfig(server.baseUrl() + QStringLiteral("/api/")),
        std::make_shared<OrvellLifecycle>(), [](AccountContainer&) -> QCoro::Task<> { co_return; }));
    AccountContainer& container = *OrvellAccount::container();
    SessionNotifier& session = container.sessionProvider();
    // The session is still loading right after the launch; waiting keeps that first load from
    // overlapping with the login.
    QVERIFY(test::waitUntil([&] { return !session.value().isLoading(); }));

    test::await(session.login(QStringLiteral("reader@example.com"), QString::fromLatin1(password)));
    QVERIFY(test::await(session.sendCaptcha(QStringLiteral("reader@example.com"))));
    QVERIFY(!test::await(session.modifyPassword(
        QStringLiteral("reader@example.com"), QString::fromLatin1(newPassword), QString::fromLatin1(captcha))));

    AppConfigNotifier& appConfig = container.appConfigProvider();
    // The configuration arrives in the background, and its value is dereferenced just below.
    QVERIFY(test::waitUntil([&] { return appConfig.value().hasData(); }));
    QVERIFY(test::await(session.adoptSessionFromConfig(*appConfig.value().value)));

    test::await(session.logout());
    // Logging out must also drop the password held in memory.
    QVERIFY(!session.loginPassword());

    // A failing login must not echo the password in its error either.
    server.route("POST", QStringLiteral("/api/account/login"), test::FixtureResponse::text("oops", 500));
    // The login route now answers 500 with plain text, so the password has been sent but the reply
    // is unusable.
    QVERIFY_THROWS_EXCEPTION(std::exception,
        test::await(session.login(QStringLiteral("reader@example.com"), QString::fromLatin1(password))));
    QVERIFY(!session.value().error.contains(QString::fromLatin1(password)));

    // Everything on disk now.
    test::await(UnifiedLog::flush());
    // Preferences may still be in memory; without this the file read below could be out of date.
    QVERIFY(PreferenceStore::instance().flush());

    const QStringList files
        = QStringList { PreferenceStore::instance().filePath() } + test::logFiles(*UnifiedLog::logDirPath());
    // The preference file and at least one log file. With no log file the search would say nothing
    // about logging.
    QVERIFY(files.size() >= 2);

    for (const QString& path : files) {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray content = file.readAll();
        for (const QByteArray& secret : { password, newPassword, captcha, token, configToken })
            QVERIFY2(
                !content.contains(secret), qPrintable(path + QStringLiteral(" holds ") + QString::fromLatin1(secret)));
    }
    // The log did record the work, with the e-mail masked.
    const QStringList lines = test::loggedMessages(QStringLiteral("AccountService"));
    QVERIFY(lines.contains(QStringLiteral("signout requested")));
    // The lines are joined first because contains() on a string list matches whole lines only, not
    // an address inside one.
    QVERIFY(!lines.join(QLatin1Char('\n')).contains(QStringLiteral("reader@example.com")));
}

QTEST_GUILESS_MAIN(AccountSecretsTest)
#include "AccountSecretsTest.moc"
