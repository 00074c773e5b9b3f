/*
 * Drives the about page as a user would, with clicks in a test window, while a loopback account
 * server answers its requests. openAbout() starts the account layer and then shows the page;
 * signIn() needs that layer and so comes after it. Tests steer the page through m_configData and
 * replaced routes, and read the result from the top sheet, the snack text, the clipboard and the
 * recorded links. Sheets and pages change over several turns of the event loop, hence the many
 * waitUntil and QTRY checks.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "AccountServerFixture.h"
#include "AccountUiSupport.h"
#include "account/providers/AppConfigNotifier.h"
#include "account/providers/SessionNotifier.h"
#include "account/ui/AboutScreen.h"
#include "account/ui/AccountScreen.h"
#include "account/ui/FeedbackScreen.h"
#include "account/ui/NetworkImage.h"
#include "platform/PreferenceStore.h"

using namespace veskly;
using namespace veskly::test;
using Json = nlohmann::ordered_json;

// Lets a JSON value be a column of the update table; a null value there stands for a missing
// version record.
Q_DECLARE_METATYPE(Json)

// The about page and the account deletion against the loopback account server.
class AboutScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void versionText_data();
    void versionText();
    void noOtherAppsYet();
    void otherAppsFromTheServer();
    void checkingForAnUpdate_data();
    void checkingForAnUpdate();
    void changelogFallsBackToTheOnlinePage();
    void contactCells();
    void confirmationWord_data();
    void confirmationWord();
    void deletionEndToEnd();
    void deletionFailuresKeepTheAccount_data();
    void deletionFailuresKeepTheAccount();
    void leavingDuringTheDeletionShowsNothing();

private:
    // The config is passed by value so that a test can change single fields before the account
    // layer is launched with it.
    AboutScreen* openAbout(OrvellAccountConfig config = readerConfig());
    void signIn();
    // Opens the confirmation sheet and gives back its body.
    DeleteAccountDialog* openConfirmation(AboutScreen* about);

    // The account fixture is built on the server, so the server is declared first and released
    // last.
    std::unique_ptr<FixtureHttpServer> m_server;
    std::unique_ptr<AccountServerFixture> m_accounts;
    std::unique_ptr<TestWindow> m_window;
    // A plain member, because UrlLauncher is given its address once and uses it through all the
    // tests.
    RecordingUrlLauncher m_links;
    Json m_configData = Json::object();
};

void AboutScreenTest::initTestCase()
{
    // Links are recorded from here on instead of being opened on the machine that runs the tests.
    // Set once; init() only empties the record.
    UrlLauncher::setCurrent(&m_links);
}

void AboutScreenTest::init()
{
    // This preference store is shared by the whole process, so values from the last test would
    // otherwise still be there.
    await(PreferenceStore::instance().clear());
    m_links.opened.clear();
    m_server = std::make_unique<FixtureHttpServer>();
    m_accounts = std::make_unique<AccountServerFixture>(*m_server);
    m_configData = Json::object();
    // The lambda reads m_configData at each request and not now, so a test can fill it after
    // init() and still have it served.
    m_server->route("POST", QStringLiteral("/api/app/config"),
        [this](const RecordedRequest&) { return envelope(600, {}, m_configData); });
    // Removes the account named in the form, so that m_accounts->accounts shows afterwards whether
    // a deletion really reached the server. Erasing an unknown address does nothing.
    m_server->route("POST", QStringLiteral("/api/account/logout"), [this](const RecordedRequest& r) {
        m_accounts->accounts.erase(r.formValue(QStringLiteral("email")));
        return envelope(600);
    });
    m_window = std::make_unique<TestWindow>();
}

void AboutScreenTest::cleanup()
{
    // The window goes first because its pages use the account layer; that layer is reset next,
    // while the server it talks to still exists.
    m_window.reset();
    OrvellAccount::resetForTests();
    m_accounts.reset();
    m_server.reset();
}

AboutScreen* AboutScreenTest::openAbout(OrvellAccountConfig config)
{
    // Must come before the page is made, since the page works with the global account layer that
    // this call starts.
    launchAccountLayer(*m_server, config);
    auto* about = new AboutScreen;
    m_window->pages->push(about);
    // Lets the events already queued by the push run before a test looks for widgets.
    QTest::qWait(0);
    return about;
}

// Adds the account to the fixture and logs in through the real session provider, so the login
// request takes its normal way. Call it after openAbout(), or there is no container yet.
void AboutScreenTest::signIn()
{
    m_accounts->accounts[QStringLiteral("reader@example.com")]
        = { QStringLiteral("pw-123456"), QStringLiteral("读者"), QStringLiteral("u-1") };
    await(OrvellAccount::container()->sessionProvider().login(
        QStringLiteral("reader@example.com"), QStringLiteral("pw-123456")));
    QVERIFY(OrvellAccount::container()->isLoggedInProvider());
}

// Needs a signed-in user, because otherwise the click gives only a snack. Returns null when no
// sheet appears, so callers check the result first.
DeleteAccountDialog* AboutScreenTest::openConfirmation(AboutScreen* about)
{
    click(about->findChild<QWidget*>(QStringLiteral("AboutDeleteAccount")));
    if (!waitUntil([this] { return m_window->topSheet() != nullptr; }))
        return nullptr;
    return m_window->topSheet()->findChild<DeleteAccountDialog*>();
}

// A build of 0 counts as no build, and a build without a version takes the version's place. With
// neither, the text is empty.
void AboutScreenTest::versionText_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("build");
    QTest::addColumn<QString>("text");
    QTest::newRow("version and build") << QStringLiteral("2.1.0") << 12 << QStringLiteral("Version 2.1.0 (12)");
    QTest::newRow("no build") << QStringLiteral("2.1.0") << 0 << QStringLiteral("Version 2.1.0");
    QTest::newRow("build only") << QString() << 7 << QStringLiteral("Version 7");
    QTest::newRow("neither") << QString() << 0 << QString();
}

void AboutScreenTest::versionText()
{
    QFETCH(QString, version);
    QFETCH(int, build);
    QFETCH(QString, text);
    OrvellAccountConfig config = readerConfig();
    config.appVersion = version;
    config.requestVersion = build;
    AboutScreen* about = openAbout(config);
    QCOMPARE(about->version(), text);
    QLabel* line = about->findChild<QLabel*>(QStringLiteral("AboutVersion"));
    // The label has to be missing altogether when there is no text, not merely empty.
    QCOMPARE(line != nullptr, !text.isEmpty());
    if (line)
        QCOMPARE(line->text(), text);
    QCOMPARE(about->pageBar()->titleLabel()->text(), QStringLiteral("关于 Veskly"));
}

// The config answer holds no apps here. The note has to show both before and after the list is
// expanded, and no app row may appear.
void AboutScreenTest::noOtherAppsYet()
{
    AboutScreen* about = openAbout();
    QVERIFY(waitUntil([about] { return about->findChild<QLabel*>(QStringLiteral("AboutNoApps")) != nullptr; }));
    about->toggleApps();
    QVERIFY(about->appsExpanded());
    QTRY_VERIFY(about->findChild<QLabel*>(QStringLiteral("AboutNoApps")));
    QVERIFY(about->findChildren<QWidget*>(QStringLiteral("AboutAppRow")).isEmpty());
}

void AboutScreenTest::otherAppsFromTheServer()
{
    // The three apps differ in what the page may use: a full icon address, a relative icon path,
    // and no icon with a link that is not a web address.
    m_configData = { { "otherApps",
        { { "data",
            Json::array({ { { "name", "番茄钟" }, { "icon", (m_server->baseUrl() + "/icons/tomato.png").toStdString() },
                              { "link", "https://apps.example/tomato" }, { "desc", "专注二十五分钟" } },
                { { "name", "记账" }, { "icon", "icons/ledger.png" }, { "link", "https://apps.example/ledger" } },
                { { "name", "坏链接" }, { "link", "javascript:alert(1)" } } }) } } } };
    AboutScreen* about = openAbout();
    QList<QWidget*> chips;
    QVERIFY(waitUntil([&] {
        chips.clear();
        for (QWidget* chip : about->findChildren<QWidget*>(QStringLiteral("AboutAppChip"))) {
            // findChildren also returns hidden widgets, so only the visible chips are counted.
            if (chip->isVisible())
                chips << chip;
        }
        return chips.size() == 3;
    }));
    // Only a web address gives a picture; the others show the neutral tile.
    QCOMPARE(chips[0]->findChildren<NetworkImage*>().size(), 1);
    QCOMPARE(chips[1]->findChildren<NetworkImage*>().size(), 0);
    click(chips[0]);
    QVERIFY(waitUntil([this] { return m_links.opened.size() == 1; }));
    QCOMPARE(m_links.opened.last(), QUrl(QStringLiteral("https://apps.example/tomato")));
    // A link from the server that is no web page is not opened.
    click(chips[2]);
    // Nothing can be waited for when no link is expected, so this gives a wrongly opened one time
    // to be recorded.
    QTest::qWait(50);
    QCOMPARE(m_links.opened.size(), 1);

    about->toggleApps();
    // All three apps get a row, including the one whose link is not opened.
    QTRY_COMPARE(about->findChildren<QWidget*>(QStringLiteral("AboutAppRow")).size(), 3);
    QTRY_VERIFY(!about->findChild<QLabel*>(QStringLiteral("AboutNoApps")));
}

// Each refused record is a copy of the good one with a single change, so the row tests that one
// condition. The page runs as build 5: code 9 is newer, while code 5 is not, even though the name
// still says 2.0.0.
void AboutScreenTest::checkingForAnUpdate_data()
{
    QTest::addColumn<Json>("version"); // null: no version record
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("sheet"); // empty: none
    QTest::addColumn<QString>("snack");

    const Json newer = { { "name", "2.0.0" }, { "code", 9 }, { "changelog", "更快了" },
        { "marketUrl", "https://download.example/veskly" } };
    Json off = newer;
    off["enable"] = false;
    Json same = newer;
    same["code"] = 5;
    Json noLink = newer;
    noLink.erase("marketUrl");
    QTest::newRow("newer version") << newer << 200 << QStringLiteral("发现新版本 2.0.0") << QString();
    QTest::newRow("no version record") << Json() << 200 << QString() << QStringLiteral("当前已是最新版本");
    QTest::newRow("switched off") << off << 200 << QString() << QStringLiteral("当前已是最新版本");
    QTest::newRow("not newer") << same << 200 << QString() << QStringLiteral("当前已是最新版本");
    QTest::newRow("no download address") << noLink << 200 << QString() << QStringLiteral("当前已是最新版本");
    QTest::newRow("server failure") << Json() << 500 << QString() << QStringLiteral("检查更新失败，请稍后重试");
}

void AboutScreenTest::checkingForAnUpdate()
{
    QFETCH(Json, version);
    QFETCH(int, status);
    QFETCH(QString, sheet);
    QFETCH(QString, snack);
    AboutScreen* about = openAbout(); // build 5
    // Set after the page was opened, so a config answer given earlier does not hold it; the check
    // has to ask the server again.
    if (!version.is_null())
        m_configData["version"] = version;
    // The answer comes a little later, so the row can be seen while it runs.
    const QString path = QStringLiteral("/api/app/config");
    if (status != 200)
        m_server->route("POST", path, FixtureResponse::text("down", status).withDelay(300));
    else
        m_server->route(
            "POST", path, [this](const RecordedRequest&) { return envelope(600, {}, m_configData).withDelay(300); });
    // A QCoro task starts to run when it is called, so the page is already marked as checking
    // before anything is awaited. The task is kept and awaited below, once the busy row has been
    // seen.
    QCoro::Task<> check = about->checkUpdate();
    QVERIFY(about->isChecking());
    QWidget* row = nullptr;
    // Looks for a visible row, since a hidden one of the same name would say nothing about what
    // the user sees.
    QVERIFY(waitUntil([&] {
        for (QWidget* w : about->findChildren<QWidget*>(QStringLiteral("AboutCheckUpdate")))
            row = w->isVisible() ? w : row;
        return row != nullptr;
    }));
    QVERIFY(!row->isEnabled());
    await(std::move(check));
    QVERIFY(!about->isChecking());
    // Looked up again instead of going through row, so the test holds even if the page has
    // replaced that widget.
    QTRY_VERIFY(about->findChild<QWidget*>(QStringLiteral("AboutCheckUpdate"))->isEnabled());
    if (sheet.isEmpty()) {
        // A failed check and a version that is up to date both end in a snack and no sheet; only
        // the text differs.
        QCOMPARE(m_window->snackText(), snack);
        QVERIFY(!m_window->topSheet());
        return;
    }
    QVERIFY(waitUntil([this] { return m_window->topSheet() != nullptr; }));
    BoomSheet* update = m_window->topSheet();
    QVERIFY(update->findChild<QLabel*>(QStringLiteral("AboutUpdateNotes")));
    QCOMPARE(update->findChild<QLabel*>(QStringLiteral("AboutUpdateNotes"))->text(), QStringLiteral("更快了"));
    QVERIFY(!update->findChildren<QLabel*>().isEmpty());
    // The title is searched for by its text among all the labels of the sheet.
    bool titled = false;
    for (QLabel* l : update->findChildren<QLabel*>())
        titled = titled || l->text() == sheet;
    QVERIFY(titled);
    // The button has to open the marketUrl from the server's record.
    click(sheetButton(update, QStringLiteral("去下载")));
    QVERIFY(waitUntil([this] { return !m_links.opened.isEmpty(); }));
    QCOMPARE(m_links.opened.last(), QUrl(QStringLiteral("https://download.example/veskly")));
}

void AboutScreenTest::changelogFallsBackToTheOnlinePage()
{
    OrvellAccountConfig config = readerConfig();
    config.appVersion = QStringLiteral("9.9.9"); // ships no changelog
    // The {app} part has to be replaced, which gives reader in the address expected below.
    config.changelogUrlTemplate = QStringLiteral("https://pages.example/{app}/changelog.html");
    AboutScreen* about = openAbout(config);
    click(about->findChild<QWidget*>(QStringLiteral("AboutChangelog")));
    QVERIFY(waitUntil([this] { return !m_links.opened.isEmpty(); }));
    QCOMPARE(m_links.opened.last(), QUrl(QStringLiteral("https://pages.example/reader/changelog.html")));
    QVERIFY(!m_window->topSheet());
}

// The social cell copies at once. The group cell first opens a sheet, and its button copies and
// closes it. The feedback cell leads to another page, so it comes last.
void AboutScreenTest::contactCells()
{
    AboutScreen* about = openAbout();
    const OrvellAccountConfig config = OrvellAccount::config();
    click(about->findChild<QWidget*>(QStringLiteral("AboutSocial")));
    QCOMPARE(QGuiApplication::clipboard()->text(), config.socialAccountName);
    QCOMPARE(m_window->snackText(), QStringLiteral("小红书账号已复制"));

    click(about->findChild<QWidget*>(QStringLiteral("AboutWechatGroup")));
    QVERIFY(waitUntil([this] { return m_window->topSheet() != nullptr; }));
    QCOMPARE(m_window->topSheet()->findChild<QLabel*>(QStringLiteral("AboutWechatId"))->text(), config.wechatId);
    click(sheetButton(m_window->topSheet(), QStringLiteral("复制微信号")));
    // The sheet has to be gone before the next cell of the page underneath is clicked.
    QVERIFY(waitUntil([this] { return m_window->topSheet() == nullptr; }));
    QCOMPARE(QGuiApplication::clipboard()->text(), config.wechatId);
    QCOMPARE(m_window->snackText(), QStringLiteral("微信号已复制到剪贴板"));

    click(about->findChild<QWidget*>(QStringLiteral("AboutFeedback")));
    QVERIFY(waitUntil([this] { return qobject_cast<FeedbackScreen*>(m_window->pages->topPage()) != nullptr; }));
}

// The word has to appear unbroken somewhere in the typed text; anything around it is allowed. The
// row with 帐 in place of 账 therefore fails, and so does the one with a blank in the middle.
void AboutScreenTest::confirmationWord_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("the word") << QStringLiteral("注销账号") << true;
    QTest::newRow("with text around it") << QStringLiteral("我要注销账号了") << true;
    QTest::newRow("with a trailing blank") << QStringLiteral("注销账号 ") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("part of it") << QStringLiteral("注销") << false;
    QTest::newRow("one character missing") << QStringLiteral("注销帐号") << false;
    QTest::newRow("split by a blank") << QStringLiteral("注销 账号") << false;
}

void AboutScreenTest::confirmationWord()
{
    QFETCH(QString, typed);
    QFETCH(bool, enabled);
    AboutScreen* about = openAbout();
    signIn();
    DeleteAccountDialog* dialog = openConfirmation(about);
    QVERIFY(dialog);
    // The button must be off before anything is typed, not only after a wrong word.
    QVERIFY(!dialog->confirmButton()->isEnabled());
    // The input takes the focus without a click, but only after the sheet has opened, so the test
    // waits for it.
    QTRY_COMPARE(dialog->window()->focusWidget(), dialog->input());
    dialog->input()->insert(typed);
    QCOMPARE(dialog->confirmButton()->isEnabled(), enabled);
    // Cancelling sends nothing.
    click(dialog->cancelButton());
    QVERIFY(waitUntil([this] { return m_window->topSheet() == nullptr; }));
    QVERIFY(m_server->requestsTo(QStringLiteral("/api/account/logout")).isEmpty());
    QVERIFY(OrvellAccount::container()->isLoggedInProvider());
}

// Walks the whole way: refused while signed out, cancelled with Esc, confirmed, and refused again
// once the account is gone.
void AboutScreenTest::deletionEndToEnd()
{
    AboutScreen* about = openAbout();
    // Nobody signed in: no sheet.
    click(about->findChild<QWidget*>(QStringLiteral("AboutDeleteAccount")));
    QCOMPARE(m_window->snackText(), QStringLiteral("你还没有登录，用不了"));
    QVERIFY(!m_window->topSheet());

    signIn();
    DeleteAccountDialog* dialog = openConfirmation(about);
    QVERIFY(dialog);
    // Esc closes it and sends nothing.
    QTest::keyClick(dialog->input(), Qt::Key_Escape);
    QVERIFY(waitUntil([this] { return m_window->topSheet() == nullptr; }));
    QVERIFY(m_server->requestsTo(QStringLiteral("/api/account/logout")).isEmpty());

    dialog = openConfirmation(about);
    dialog->input()->insert(QStringLiteral("注销账号"));
    click(dialog->confirmButton());
    // Waits for the request itself, because the click only starts the deletion.
    QVERIFY(waitUntil([this] { return !m_server->requestsTo(QStringLiteral("/api/account/logout")).isEmpty(); }));
    const RecordedRequest asked = m_server->requestsTo(QStringLiteral("/api/account/logout")).first();
    QCOMPARE(asked.formValue(QStringLiteral("email")), QStringLiteral("reader@example.com"));
    // The field is spelled appid in this call, unlike the appId of the feedback calls.
    QCOMPARE(asked.formValue(QStringLiteral("appid")), QStringLiteral("1023"));

    // The confirmation sheet may still be on top at first, so waiting for just any sheet would end
    // too early; the label exists only in the closing one.
    QVERIFY(waitUntil([this] {
        BoomSheet* sheet = m_window->topSheet();
        return sheet && sheet->findChild<QLabel*>(QStringLiteral("AboutDeletedText"));
    }));
    QVERIFY(!about->isDeleting());
    QCOMPARE(m_window->pages->topPage(), about);
    QVERIFY(!OrvellAccount::container()->isLoggedInProvider());
    // The account can vanish only through the logout handler from init(), so this shows that the
    // server took part.
    QVERIFY(m_accounts->accounts.empty());
    click(sheetButton(m_window->topSheet(), QStringLiteral("知道了")));
    QVERIFY(waitUntil([this] { return m_window->topSheet() == nullptr; }));

    // The account page, opened now, shows nobody signed in; a second deletion is refused at once.
    auto* account = new AccountScreen;
    m_window->pages->push(account);
    QVERIFY(account->findChild<QWidget*>(QStringLiteral("AccountSignedOut")));
    m_window->pages->pop();
    click(about->findChild<QWidget*>(QStringLiteral("AboutDeleteAccount")));
    QCOMPARE(m_window->snackText(), QStringLiteral("你还没有登录，用不了"));
}

// The snack column holds just the start of the text, since the message for a server error goes on
// after the part given here.
void AboutScreenTest::deletionFailuresKeepTheAccount_data()
{
    QTest::addColumn<FixtureResponse>("answer");
    QTest::addColumn<QString>("snack"); // how the message starts
    QTest::newRow("refused with msg") << envelope(4005, QStringLiteral("账号存在未完成订单"))
                                      << QStringLiteral("账号存在未完成订单");
    QTest::newRow("refused without msg") << envelope(4005) << QStringLiteral("注销失败");
    QTest::newRow("server error") << FixtureResponse::text("oops", 500) << QStringLiteral("ApiError(server, http=500)");
}

void AboutScreenTest::deletionFailuresKeepTheAccount()
{
    QFETCH(FixtureResponse, answer);
    QFETCH(QString, snack);
    AboutScreen* about = openAbout();
    signIn();
    // Replaces the handler from init(), so the server refuses and the session on this side must
    // stay as it was.
    m_server->route("POST", QStringLiteral("/api/account/logout"), answer);
    // Called directly, without the sheet and the typed word, as only the handling of the answer
    // matters here.
    await(about->performDeleteAccount());
    QVERIFY2(m_window->snackText().startsWith(snack), qPrintable(m_window->snackText()));
    // The user must not see the class name that an exception puts in front of its text.
    QVERIFY(!m_window->snackText().contains(QLatin1String("Exception: ")));
    QVERIFY(!about->isDeleting());
    QVERIFY(OrvellAccount::container()->isLoggedInProvider());
    QVERIFY(!m_window->topSheet());
}

// Leaves the page while its deletion request is under way. The account must still be signed out,
// but the page may not put a sheet or snack on the window.
void AboutScreenTest::leavingDuringTheDeletionShowsNothing()
{
    AboutScreen* about = openAbout();
    signIn();
    m_server->route(
        "POST", QStringLiteral("/api/account/logout"), [](const RecordedRequest&) { return FixtureResponse::stall(); });
    QCoro::Task<> deleting = about->performDeleteAccount();
    QVERIFY(about->isDeleting());
    QVERIFY(about->findChild<QWidget*>(QStringLiteral("AboutDeleting"))->isVisible());
    // The request has to have reached the server before the page goes, or the test would not cover
    // leaving in the middle of it.
    QVERIFY(waitUntil([this] { return !m_server->requestsTo(QStringLiteral("/api/account/logout")).isEmpty(); }));
    m_window->pages->pop();
    // Depth 1 means that only the window's first page is left.
    QTRY_VERIFY(m_window->pages->depth() == 1);
    // The deletion still finishes (the dropped request is sent again and answered); nothing shows on
    // the window the page has left.
    m_server->route("POST", QStringLiteral("/api/account/logout"), envelope(600));
    // The new answer is set before the stalled connections are dropped; otherwise the repeated
    // request could meet the stalling route again.
    m_server->closeAllConnections();
    // Has a limit of its own, as the drop and the second request have to fit into this wait.
    await(std::move(deleting), 20000);
    QVERIFY(!OrvellAccount::container()->isLoggedInProvider());
    // Gives a late sheet or snack the chance to appear before the test says there is none.
    QTest::qWait(50);
    QVERIFY(!m_window->topSheet());
    QVERIFY(m_window->snackText().isEmpty());
}

// The page is made of widgets and uses the clipboard, so this test needs a full application object
// and not the guiless one.
QTEST_MAIN(AboutScreenTest)
#include "AboutScreenTest.moc"
