/*
 * Starts the account layer with a consent gate as its UI, wrapped around the start-up gate and a
 * plain label as home view, and checks what runs before and after the user agrees. Lifecycle hooks
 * and the view factories append to one event list, so a test can compare their order, while the
 * loopback server counts the requests. The stored consent flag is set beforehand or read back
 * through the preference store. Preferences, requests and records are cleared before a test; the
 * window and the layer go after it.
 */
#include <QtTest>

#include <QApplication>

#include "../lifecycle/RecordingLifecycle.h"
#include "AccountUiSupport.h"
#include "account/ui/AccountStartupGate.h"
#include "account/ui/PrivacyConsentGate.h"
#include "platform/PreferenceStore.h"

using namespace veskly;

namespace {
// The key ends in the consent version. Version 2 is stored under a key ending in v2, so an
// agreement to version 1 does not count for it.
const QString kConsentV1 = QStringLiteral("orvell_account_privacy_agreed_1023_v1");
} // namespace

// The consent gate: nothing of the program, and nothing that reaches a server, before consent.
class PrivacyConsentTest : public QObject {
    Q_OBJECT

    test::FixtureHttpServer m_server;
    test::RecordingUrlLauncher m_links;
    // Shared with the hooks and factories, and replaced at every launch. A callback left over from
    // an earlier launch writes to its own old list and not into the current one.
    std::shared_ptr<QStringList> m_events;
    std::unique_ptr<test::TestWindow> m_window;
    // A QPointer becomes null by itself when the gate is destroyed, so it does not dangle after
    // the window is gone.
    QPointer<PrivacyConsentGate> m_gate;
    QList<int> m_exits;

    // Launches the account layer as the program does: the UI is the consent gate around the start-up
    // gate around a stand-in home view.
    void launch(OrvellAccountConfig config = test::readerConfig())
    {
        // Drops a layer that may still be running, so a launch starts from nothing.
        OrvellAccount::resetForTests();
        config.apiBaseUrl = m_server.baseUrl() + QStringLiteral("/api/");
        config.requestVersion = 5;
        m_events = std::make_shared<QStringList>();
        auto hooks = std::make_shared<test::RecordingLifecycle>(m_events);
        // A local copy of the pointer, so the inner factories can hold the list itself without
        // capturing this.
        std::shared_ptr<QStringList> events = m_events;
        StartOrvellUi ui = [this, events](AccountContainer&) -> QCoro::Task<> {
            events->append(QStringLiteral("ui"));
            // The gate receives a factory and not a finished widget. The program's widgets are
            // thus not even constructed before consent, and "home built" in the list marks the
            // moment they are.
            m_gate = new PrivacyConsentGate([events] {
                return new AccountStartupGate(
                    [events] {
                        events->append(QStringLiteral("home built"));
                        return new QLabel(QStringLiteral("home"));
                    },
                    AccountStartupGate::Switches {});
            });
            m_window = std::make_unique<test::TestWindow>(m_gate);
            co_return;
        };
        // Waits for the start-up coroutine, so m_gate and m_window are set when launch() returns
        // and the tests can use them at once.
        test::await(runOrvellApp(std::move(config), hooks, std::move(ui)));
    }

    // Lets anything that would run on its own (timers, requests) have its turn.
    static void settle()
    {
        // The condition is never true, so the event loop runs for the whole time. Needed where a
        // test expects that something does not happen, since there is no event to wait for.
        test::waitUntil([] { return false; }, 400);
    }

private Q_SLOTS:
    void initTestCase()
    {
        UrlLauncher::setCurrent(&m_links);
        // The gate ends the program through this replaceable function. Recording the status here
        // keeps the test process alive when "退出" is chosen.
        PrivacyConsentGate::exitProcess = [this](int status) { m_exits << status; };
        // Answers the start-up gate's request with success and an empty object, so its outcome can
        // leave the pending state.
        m_server.route("POST", QStringLiteral("/api/app/config"), test::envelope(600, {}, Json::object()));
    }
    void init()
    {
        test::await(PreferenceStore::instance().clear());
        m_server.clearRequests();
        m_links.opened.clear();
        m_exits.clear();
    }
    void cleanup()
    {
        // Let the start-up gate's request finish before the layer goes.
        if (auto* gate = m_window ? m_window->root->findChild<AccountStartupGate*>() : nullptr)
            QVERIFY(test::waitUntil([&] { return gate->outcome() != AccountStartupGate::Outcome::pending; }));
        // The widgets go before the layer they work on.
        m_window.reset();
        OrvellAccount::resetForTests();
    }
    // m_links is a member of this test object, so its address must not stay registered after the
    // run.
    void cleanupTestCase() { UrlLauncher::setCurrent(nullptr); }

    void firstStartHoldsEverythingBackUntilConsent();
    void storedConsentShowsTheProgramAtOnce();
    void raisedConsentVersionAsksAgain();
    void disagreeingStoresNothing();
    void agreementCardsOpenTheConfiguredPages();
    void unreadableFlagShowsThePage();
    void pageFollowsAThemeThatArrivesLater();
};

