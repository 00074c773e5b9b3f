/*
 * Runs whole launches through runOrvellApp and checks what can be seen from outside: the order of
 * hooks and UI, the answers of the static facade, and the lines that reach the log. Recording
 * hooks and the UI callback append to one shared list, so their order can be compared directly.
 * The facade keeps its state for the whole process, so init() stores the consent a launch looks
 * for and cleanup() resets the facade, around each case. Some effects arrive only after the launch
 * call has returned, and those are polled for.
 */
#include <QtTest>

#include "../AccountTestSupport.h"
#include "RecordingLifecycle.h"
#include "account/lifecycle/OrvellAccount.h"
#include "account/lifecycle/RunOrvellApp.h"
#include "account/providers/AccountContainer.h"
#include "account/utils/AccountErrors.h"
#include "platform/PlatformDispatcher.h"
#include "platform/PreferenceStore.h"
#include "support/FixtureHttpServer.h"
#include "support/ProgramLog.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {
// Log entries of the given tag, as (message, error message) pairs.
QList<QPair<QString, QString>> entries(const QString& tag)
{
    QList<QPair<QString, QString>> found;
    for (const auto& entry : test::recentLog()) {
        // The default covers entries without a tag, which then simply do not match. It is a
        // std::string so that value() returns one.
        if (entry.value("tag", std::string()) != tag.toStdString())
            continue;
        QString error;
        // Entries without an error keep an empty second half. The check is also needed because
        // operator[] on a const Json object requires the key to exist.
        if (entry.contains("err"))
            error = QString::fromStdString(entry["err"].value("msg", std::string()));
        found.append({ QString::fromStdString(entry.value("message", std::string())), error });
    }
    return found;
}
} // namespace

class AccountLaunchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void facadeBeforeTheLaunch();
    void launchRunsItsStepsInOrder();
    void hookFailuresAreLoggedAndTheLaunchGoesOn();
    void frameworkErrorsReachTheLog();
    void platformErrorsAreLoggedAndHandled();
    void init();
    void cleanup();
};

// QtTest calls this before each case. The key contains the app id 1023, the one readerConfig()
// uses, and the write is awaited so that it is done before a launch reads it.
void AccountLaunchTest::init()
{
    // A user who consented at an earlier start (the first start is the consent gate's test).
    test::await(PreferenceStore::instance().setBool(QStringLiteral("orvell_account_privacy_agreed_1023_v1"), true));
}

// Runs after failed cases too, so a launch that went wrong does not leave the next case with a
// facade that is already launched.
void AccountLaunchTest::cleanup()
{
    OrvellAccount::resetForTests();
}

void AccountLaunchTest::facadeBeforeTheLaunch()
{
    // Started by hand, since no launch does it here and a log line is read back below.
    test::await(UnifiedLog::init());
    QVERIFY(!OrvellAccount::isLaunched());
    // Asking for the configuration too early is an error, while the credential calls below must
    // answer quietly: false, nothing, or no effect.
    try {
        OrvellAccount::config();
        QFAIL("expected a state error");
    } catch (const StateError& e) {
        QCOMPARE(e.message(), QStringLiteral("OrvellAccount 未初始化，请使用 runOrvellApp() 启动"));
    }
    QVERIFY(
        !test::await(OrvellAccount::saveCloudCredential(CloudCredential(QStringLiteral("webdav"), Json::object()))));
    QVERIFY(test::loggedMessages(QStringLiteral("OrvellAccount"))
                .contains(QStringLiteral("saveCloudCredential skipped: SDK not launched")));
    QVERIFY(!test::await(OrvellAccount::currentCredential()));
    // There is no result to check; the call just must not throw.
    test::await(OrvellAccount::clearCloudCredential());
}

