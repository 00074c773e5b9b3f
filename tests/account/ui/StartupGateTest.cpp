/*
 * Runs the account layer against a fixture HTTP server, puts a start-up gate in a test window and
 * checks which single prompt comes out: forced sheet, changelog, bar or none. Data flows from a
 * JSON version record through start(), which sets the server's answer, launches the layer, shows
 * the gate and waits until its outcome is no longer pending. The outcome also depends on stored
 * preferences, so tests write those before calling start(). Tests that start twice drop the
 * window, reset the layer and call start() again; the preferences survive that and carry the
 * memory of the first run.
 */
#include <QtTest>

#include "AccountUiSupport.h"
#include "account/providers/SessionNotifier.h"
#include "account/services/ChangelogService.h"
#include "account/ui/AccountStartupGate.h"
#include "account/ui/ChangelogSheet.h"
#include "account/ui/UpdatePrompt.h"
#include "kit/ElidedLabel.h"
#include "platform/AppPaths.h"
#include "platform/PreferenceStore.h"

using namespace veskly;

// Lets the enum be a column type in the data table below. The macro has to stand at global scope,
// ahead of the first use of the type in addColumn or QFETCH.
Q_DECLARE_METATYPE(veskly::AccountStartupGate::Outcome)

namespace {
using Outcome = AccountStartupGate::Outcome;

// Builds a version record that is newer than the usual local build 56 when code is 57, with a link
// and three notes in different marker styles. Keys in extra replace the defaults or are added: {
// "name", "2.0.0" } overwrites the empty name, { "forceUpdate", true } is new.
Json versionRecord(qint64 code, Json extra = Json::object())
{
    Json record = { { "name", "" }, { "code", code }, { "changelog", "- 更快的翻页\n2、修复崩溃\n\n  * 新的封面" },
        { "marketUrl", "https://www.example/veskly" } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        record[it.key()] = it.value();
    return record;
}
} // namespace

// The start-up gate: the configuration refresh after the first frame and the one prompt it shows.
class StartupGateTest : public QObject {
    Q_OBJECT

    test::FixtureHttpServer m_server;
    // Stands in for the system's link opener during the whole run, so a test can compare exactly
    // which links were opened.
    test::RecordingUrlLauncher m_links;
    // Takes the place of the program's assets folder. It lives as long as the test object, so a
    // changelog file written by one test stays until init() removes it.
    QTemporaryDir m_assets;
    std::unique_ptr<test::TestWindow> m_window;
    // Not owned here. The QPointer turns null when the gate is deleted, so a gate that goes away
    // with its window leaves no stale address behind.
    QPointer<AccountStartupGate> m_gate;

    // The layer launched for build `local` of version 5.0.0, the server answering with `data`, and the
    // gate shown in a window.
    void start(qint64 local, const Json& data, int status = 200)
    {
        // The answer is set before the gate is shown, because the gate asks once per run and a
        // later route would not reach it.
        m_server.route("POST", QStringLiteral("/api/app/config"), test::envelope(600, {}, data, status));
        OrvellAccountConfig config = test::readerConfig();
        // This is the build number the version record's code is measured against: 56 against 57 is
        // an update, 57 against 57 is not.
        config.requestVersion = local;
        config.appVersion = QStringLiteral("5.0.0");
        test::launchAccountLayer(m_server, config);
        m_gate = new AccountStartupGate(
            [] { return new QLabel(QStringLiteral("home")); }, AccountStartupGate::Switches {});
        m_window = std::make_unique<test::TestWindow>(m_gate);
        // Checked ahead of the wait below: the home view has to be there without waiting for the
        // server's answer.
        QVERIFY(m_gate->child());
        QVERIFY(test::waitUntil([&] { return m_gate->outcome() != Outcome::pending; }));
    }