void PrivacyConsentTest::firstStartHoldsEverythingBackUntilConsent()
{
    launch();
    // Gives timers and requests the chance to run, so that the empty results below mean held back
    // and not just too early.
    settle();
    QVERIFY(m_gate->isLoaded());
    QVERIFY(!m_gate->isAgreed());
    QVERIFY(m_gate->consentPage() && m_gate->consentPage()->isVisible());
    QVERIFY(!m_gate->child());
    // The UI started; the host's start work did not, and nothing reached the server.
    QCOMPARE(*m_events, QStringList { QStringLiteral("ui") });
    QVERIFY(OrvellAccount::isWaitingForConsent());
    QCOMPARE(m_server.requestCount(), 0);
    // Not even a false value is stored: a missing key is what stands for "not asked yet".
    QVERIFY(!PreferenceStore::instance().containsKey(kConsentV1));

    // The page as the user sees it.
    QWidget* page = m_gate->consentPage();
    // Collects the texts of all labels on the page, so the checks depend neither on object names
    // nor on the layout.
    const QStringList texts = [&] {
        QStringList all;
        for (QLabel* l : page->findChildren<QLabel*>())
            all << l->text();
        return all;
    }();
    QVERIFY(texts.contains(QStringLiteral("Veskly")));
    QVERIFY(texts.contains(QStringLiteral("隐私政策与用户协议")));
    QVERIFY(texts.contains(QStringLiteral(
        "欢迎使用Veskly。在使用前，请您仔细阅读并同意以下协议。我们将依法收集、使用和保护您的个人信息。")));

    test::click(test::find<QAbstractButton>(page, QStringLiteral("ConsentAgree")));
    QVERIFY(test::waitUntil([&] { return m_gate->child() != nullptr; }));
    // The optional tells a stored true from a stored false and from a missing key.
    QCOMPARE(PreferenceStore::instance().getBool(kConsentV1), std::optional<bool>(true));
    // The held-back start hook ran before the home view was built, home-ready after its frame, and
    // only then did the start-up gate ask the server.
    QVERIFY(test::waitUntil([&] { return m_events->contains(QStringLiteral("onHomeReady")); }));
    // The whole list is compared, so a hook that ran twice would fail here too.
    QCOMPARE(*m_events,
        (QStringList { QStringLiteral("ui"), QStringLiteral("onAppStart"), QStringLiteral("home built"),
            QStringLiteral("onHomeReady") }));
    QVERIFY(m_server.waitForRequests(1));
    QCOMPARE(m_server.requests().first().path, QStringLiteral("/api/app/config"));
    QVERIFY(!OrvellAccount::isWaitingForConsent());
    // The page may be deleted or merely hidden after consent; either will do.
    QVERIFY(!m_gate->consentPage() || !m_gate->consentPage()->isVisible());
}

// Compares just the first three events, because onHomeReady follows later and may or may not be in
// the list by then.
void PrivacyConsentTest::storedConsentShowsTheProgramAtOnce()
{
    test::await(PreferenceStore::instance().setBool(kConsentV1, true));
    launch();
    // The usual order: start hook, then the UI with the home view built at once.
    QCOMPARE(m_events->mid(0, 3),
        (QStringList { QStringLiteral("onAppStart"), QStringLiteral("ui"), QStringLiteral("home built") }));
    QVERIFY(m_gate->isAgreed());
    QVERIFY(m_gate->child());
    QVERIFY(!m_gate->consentPage());
    QVERIFY(!OrvellAccount::isWaitingForConsent());
    QVERIFY(m_server.waitForRequests(1));
}

void PrivacyConsentTest::raisedConsentVersionAsksAgain()
{
    // The agreement to version 1 is present, so the page can appear only because the configuration
    // asks for version 2.
    test::await(PreferenceStore::instance().setBool(kConsentV1, true));
    OrvellAccountConfig config = test::readerConfig();
    config.consentVersion = 2;
    launch(config);
    QVERIFY(!m_gate->isAgreed());
    QVERIFY(m_gate->consentPage());
    test::click(test::find<QAbstractButton>(m_gate->consentPage(), QStringLiteral("ConsentAgree")));
    QVERIFY(test::waitUntil([&] { return m_gate->child() != nullptr; }));
    // The new agreement is written under the key of version 2, next to the older one.
    QCOMPARE(PreferenceStore::instance().getBool(QStringLiteral("orvell_account_privacy_agreed_1023_v2")),
        std::optional<bool>(true));
}

