// Not a test: renders the drive settings screen in its states, its sheets and the confirm gate, day
// and night, to PNG files for a look by eye.
//   cloud_screenshots <output folder>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include "AccountServerFixture.h"
#include "AccountUiSupport.h"
#include "ScreenshotSupport.h"
#include "account/cloud/CloudOAuthHandover.h"
#include "account/lifecycle/CloudConfigSync.h"
#include "account/providers/SessionNotifier.h"
#include "account/ui/CloudSyncEntryTile.h"
#include "account/ui/CloudSyncSettingsScreen.h"
#include "account/ui/StartupGates.h"
#include "platform/AppPaths.h"
#include "platform/PreferenceStore.h"
#include "reader/core/AppTheme.h"
#include "support/CloudConfigServerFixture.h"

using namespace veskly;

namespace {

using test::shots::applyTheme;
using test::shots::closeSheets;
using test::shots::shoot;

// Builds a connection test that ignores the adapter and credential it is given and finishes with a
// fixed result. The screen then shows a known success or failure text without reaching any drive.
CloudConnectionTest answering(bool ok, QString message)
{
    return [ok, message](std::shared_ptr<const CloudProviderAdapter>, CloudCredential) -> QCoro::Task<CloudTestResult> {
        co_return CloudTestResult { ok, message };
    };
}

// Loading has to be over before the caller clicks or shoots, otherwise the picture would catch the
// screen before its stored state is read.
CloudSyncSettingsScreen* openScreen(test::TestWindow& w, CloudConnectionTest test)
{
    auto* screen = new CloudSyncSettingsScreen(std::move(test));
    w.pages->push(screen);
    test::waitUntil([&] { return !screen->isLoading(); });
    return screen;
}

// QMap iterates by key, so fields are typed in key order and not as the caller lists them:
// password, serverUrl, username for WebDAV. The keys must belong to the form now shown, so a
// provider card is clicked or an update started first.
void fill(CloudSyncSettingsScreen* screen, const QMap<QString, QString>& values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        test::typeInto(screen->fieldInput(it.key()), it.value());
}

// Each block has its own window, destroyed before the next opens, but the stored credential
// carries over: the first two blocks run without one, the third saves one, and the tile block
// follows with nothing here clearing it.
void shootAll(test::FixtureHttpServer& server, bool dark)
{
    applyTheme(dark);
    // main calls this twice in one process, so preferences are emptied before the account layer
    // starts; the night pass would otherwise begin with what the day pass stored.
    test::await(PreferenceStore::instance().clear());
    test::launchAccountLayer(server);
    // The registry is shared by the whole process. Resetting it before registering lets both
    // passes start from the same set of adapters.
    CloudProviderRegistry::resetForTests();
    CloudProviderRegistry::registerAdapter(std::make_shared<BaiduPanProviderAdapter>(QStringLiteral("client"),
        QStringLiteral("https://account.example.com/api"), QStringLiteral("reader"), QStringLiteral("/apps/Veskly")));
    test::await(OrvellAccount::clearCloudCredential());
    const QSize hub(676, 600); // the hub's content area

    {
        test::TestWindow w(nullptr, hub);
        auto* screen = openScreen(w, answering(true, QStringLiteral("连接成功：已写入并读回测试文件")));
        shoot(w.root.get(), QStringLiteral("01-unconfigured"));
        test::click(test::find<QWidget>(screen, QStringLiteral("CloudProviderCard_webdav")));
        fill(screen,
            { { QStringLiteral("serverUrl"), QStringLiteral("https://dav.jianguoyun.com/dav/") },
                { QStringLiteral("username"), QStringLiteral("reader@example.com") },
                { QStringLiteral("password"), QStringLiteral("app-password") } });
        // Awaited, so the result text is on the screen when 02 is taken.
        test::await(screen->_testConnection());
        shoot(w.root.get(), QStringLiteral("02-webdav-tested"));
        // Same screen, other card: 03 shows the S3 form with nothing typed into it, right after a
        // finished WebDAV test.
        test::click(test::find<QWidget>(screen, QStringLiteral("CloudProviderCard_s3")));
        shoot(w.root.get(), QStringLiteral("03-s3-form"));
    }
    {
        test::TestWindow w(nullptr, hub);
        auto* screen
            = openScreen(w, answering(false, QStringLiteral("连接失败：HTTP 403 签名不匹配，请检查 Secret Key")));
        test::click(test::find<QWidget>(screen, QStringLiteral("CloudProviderCard_s3")));
        fill(screen,
            { { QStringLiteral("endpoint"), QStringLiteral("https://oss-cn-hangzhou.aliyuncs.com") },
                { QStringLiteral("accessKey"), QStringLiteral("LTAI5tExample") },
                { QStringLiteral("secretKey"), QStringLiteral("wrong") },
                { QStringLiteral("bucket"), QStringLiteral("my-books") } });
        test::await(screen->_testConnection());
        // The form may be taller than the 600 pixel window, so it is scrolled to its end before
        // the shot. findChild gives null when there is no scroll area, and then the shot is taken
        // as it stands.
        if (auto* scroll = screen->findChild<QScrollArea*>())
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        shoot(w.root.get(), QStringLiteral("04-s3-failed"));
        test::click(test::find<QWidget>(screen, QStringLiteral("CloudProviderCard_baidu")));
        // Nothing was typed into the panel before this call, so 05 shows it after an attempt
        // without a ticket from here.
        test::await(screen->_completePastedTicket());
        shoot(w.root.get(), QStringLiteral("05-baidu-panel"));
    }
    {
        // Saved before the screen exists, because the screen reads the stored drive while it
        // loads; saved later, 06 would show the unconfigured state.
        test::await(OrvellAccount::saveCloudCredential(CloudCredential(QStringLiteral("webdav"),
            Json { { "serverUrl", "https://dav.jianguoyun.com/dav/" }, { "username", "reader@example.com" },
                { "password", "p" } })));
        test::TestWindow w(nullptr, hub);
        auto* screen = openScreen(w, answering(true, QStringLiteral("连接成功")));
        shoot(w.root.get(), QStringLiteral("06-configured"));
        screen->startUpdate();
        shoot(w.root.get(), QStringLiteral("07-updating"));
        // Leaves the editing state that 07 needed, so that clearing starts from the configured
        // view again.
        screen->cancelEditing();
        // Not awaited: the call raises a sheet and waits for an answer, so awaiting it here would
        // hold up the shot. closeSheets ends it afterwards.
        runUnawaited(screen->_clear());
        shoot(w.root.get(), QStringLiteral("08-close-sheet"));
        closeSheets(w);
        // Another drive over the configured one.
        screen->startUpdate();
        // Only the address is changed, from the saved dav.jianguoyun.com to nas.example.com, which
        // is enough for saving to ask about replacing the drive.
        fill(screen, { { QStringLiteral("serverUrl"), QStringLiteral("https://nas.example.com/webdav/") } });
        runUnawaited(screen->_save());
        shoot(w.root.get(), QStringLiteral("09-replace-sheet"));
        closeSheets(w);
    }
    {
        auto* tile = new CloudSyncEntryTile(answering(true, QString()), QStringLiteral("配置同步网盘"));
        test::TestWindow w(tile, QSize(520, 120));
        shoot(w.root.get(), QStringLiteral("10-tile"));
    }
    // Drops the account layer so that shootGate can launch it anew.
    OrvellAccount::resetForTests();
}

// The confirm sheet: a login that brings a drive this device never confirmed.
void shootGate(test::FixtureHttpServer& server, test::AccountServerFixture& accounts,
    test::CloudConfigServerFixture& configs, bool dark)
{
    applyTheme(dark);
    test::await(PreferenceStore::instance().clear());
    test::launchAccountLayer(server);
    test::await(OrvellAccount::clearCloudCredential());
    // The id u-1 ties this login to the configuration user added below; both must use the same id
    // for the login to find the pushed drive. On the second pass the entry is simply overwritten.
    accounts.accounts[QStringLiteral("reader@example.com")]
        = { QStringLiteral("pw-123456"), QStringLiteral("读者"), QStringLiteral("u-1") };
    configs.addUser(QStringLiteral("u-1"));
    {
        CloudConfigService service(QStringLiteral("1023"));
        const Json document { { "cloud",
            { { "type", "webdav" }, { "serverUrl", "https://dav.jianguoyun.com/dav/" },
                { "username", "reader@example.com" }, { "password", "p" } } } };
        // The drive must be on the server before the login, since the login is what brings it to
        // this device. It is pushed under the same password the login uses, and the salt is read
        // only after addUser has registered u-1.
        test::await(service.pushToCloudByUser(document, QStringLiteral("pw-123456"),
                        configs.userSalts[QStringLiteral("u-1")], QStringLiteral("u-1")),
            20000);
    }
    // The gate takes a builder for the page behind it; a centred label stands in for the real
    // home.
    auto* gate = new CloudCredentialConfirmGate([] {
        auto* home = new QLabel(QStringLiteral("书架"));
        home->setAlignment(Qt::AlignCenter);
        return home;
    });
    test::TestWindow w(gate, QSize(1000, 700));
    test::await(OrvellAccount::container()->sessionProvider().login(
        QStringLiteral("reader@example.com"), QStringLiteral("pw-123456")));
    // The sheet comes up some time after the login has returned, so the window is polled until one
    // is on top.
    test::waitUntil([&] { return w.topSheet() != nullptr; }, 20000);
    shoot(w.root.get(), QStringLiteral("11-confirm-sheet"));
    closeSheets(w);
    OrvellAccount::resetForTests();
}

} // namespace

// The server and its fixtures are built once and outlive both passes, day first and then night.
// QApplication comes before them because widgets need it.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    test::FixtureHttpServer server;
    test::shots::start(argc, argv, server);
    test::AccountServerFixture accounts(server);
    test::CloudConfigServerFixture configs(server);
    for (bool dark : { false, true }) {
        shootAll(server, dark);
        shootGate(server, accounts, configs, dark);
    }
    return 0;
}