    // The file name carries the version that start() gives as appVersion, so the two must change
    // together. Tests that don't call this run without a changelog for 5.0.0.
    void writeChangelog()
    {
        QDir().mkpath(m_assets.filePath(QStringLiteral("set")));
        QFile file(m_assets.filePath(QStringLiteral("set/v5.0.0.json")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(
            R"({"version":"5.0.0","date":"2026-01-01","changes":[{"type":"feature","title":"新","items":["一"]}]})");
    }

    // Collects the notes by object name, in the order findChildren returns them. Comparing the
    // result with a QStringList therefore checks the count and the order as well as the words.
    QStringList noteLines(QWidget* sheet) const
    {
        QStringList lines;
        for (QLabel* l : sheet->findChildren<QLabel*>(QStringLiteral("BulletText")))
            lines << l->text();
        return lines;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_assets.isValid());
        AppPaths::setAssetsDirOverride(m_assets.path());
        UrlLauncher::setCurrent(&m_links);
    }
    // Clearing the preferences drops the shown build and the ignore flags, so each test begins
    // like a first run. This happens only between tests; a second start inside one test still sees
    // what the first one stored.
    void init()
    {
        test::await(PreferenceStore::instance().clear());
        QFile::remove(m_assets.filePath(QStringLiteral("set/v5.0.0.json")));
        m_links.opened.clear();
        m_server.clearRequests();
    }
    // The window with its gate goes first, then the layer they were built on. The tests that
    // restart keep the same order.
    void cleanup()
    {
        m_window.reset();
        OrvellAccount::resetForTests();
    }
    // The launcher is a member of this object, so the global pointer to it is taken back before
    // the object goes away.
    void cleanupTestCase() { UrlLauncher::setCurrent(nullptr); }

    void showsAtMostOnePromptInOrder_data();
    void showsAtMostOnePromptInOrder();
    void refreshesWithTheSessionAndDevice();
    void forcedSheetOnlyClosesThroughUpdate();
    void barExpandsIntoTheOptionalSheet();
    void ignoringSilencesOnlyThatVersion();
    void laterHidesTheBarForThisRunOnly();
    void changelogOfANewBuildWinsOverTheBar();
    void changelogShownByTheShellAlsoHoldsTheBarBack();
    void freshSessionFromTheServerIsTakenForTheSameUser();
    void changelogLinesAreNormalised_data();
    void changelogLinesAreNormalised();
    void versionText();
};

// Each row gives the local build, the offered record, an ignored code and whether the changelog is
// still unseen. Read together the rows fix the precedence: a forced update beats the changelog,
// and the changelog beats the bar.
void StartupGateTest::showsAtMostOnePromptInOrder_data()
{
    QTest::addColumn<qint64>("local");
    QTest::addColumn<QByteArray>("version"); // JSON of the version record, or empty for none
    QTest::addColumn<qint64>("ignored"); // an ignored version code, 0 for none
    QTest::addColumn<bool>("newBuildChangelog");
    QTest::addColumn<Outcome>("expected");

    // The record travels as JSON text because the column is a QByteArray; an empty array then
    // means the answer has no version at all.
    const auto rec = [](qint64 code, Json extra = Json::object()) {
        return QByteArray::fromStdString(versionRecord(code, extra).dump());
    };
    QTest::newRow("optional newer version: bar") << qint64(56) << rec(57) << qint64(0) << false << Outcome::bar;
    // The minimum of 57 lies above the local 56, which forces the update without a forceUpdate
    // flag. The ignore flag for 57 is set too and must make no difference.
    QTest::newRow("below the minimum: forced, ignore flag disregarded")
        << qint64(56) << rec(57, { { "minSupportedCode", 57 } }) << qint64(57) << false << Outcome::forcedSheet;
    // With both links empty the update button would have nowhere to lead, and a sheet that closes
    // only through it would lock the user in, so no prompt is expected.
    QTest::newRow("forced without any link: nothing")
        << qint64(56) << rec(57, { { "forceUpdate", true }, { "marketUrl", "" }, { "apkUrl", "" } }) << qint64(0)
        << false << Outcome::nothing;
    QTest::newRow("not newer: nothing") << qint64(57) << rec(57, { { "forceUpdate", true } }) << qint64(0) << false
                                        << Outcome::nothing;
    // A local build of 0 means the build is unknown. Although 57 is greater than 0 and the update
    // is forced, nothing may be shown.
    QTest::newRow("no build number: never")
        << qint64(0) << rec(57, { { "forceUpdate", true } }) << qint64(0) << false << Outcome::nothing;
    QTest::newRow("disabled: never") << qint64(56) << rec(57, { { "enable", false } }) << qint64(0) << false
                                     << Outcome::nothing;
    // The ignore flag belongs to one code: the flag for 57 doesn't cover 58, while the next row
    // offers 57 itself and stays quiet.
    QTest::newRow("57 ignored, 58 offered: bar") << qint64(56) << rec(58) << qint64(57) << false << Outcome::bar;
    QTest::newRow("57 ignored, 57 offered: nothing")
        << qint64(56) << rec(57) << qint64(57) << false << Outcome::nothing;
    QTest::newRow("new build and optional update: changelog")
        << qint64(56) << rec(57) << qint64(0) << true << Outcome::changelog;
    QTest::newRow("new build and forced update: forced")
        << qint64(56) << rec(57, { { "forceUpdate", true } }) << qint64(0) << true << Outcome::forcedSheet;
    QTest::newRow("new build, no version record: changelog")
        << qint64(56) << QByteArray() << qint64(0) << true << Outcome::changelog;
}

void StartupGateTest::showsAtMostOnePromptInOrder()
{
    QFETCH(qint64, local);
    QFETCH(QByteArray, version);
    QFETCH(qint64, ignored);
    QFETCH(bool, newBuildChangelog);
    QFETCH(Outcome, expected);

    // The changelog file exists for every row, so only the stored build number below decides
    // whether it counts as new.
    writeChangelog();
    // Storing the local build as already shown makes the changelog old. Rows with a new build
    // leave the key unset.
    if (!newBuildChangelog)
        test::await(PreferenceStore::instance().setInt(QString::fromLatin1(ChangelogService::shownBuildKey), local));
    // The key is made of the version code and the app id, for example
    // orvell_account_update_ignored_57_1023. The 1023 is the appId the layer sends in its request,
    // so a different id in the test configuration would need a different key here.
    if (ignored)
        test::await(PreferenceStore::instance().setBool(
            QStringLiteral("orvell_account_update_ignored_%1_1023").arg(ignored), true));
    Json data = Json::object();
    if (!version.isEmpty())
        data["version"] = Json::parse(version.toStdString());
    start(local, data);

    QCOMPARE(m_gate->outcome(), expected);
    QCOMPARE(m_gate->isBarVisible(), expected == Outcome::bar);
    BoomSheet* sheet = m_window->topSheet();
    // The bar is not a sheet, so the default branch covers it along with the quiet outcomes and
    // expects no sheet for either.
    switch (expected) {
    case Outcome::forcedSheet:
        QVERIFY(sheet && sheet->findChild<UpdatePromptSheet*>());
        QCOMPARE(test::find<QLabel>(sheet, QStringLiteral("UpdateCaption"))->text(), QStringLiteral("重要更新"));
        break;
    case Outcome::changelog:
        QVERIFY(sheet && sheet->findChild<ChangelogDialog*>());
        QCOMPARE(sheet->closable(), BoomClosable::gated);
        break;
    default:
        QVERIFY(!sheet);
    }
}

void StartupGateTest::refreshesWithTheSessionAndDevice()
{
    test::await(PreferenceStore::instance().setInt(QString::fromLatin1(ChangelogService::shownBuildKey), 56));
    start(56, Json::object());
    QCOMPARE(m_gate->outcome(), Outcome::nothing);
    const QList<test::RecordedRequest> asked = m_server.requestsTo(QStringLiteral("/api/app/config"));
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].formValue(QStringLiteral("appId")), QStringLiteral("1023"));
    QCOMPARE(asked[0].formValue(QStringLiteral("requestVersion")), QStringLiteral("56"));
    // The gate runs once: showing the window again asks nothing more.
    m_window->root->hide();
    m_window->root->show();
    // The condition is never true, so this waits out the full 200 ms. A wrong second request gets
    // time to arrive before the count is checked.
    test::waitUntil([] { return false; }, 200);
    QCOMPARE(m_server.requestsTo(QStringLiteral("/api/app/config")).size(), 1);