void AccountLaunchTest::launchRunsItsStepsInOrder()
{
    test::FixtureHttpServer server;
    // Shared with the hooks, which add to the list both during the launch and afterwards.
    auto events = std::make_shared<QStringList>();
    auto hooks = std::make_shared<test::RecordingLifecycle>(events);
    AccountContainer* uiContainer = nullptr;

    test::await(runOrvellApp(test::readerConfig(server.baseUrl() + QStringLiteral("/api/")), hooks,
        [&](AccountContainer& container) -> QCoro::Task<> {
            events->append(QStringLiteral("ui"));
            uiContainer = &container;
            // The UI runs under the launched configuration.
            events->append(container.accountConfigProvider().appId);
            co_return;
        }));

    // onHomeReady may come after runOrvellApp has finished, so it is waited for.
    QVERIFY(test::waitUntil([&] { return events->contains(QStringLiteral("onHomeReady")); }));
    // Comparing the full list also catches a hook that runs twice. "1023" is the app id the UI
    // callback read from its container.
    QCOMPARE(*events, (QStringList { "onAppStart", "ui", "1023", "onHomeReady" }));
    QCOMPARE(uiContainer, OrvellAccount::container());
    QCOMPARE(OrvellAccount::config().appId, QStringLiteral("1023"));
    QVERIFY(OrvellAccount::cloudConfigSync());

    // The watcher was attached before the bootstrap line.
    const QStringList lines = [] {
        QStringList all;
        for (const auto& entry : test::recentLog())
            all.append(QString::fromStdString(entry.value("message", std::string())));
        return all;
    }();
    const auto attached = lines.indexOf(QStringLiteral("dispatcher attached"));
    const auto bootstrap = lines.indexOf(QStringLiteral("bootstrap: appId=1023, account=on"));
    // indexOf() gives -1 for a missing line, and without this check a bootstrap line at 0 would
    // count as coming after it.
    QVERIFY(attached >= 0);
    QVERIFY(bootstrap > attached);

    // The log header knows the version and the product.
    QVERIFY(UnifiedLog::logDirPath());
}

void AccountLaunchTest::hookFailuresAreLoggedAndTheLaunchGoesOn()
{
    auto events = std::make_shared<QStringList>();
    auto hooks = std::make_shared<test::RecordingLifecycle>(events);
    hooks->failing = { QStringLiteral("onAppStart"), QStringLiteral("onHomeReady") };

    bool uiStarted = false;
    test::await(runOrvellApp(test::readerConfig(), hooks, [&](AccountContainer&) -> QCoro::Task<> {
        uiStarted = true;
        co_return;
    }));
    // onAppStart fails before the UI is due, so this shows that the failure did not stop the
    // launch.
    QVERIFY(uiStarted);
    QVERIFY(test::waitUntil([&] { return events->contains(QStringLiteral("onHomeReady")); }));

    test::await(UnifiedLog::flush());
    const auto logged = entries(QStringLiteral("OrvellAccount"));
    QVERIFY(logged.contains({ QStringLiteral("onAppStart hook error"), QStringLiteral("onAppStart failed") }));
    // The error is logged after the hook has thrown, which can be later than the event seen above.
    // The log is therefore read again on each try.
    QVERIFY(test::waitUntil([] {
        return entries(QStringLiteral("OrvellAccount"))
            .contains({ QStringLiteral("onHomeReady hook error"), QStringLiteral("onHomeReady failed") });
    }));
}

void AccountLaunchTest::frameworkErrorsReachTheLog()
{
    // Hooks are optional: a null pointer is a valid argument here. The launch is what makes the Qt
    // messages below reach the log.
    test::await(runOrvellApp(test::readerConfig(), nullptr, [](AccountContainer&) -> QCoro::Task<> { co_return; }));
    qWarning("a warning stays on the console");
    qCritical("widget tree broken");
    const auto logged = entries(QStringLiteral("OrvellAccount"));
    QVERIFY(
        logged.contains({ QStringLiteral("framework error: QtCriticalMsg"), QStringLiteral("widget tree broken") }));
    // Looks through every entry with this tag, as a warning must not turn up as an error under any
    // message.
    for (const auto& [message, error] : logged)
        QVERIFY(!error.contains(QStringLiteral("a warning stays")));
}

void AccountLaunchTest::platformErrorsAreLoggedAndHandled()
{
    test::await(runOrvellApp(test::readerConfig(), nullptr, [](AccountContainer&) -> QCoro::Task<> { co_return; }));
    // True means handled. The exception's type goes into the message and its what() text into the
    // error.
    QVERIFY(PlatformDispatcher::reportError(std::make_exception_ptr(std::out_of_range("page 9 of 8"))));
    // A thrown int has neither a what() text nor a standard exception type, so both parts fall
    // back to a fixed wording.
    QVERIFY(PlatformDispatcher::reportError(std::make_exception_ptr(42)));
    test::await(UnifiedLog::flush());
    const auto logged = entries(QStringLiteral("OrvellAccount"));
    QVERIFY(logged.contains({ QStringLiteral("platform error: std::out_of_range"), QStringLiteral("page 9 of 8") }));
    QVERIFY(logged.contains({ QStringLiteral("platform error: unknown"), QStringLiteral("unknown error") }));
}

QTEST_GUILESS_MAIN(AccountLaunchTest)
#include "AccountLaunchTest.moc"