void PrivacyConsentTest::disagreeingStoresNothing()
{
    launch();
    QWidget* page = m_gate->consentPage();
    // "不同意", then "再想想": back on the page.
    test::click(test::find<QAbstractButton>(page, QStringLiteral("ConsentDisagree")));
    // The confirmation opens and closes over several turns of the event loop, so both are waited
    // for before the next click.
    QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }));
    BoomSheet* sheet = m_window->topSheet();
    QCOMPARE(test::find<QLabel>(sheet, QStringLiteral("BoomTitle"))->text(), QStringLiteral("提示"));
    QCOMPARE(test::find<QLabel>(sheet, QStringLiteral("ConsentLeaveText"))->text(),
        QStringLiteral("不同意将无法使用本应用，确定退出？"));
    test::click(test::sheetButton(sheet, QStringLiteral("再想想")));
    QVERIFY(test::waitUntil([&] { return m_window->topSheet() == nullptr; }));
    // Esc closes the confirmation the same way.
    test::click(test::find<QAbstractButton>(page, QStringLiteral("ConsentDisagree")));
    QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }));
    QTest::keyClick(m_window->topSheet(), Qt::Key_Escape);
    QVERIFY(test::waitUntil([&] { return m_window->topSheet() == nullptr; }));
    // Neither way of backing out may have ended the program; the page stays open for another
    // decision.
    QVERIFY(m_exits.isEmpty());
    QVERIFY(page->isVisible());

    // "退出" ends the program with status 0 and stores nothing.
    test::click(test::find<QAbstractButton>(page, QStringLiteral("ConsentDisagree")));
    QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }));
    test::click(test::sheetButton(m_window->topSheet(), QStringLiteral("退出")));
    QVERIFY(test::waitUntil([&] { return !m_exits.isEmpty(); }));
    // Exactly one exit with status 0. As the replaced function returns, the checks after it can
    // still confirm that nothing was stored, built or requested.
    QCOMPARE(m_exits, QList<int> { 0 });
    QVERIFY(!PreferenceStore::instance().containsKey(kConsentV1));
    QVERIFY(!m_gate->child());
    QCOMPARE(m_server.requestCount(), 0);
}

void PrivacyConsentTest::agreementCardsOpenTheConfiguredPages()
{
    OrvellAccountConfig config = test::readerConfig();
    config.agreementUrlTemplate.clear(); // nothing to open
    config.privacyUrlTemplate = QStringLiteral("https://pages.example/{app}/private.html");
    launch(config);
    // The card for the user agreement is there although its template is empty; clicking it just
    // opens nothing.
    QList<RoundedCard*> cards = m_gate->consentPage()->findChildren<RoundedCard*>(QStringLiteral("AgreementEntry"));
    QCOMPARE(cards.size(), 2);
    QCOMPARE(cards[0]->accessibleName(), QStringLiteral("用户协议"));
    test::click(cards[0]);
    test::click(cards[1]);
    QVERIFY(test::waitUntil([&] { return !m_links.opened.isEmpty(); }));
    // After the first link has arrived, a second one gets time to follow. Without this pause a
    // link wrongly opened by the other card could be missed.
    settle();
    // {app} in the template is replaced by "reader", and the single entry shows that only the
    // second card opened a page.
    QCOMPARE(m_links.opened, QList<QUrl> { QUrl(QStringLiteral("https://pages.example/reader/private.html")) });
    QVERIFY(!m_gate->child());
}

void PrivacyConsentTest::unreadableFlagShowsThePage()
{
    // No launched account layer: the flag cannot be read, so consent is asked for.
    OrvellAccount::resetForTests();
    PrivacyConsentGate gate([] { return new QLabel(QStringLiteral("home")); });
    // Checked right after construction, without running the event loop: with no layer to ask, the
    // gate has to settle on the page at once.
    QVERIFY(gate.isLoaded());
    QVERIFY(!gate.isAgreed());
    QVERIFY(gate.consentPage());
    QVERIFY(!gate.child());
}

void PrivacyConsentTest::pageFollowsAThemeThatArrivesLater()
{
    // The program's settings (and with them a dark theme) arrive after the page was built.
    const QPalette light = QApplication::palette();
    launch();
    const OrvellAccountTheme theme;
    // backgroundColor(false) is the light variant and backgroundColor(true) the dark one. The page
    // takes its background from this theme, not directly from the application palette.
    QCOMPARE(m_gate->consentPage()->palette().color(QPalette::Window), theme.backgroundColor(false));
    QPalette dark = light;
    // A dark window colour with light text, which the page is expected to recognise as a dark
    // theme.
    dark.setColor(QPalette::Window, QColor(0x16, 0x17, 0x1B));
    dark.setColor(QPalette::WindowText, QColor(0xE6, 0xE6, 0xE6));
    QApplication::setPalette(dark);
    QVERIFY(test::waitUntil([&] {
        return m_gate->consentPage()
            && m_gate->consentPage()->palette().color(QPalette::Window) == theme.backgroundColor(true);
    }));
    // Still the consent page, still working.
    test::click(test::find<QAbstractButton>(m_gate->consentPage(), QStringLiteral("ConsentAgree")));
    QVERIFY(test::waitUntil([&] { return m_gate->child() != nullptr; }));
    // The palette belongs to the whole application, so it is put back for whatever runs
    // afterwards.
    QApplication::setPalette(light);
}

QTEST_MAIN(PrivacyConsentTest)
#include "PrivacyConsentTest.moc"