    // A failing server: no prompt, the home view unaffected.
    m_window.reset();
    OrvellAccount::resetForTests();
    // HTTP status 500 has to end in failed, which is kept apart from nothing: the first start
    // above was answered and simply had no update to offer.
    start(56, Json::object(), 500);
    QCOMPARE(m_gate->outcome(), Outcome::failed);
    QVERIFY(!m_window->topSheet());
    QVERIFY(m_gate->child()->isVisible());
}

void StartupGateTest::forcedSheetOnlyClosesThroughUpdate()
{
    test::await(PreferenceStore::instance().setInt(QString::fromLatin1(ChangelogService::shownBuildKey), 56));
    // The name is given so that the heading reads v2.0.0; with the empty default it would fall
    // back to the code and read v57.
    start(56, { { "version", versionRecord(57, { { "forceUpdate", true }, { "name", "2.0.0" } }) } });
    BoomSheet* sheet = m_window->topSheet();
    QVERIFY(sheet);
    // No way out other than the update may be offered, so neither a close button nor a "later"
    // button may exist, not even a hidden one.
    QVERIFY(!sheet->closeButton());
    QVERIFY(!sheet->findChild<QToolButton*>(QStringLiteral("SheetCloseButton")));
    QVERIFY(!sheet->findChild<QAbstractButton*>(QStringLiteral("UpdateLater")));
    QCOMPARE(test::find<QLabel>(sheet, QStringLiteral("UpdateForcedNote"))->text(),
        QStringLiteral("此版本为重要更新，需更新后才能继续使用"));
    QCOMPARE(test::find<QLabel>(sheet, QStringLiteral("VersionHeading"))->text(), QStringLiteral("v2.0.0"));
    QCOMPARE(noteLines(sheet),
        (QStringList { QStringLiteral("更快的翻页"), QStringLiteral("修复崩溃"), QStringLiteral("新的封面") }));
    // Esc and a click beside the sheet are refused.
    QTest::keyClick(sheet, Qt::Key_Escape);
    // The point (5, 5) is in the corner of the route that covers the window, away from the sheet.
    QTest::mouseClick(m_window->topRoute(), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(m_window->topSheet(), sheet);
    QVERIFY(m_links.opened.isEmpty());

    test::click(sheet->findChild<QAbstractButton*>(QStringLiteral("UpdateNow")));
    QVERIFY(test::waitUntil([&] { return !m_links.opened.isEmpty(); }));
    QCOMPARE(m_links.opened, QList<QUrl> { QUrl(QStringLiteral("https://www.example/veskly")) });
    QVERIFY(!m_window->topSheet());
    QVERIFY(!m_gate->isBarVisible());
}

void StartupGateTest::barExpandsIntoTheOptionalSheet()
{
    test::await(PreferenceStore::instance().setInt(QString::fromLatin1(ChangelogService::shownBuildKey), 56));
    // A download link the server sends as plain http is not opened.
    start(
        56, { { "version", versionRecord(57, { { "name", "1.2.0" }, { "marketUrl", "http://www.example/plain" } }) } });
    UpdateBar* bar = m_gate->updateBar();
    QVERIFY(bar && bar->isVisible());
    QVERIFY(test::waitUntil([&] { return !bar->graphicsEffect(); }, 3000)); // the entrance has played
    QCOMPARE(bar->titleLabel()->property("text").toString().isEmpty(), false);
    QCOMPARE(static_cast<ElidedLabel*>(bar->titleLabel())->fullText(), QStringLiteral("发现新版本 v1.2.0"));
    // The card keeps 14 from the sides on a narrow window, 16 above the bottom edge.
    const QRect card = bar->geometry().adjusted(12, 10, -12, -14);
    // The bar's widget is larger than the visible card by 12 at the sides, 10 above and 14 below,
    // which the adjusted rectangle removes. QRect::bottom() is the last row inside the rectangle,
    // hence the extra 1: in a window 600 high, a card whose bottom() is 583 leaves 600 - 583 - 1 =
    // 16.
    QCOMPARE(m_window->root->height() - card.bottom() - 1, 16);
    QVERIFY(card.left() >= 14);

    test::click(bar);
    QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }));
    BoomSheet* sheet = m_window->topSheet();
    QCOMPARE(sheet->closable(), BoomClosable::gated);
    QCOMPARE(test::find<QLabel>(sheet, QStringLiteral("UpdateCaption"))->text(), QStringLiteral("发现更新"));
    QVERIFY(sheet->findChild<QLabel*>(QStringLiteral("UpdateNewBadge")));
    // Esc is refused; the round close button means "later" for this run.
    QTest::keyClick(sheet, Qt::Key_Escape);
    QCOMPARE(m_window->topSheet(), sheet);

    test::click(sheet->findChild<QAbstractButton*>(QStringLiteral("UpdateNow")));
    QVERIFY(test::waitUntil([&] { return m_window->topSheet() == nullptr; }));
    // The sheet closes before this point, so the wait gives a link opened late the time to show up
    // in the recorder. Without it the empty list could pass too early.
    test::waitUntil([] { return false; }, 200);
    QVERIFY(m_links.opened.isEmpty()); // http refused
    QVERIFY(m_gate->isBarVisible()); // "update" leaves the bar
}

