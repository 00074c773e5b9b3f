#include <QAbstractButton>
#include <QTest>
#include <QVBoxLayout>

#include "reader/support/ShellTestSupport.h"
#include "account/config/AccountEndpoints.h"
#include "account/lifecycle/OrvellAccount.h"
#include "account/log/UnifiedLog.h"
#include "account/ui/PrivacyConsentGate.h"
#include "platform/PreferenceStore.h"
#include "reader/core/CrashSentinel.h"
#include "reader/data/BooksStorage.h"
#include "reader/features/agent/ReaderHooks.h"
#include "reader/ui/AppShell.h"
#include "reader/ui/ReaderStartup.h"
#include "reader/ui/ReaderVeskApp.h"
#include "support/FixtureHttpServer.h"
#include "support/ProgramLog.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

// The program's hooks, noting when the account layer calls them.
class RecordingHooks : public ReaderHooks {
public:
    QStringList events;
    QCoro::Task<> onAppStart() override
    {
        events << QStringLiteral("onAppStart");
        co_await ReaderHooks::onAppStart();
    }
    QCoro::Task<> onHomeReady() override
    {
        events << QStringLiteral("onHomeReady");
        co_return;
    }
};

} // namespace

// The program's first start, whole: until the user consents nothing runs that could reach a server
// or a drive (every request the account server gets is recorded), and the program's own start work
// waits too; after consent it all runs, in order.
class FirstStartConsentTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::prepareShellTest(false); }

    void nothingRunsBeforeConsent()
    {
        test::FixtureHttpServer server;
        server.setFallback([](const test::RecordedRequest&) {
            return test::FixtureResponse::json(R"({"code":600,"msg":"","data":{}})");
        });
        AccountEndpoints endpoints;
        endpoints.apiBaseUrl = server.baseUrl() + QStringLiteral("/api/");
        AccountEndpoints::setCurrent(endpoints);

        auto hooks = std::make_shared<RecordingHooks>();
        QWidget host;
        new QVBoxLayout(&host);
        host.resize(1280, 820);
        host.show();
        ReaderStartupContext context;
        context.host = &host;
        context.hooks = hooks;
        context.version = QStringLiteral("1.0.0");
        context.buildNumber = QStringLiteral("1");
        test::await(runReaderStartup(context), 20000);

        ReaderVeskApp* root = startedRootView();
        QVERIFY(root);
        auto* gate = root->findChild<PrivacyConsentGate*>();
        QVERIFY(gate && gate->consentPage());
        // Give anything that would start on its own (timers, the first frame's work) its turn.
        test::waitUntil([] { return false; }, 1000);
        QVERIFY(!root->shell());
        QVERIFY(hooks->events.isEmpty());
        QVERIFY(!CrashSentinel::instance());
        QCOMPARE(server.requestCount(), 0);
        QVERIFY(BooksStorage::readRaw().empty());
        const auto before = test::recentLog();
        QVERIFY(
            std::none_of(before.begin(), before.end(), [](const auto& e) { return e.value("op", "") == "app_start"; }));

        test::clickWidget(gate->consentPage()->findChild<QAbstractButton*>(QStringLiteral("ConsentAgree")));
        QVERIFY(test::waitUntil([&] { return root->shell() != nullptr; }, 10000));
        QVERIFY(test::waitUntil([&] { return hooks->events.size() == 2; }, 10000));
        QCOMPARE(hooks->events, (QStringList { QStringLiteral("onAppStart"), QStringLiteral("onHomeReady") }));
        QVERIFY(CrashSentinel::instance());
        QVERIFY(server.waitForRequests(1, 10000));
        const test::RecordedRequest first = server.requests().first();
        QCOMPARE(first.path, QStringLiteral("/api/app/config"));
        QCOMPARE(first.formValue(QStringLiteral("appId")), QStringLiteral("1023"));
        // The shelf is live: the starter books arrive.
        QVERIFY(test::waitUntil([] { return BooksStorage::readRaw().size() == 2; }, 20000));
        QCOMPARE(PreferenceStore::instance().getBool(QStringLiteral("orvell_account_privacy_agreed_1023_v1")),
            std::optional<bool>(true));
    }
};

QTEST_MAIN(FirstStartConsentTest)
#include "FirstStartConsentTest.moc"