void StartupGateTest::ignoringSilencesOnlyThatVersion()
{
    test::await(PreferenceStore::instance().setInt(QString::fromLatin1(ChangelogService::shownBuildKey), 56));
    start(56, { { "version", versionRecord(57, { { "name", "1.2.0" } }) } });
    test::click(m_gate->updateBar());
    QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }));
    test::click(m_window->topSheet()->findChild<QAbstractButton*>(QStringLiteral("UpdateIgnore")));
    QVERIFY(test::waitUntil([&] { return !m_gate->isBarVisible(); }));
    // The stored value is an optional: comparing with an optional true tells a written true from a
    // key that was never set.
    QCOMPARE(PreferenceStore::instance().getBool(QStringLiteral("orvell_account_update_ignored_57_1023")),
        std::optional<bool>(true));
    QCOMPARE(m_window->snackText(), QStringLiteral("已忽略 v1.2.0 的更新提醒"));
    QVERIFY(!m_gate->updateBar()->isVisible());

    // The next start: no bar for 57.
    m_window.reset();
    OrvellAccount::resetForTests();
    // The preferences were not cleared by the restart, so the flag is still there. This record has
    // no name, which shows that the flag goes by the code 57 and not by the version text.
    start(56, { { "version", versionRecord(57) } });
    QCOMPARE(m_gate->outcome(), Outcome::nothing);
}

void StartupGateTest::laterHidesTheBarForThisRunOnly()
{
    test::await(PreferenceStore::instance().setInt(QString::fromLatin1(ChangelogService::shownBuildKey), 56));
    start(56, { { "version", versionRecord(57) } });
    test::click(m_gate->updateBar());
    QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }));
    test::click(m_window->topSheet()->findChild<QAbstractButton*>(QStringLiteral("UpdateLater")));
    QVERIFY(test::waitUntil([&] { return !m_gate->isBarVisible(); }));
    // Nothing may be stored for "later"; a flag left here would silence the bar in the second
    // start below.
    QVERIFY(!PreferenceStore::instance().containsKey(QStringLiteral("orvell_account_update_ignored_57_1023")));

    // The bar's own close button hides it as well; the next start brings it back.
    m_window.reset();
    OrvellAccount::resetForTests();
    start(56, { { "version", versionRecord(57) } });
    QVERIFY(m_gate->isBarVisible());
    test::click(m_gate->updateBar()->closeButton());
    // Checked without a wait, so the bar's own button must hide it at once, and without opening
    // the sheet.
    QVERIFY(!m_gate->isBarVisible());
    QVERIFY(!m_window->topSheet());
}

void StartupGateTest::changelogOfANewBuildWinsOverTheBar()
{
    writeChangelog();
    // No shown build is stored here, so build 56 counts as new and its changelog competes with the
    // optional update to 57.
    start(56, { { "version", versionRecord(57) } });
    QCOMPARE(m_gate->outcome(), Outcome::changelog);
    BoomSheet* sheet = m_window->topSheet();
    QVERIFY(sheet);
    // Gated: Esc and a click outside do nothing; "知道了" closes it, and no bar follows in this run.
    QTest::keyClick(sheet, Qt::Key_Escape);
    QTest::mouseClick(m_window->topRoute(), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(m_window->topSheet(), sheet);
    test::click(sheet->findChild<QAbstractButton*>(QStringLiteral("ChangelogGotIt")));
    QVERIFY(test::waitUntil([&] { return m_window->topSheet() == nullptr; }));
    test::waitUntil([] { return false; }, 200);
    QVERIFY(!m_gate->isBarVisible());
    // The stored 56 is what lets the next start pass over the changelog and reach the bar.
    QCOMPARE(PreferenceStore::instance().getInt(QString::fromLatin1(ChangelogService::shownBuildKey)), 56);

    // The next start of the same build shows the bar.
    m_window.reset();
    OrvellAccount::resetForTests();
    start(56, { { "version", versionRecord(57) } });
    QCOMPARE(m_gate->outcome(), Outcome::bar);
}

void StartupGateTest::changelogShownByTheShellAlsoHoldsTheBarBack()
{
    writeChangelog();
    // The shell asks right after its first frame, before the server's answer reaches the gate.
    m_server.route("POST", QStringLiteral("/api/app/config"),
        test::envelope(600, {}, { { "version", versionRecord(57) } }).withDelay(300));
    // The launch is written out instead of calling start(), which would return only after the
    // outcome is settled. Here the shell's changelog has to come up while the answer is still
    // delayed by 300 ms.
    OrvellAccountConfig config = test::readerConfig();
    config.requestVersion = 56;
    config.appVersion = QStringLiteral("5.0.0");
    test::launchAccountLayer(m_server, config);
    // Created before the gate, because the same label is both the gate's home view and the widget
    // from which the shell opens its changelog.
    auto* home = new QLabel(QStringLiteral("home"));
    m_gate = new AccountStartupGate([home] { return home; }, AccountStartupGate::Switches {});
    m_window = std::make_unique<test::TestWindow>(m_gate);
    // Not awaited, so the test can go on to watch the gate while the changelog is open.
    runUnawaited(showChangelogOnUpgrade(home, OrvellAccount::config()));
    QVERIFY(test::waitUntil([&] { return m_gate->outcome() != Outcome::pending; }));
    QCOMPARE(m_gate->outcome(), Outcome::changelog);
    QVERIFY(!m_gate->isBarVisible());
    // One changelog, the shell's.
    QCOMPARE(ModalHost::of(m_window->root.get())->routes().size(), 1);
    QVERIFY(m_window->topSheet()->findChild<ChangelogDialog*>());
}

void StartupGateTest::freshSessionFromTheServerIsTakenForTheSameUser()
{
    test::await(PreferenceStore::instance().setInt(QString::fromLatin1(ChangelogService::shownBuildKey), 56));
    // Signed in as u-1; the answer carries that user's session with a new nickname.
    test::launchAccountLayer(m_server);
    test::await(
        OrvellAccount::container()->sessionProvider().setSession(AccountSession::fromJson(test::sessionJson())));
    // Only the nickname differs from the stored session. The user stays the same, which is the
    // condition for the answer to be taken over.
    Json fresh = test::sessionJson();
    fresh["nickname"] = "新名字";
    m_server.route("POST", QStringLiteral("/api/app/config"), test::envelope(600, {}, { { "session", fresh } }));
    OrvellAccountConfig config = test::readerConfig();
    config.requestVersion = 56;
    // Relaunch over the stored session, as a later start would.
    OrvellAccount::resetForTests();
    // This launch goes through runOrvellApp directly, so the server's address has to be filled in
    // by hand.
    config.apiBaseUrl = m_server.baseUrl() + QStringLiteral("/api/");
    // The UI step does nothing, since the test builds the gate itself once the stored session is
    // back.
    StartOrvellUi noUi = [](AccountContainer&) -> QCoro::Task<> { co_return; };
    test::await(runOrvellApp(config, std::make_shared<OrvellLifecycle>(), std::move(noUi)));
    SessionNotifier& session = OrvellAccount::container()->sessionProvider();
    // The stored session is read asynchronously. The gate is shown only after it has arrived, so
    // that its request is sent for the signed-in user, as the email check below confirms.
    QVERIFY(test::waitUntil([&] { return session.session().has_value(); }));
    m_gate = new AccountStartupGate([] { return new QLabel; }, AccountStartupGate::Switches {});
    m_window = std::make_unique<test::TestWindow>(m_gate);
    QVERIFY(test::waitUntil([&] { return m_gate->outcome() != Outcome::pending; }));
    QCOMPARE(session.session()->nickname, QStringLiteral("新名字"));
    QCOMPARE(m_server.lastRequest().formValue(QStringLiteral("email")), QStringLiteral("reader@example.com"));

    // Signed out: a session in the answer signs nobody in.
    test::await(session.logout());
    // Only the window is replaced; the layer keeps running. The new gate asks again and gets the
    // same answer with a session in it, this time with nobody signed in.
    m_window.reset();
    m_gate = new AccountStartupGate([] { return new QLabel; }, AccountStartupGate::Switches {});
    m_window = std::make_unique<test::TestWindow>(m_gate);
    QVERIFY(test::waitUntil([&] { return m_gate->outcome() != Outcome::pending; }));
    QVERIFY(!session.session());
}

void StartupGateTest::changelogLinesAreNormalised_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("markers") << "- 一\n* 二\n• 三\n· 四\n1. 五\n2、六\n3) 七\n4） 八"
                             << QStringList { "一", "二", "三", "四", "五", "六", "七", "八" };
    // Surrounding spaces are trimmed and lines of nothing but spaces are dropped, while "fix:" is
    // a word and not a marker.
    QTest::newRow("words stay, blanks go")
        << "  新增功能  \n\n   \nfix: 崩溃" << QStringList { "新增功能", "fix: 崩溃" };
    // The marker is removed once, not repeatedly, so a dash that belongs to the text survives.
    QTest::newRow("only the first marker") << "- - 双" << QStringList { "- 双" };
    QTest::newRow("nothing") << "\n \n" << QStringList {};
}

void StartupGateTest::changelogLinesAreNormalised()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(UpdatePromptSheet::normalizeChangelogLines(text), lines);

    AppVersionConfig version;
    version.changelog = text;
    // Feeds the same text through the sheet as well, to show that it displays the normalised
    // lines. The last argument makes it the optional sheet, not the forced one.
    UpdatePromptSheet sheet(version, OrvellAccountTheme {}, false);
    // A changelog with no usable lines must give a substitute sentence, not an empty list.
    if (lines.isEmpty())
        QCOMPARE(test::find<QLabel>(&sheet, QStringLiteral("UpdateNotesEmpty"))->text(),
            QStringLiteral("新版本已发布，建议更新后体验。"));
    else
        QCOMPARE(noteLines(&sheet), lines);
}

// The code is used only while the name is empty: 57 gives v57, and once the name 1.2.0 is set the
// code no longer shows.
void StartupGateTest::versionText()
{
    AppVersionConfig version;
    version.code = 57;
    QCOMPARE(UpdatePromptSheet::versionText(version), QStringLiteral("v57"));
    version.name = QStringLiteral("1.2.0");
    QCOMPARE(UpdatePromptSheet::versionText(version), QStringLiteral("v1.2.0"));
}

// Generates a main() that creates the application and runs the private slots. The moc include
// after it is needed because a class with Q_OBJECT is defined in this .cpp file.
QTEST_MAIN(StartupGateTest)
#include "StartupGateTest.moc"
