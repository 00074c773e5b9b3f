/*
 * Plays a user of the cloud sync UI: clicks and types in the settings page, the entry tile and the
 * startup gate, then checks their texts, the snack, and the credential the account layer holds.
 * Sign-in and the account's encrypted config are served by two fixtures on one HTTP server, so a
 * user id set in one has to match the other. The account layer, provider registry, endpoints and
 * ticket bus are shared by the whole process, which is why they are reset around each case. Most
 * results arrive asynchronously, so a case waits for a state before reading it.
 */
#include <QTcpServer>
#include <QCheckBox>
#include <QtTest>

#include "AccountServerFixture.h"
#include "AccountUiSupport.h"
#include "account/cloud/CloudBackendFactory.h"
#include "account/cloud/CloudEndpoints.h"
#include "account/cloud/CloudOAuthHandover.h"
#include "account/cloud/OAuthTicketBus.h"
#include "account/lifecycle/CloudConfigSync.h"
#include "account/providers/SessionNotifier.h"
#include "account/services/CloudCryptoService.h"
#include "account/ui/CloudSyncEntryTile.h"
#include "account/ui/CloudSyncSettingsScreen.h"
#include "account/ui/StartupGates.h"
#include "platform/SecureStore.h"
#include "support/BaiduPanFixture.h"
#include "support/CloudConfigServerFixture.h"
#include "support/S3Server.h"
#include "support/WebDavServer.h"

using namespace veskly;
using test::click;
using test::find;

namespace {

// A complete WebDAV credential made without the form, for cases that need a drive already stored
// on the machine or in the account. Its password is fixed, so two results with the same user
// differ in the server address alone.
CloudCredential webdav(const QString& server, const QString& user = QStringLiteral("reader@example.com"))
{
    return CloudCredential(QStringLiteral("webdav"),
        Json { { "serverUrl", toStd(server) }, { "username", toStd(user) }, { "password", "PW-secret" } });
}

// Answers every connection test with the given result, remembering what it was asked.
struct FakeTest {
    // Shared, not owned by value: the closure from function() holds its own pointer to the list,
    // so it still works after a temporary FakeTest is gone, as in open(FakeTest().function()).
    std::shared_ptr<QList<CloudCredential>> asked = std::make_shared<QList<CloudCredential>>();
    // Copied when function() is called. A case that wants another answer has to set this before
    // that call; a later change does not reach the closure.
    CloudTestResult result { true, QStringLiteral("连接成功") };
    CloudConnectionTest function() const
    {
        // Locals are captured in place of the members, so the closure holds no pointer to this
        // FakeTest.
        auto list = asked;
        auto answer = result;
        return [list, answer](std::shared_ptr<const CloudProviderAdapter>,
                   CloudCredential credential) -> QCoro::Task<CloudTestResult> {
            // Recorded before the answer, so once a result shows on the page the credential it was
            // asked about is already in the list.
            list->append(credential);
            co_return answer;
        };
    }
};

} // namespace

// Qt Test runs each private slot as a case, with init() before and cleanup() after it, and once
// more for every row of the matching _data slot. The helpers in the plain private section are not
// slots, so they are not run as cases.
class CloudSyncScreensTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // First, because both fixtures below keep to this one server and the account layer is
        // launched against it.
        m_server = std::make_unique<test::FixtureHttpServer>();
        m_accountServer = std::make_unique<test::AccountServerFixture>(*m_server);
        m_configs = std::make_unique<test::CloudConfigServerFixture>(*m_server);
        test::launchAccountLayer(*m_server);
        CloudProviderRegistry::resetForTests();
        // Goes through the account layer, so it has to follow the launch. A credential left in the
        // store would open the page in its configured state, without the cards most cases click
        // first.
        test::await(OrvellAccount::clearCloudCredential());
    }

    void cleanup()
    {
        // The widgets go before the account layer and registry they work with are reset.
        m_window.reset();
        // The next case starts signed out.
        test::await(OrvellAccount::container()->sessionProvider().logout());
        // The condition is never true, so this waits the full 50 ms and gives work started by the
        // logout time to finish before the account layer is reset.
        test::waitUntil([] { return false; }, 50);
        OrvellAccount::resetForTests();
        CloudProviderRegistry::resetForTests();
        // The Baidu case points the endpoints at its own fixture, which is gone by the next case.
        CloudEndpoints::resetToDefaults();
        // Takes off the bus a ticket this case may have left, so that it cannot complete an
        // authorisation in the next one.
        OAuthTicketBus::consume();
        // The reverse of the order in init(): both fixtures were built on *m_server, so it goes
        // last.
        m_configs.reset();
        m_accountServer.reset();
        m_server.reset();
    }

    // Unconfigured → form → save → configured → update → cancel → close, with the page's texts.
    void webDavThroughEveryState()
    {
        // Kept as a named object, unlike in most cases, because the credentials it was asked about
        // are read further down.
        FakeTest tests;
        auto* screen = open(tests.function());
        QVERIFY(find<QWidget>(screen, QStringLiteral("CloudTypeSelector")));
        QVERIFY(!find<QWidget>(screen, QStringLiteral("CloudForm")));
        // findChild returns the bar whether it is shown or hidden, and the result is dereferenced,
        // so the bar has to exist here and merely be invisible.
        QVERIFY(!screen->findChild<QWidget*>(QStringLiteral("CloudActionBar"))->isVisible());

        click(find<QWidget>(screen, QStringLiteral("CloudProviderCard_webdav")));
        QVERIFY(find<QWidget>(screen, QStringLiteral("CloudForm")));
        QCOMPARE(
            find<QPushButton>(screen, QStringLiteral("CloudSaveButton"))->text(), QStringLiteral("保存并启用WebDAV"));
        QCOMPARE(find<QLabel>(screen, QStringLiteral("CloudFormNote"))->text(),
            QStringLiteral("云盘类型保存后不可直接更换；如需更换，需先关闭云同步再重新配置。"));

        // Incomplete: nothing is tested or saved.
        click(find<QWidget>(screen, QStringLiteral("CloudTestButton")));
        QCOMPARE(m_window->snackText(), QStringLiteral("请填写完整配置"));
        QVERIFY(tests.asked->isEmpty());

        // The preset fills only the address.
        click(find<QWidget>(screen, QStringLiteral("CloudPreset_坚果云")));
        QCOMPARE(screen->fieldInput(QStringLiteral("serverUrl"))->text(), CloudEndpoints::current().nutstoreWebDavUrl);
        // The address is typed with blanks at both ends on purpose, as are the user name and the
        // password below; the checks after the test show which of them are trimmed.
        test::typeInto(
            screen->fieldInput(QStringLiteral("serverUrl")), QStringLiteral("  https://dav.example.com/dav/ "));
        test::typeInto(screen->fieldInput(QStringLiteral("username")), QStringLiteral(" reader@example.com "));
        test::typeInto(screen->fieldInput(QStringLiteral("password")), QStringLiteral(" pw with spaces "));
        QCOMPARE(screen->fieldInput(QStringLiteral("password"))->echoMode(), QLineEdit::Password);
        click(find<QWidget>(screen, QStringLiteral("CloudEye_password")));
        QCOMPARE(screen->fieldInput(QStringLiteral("password"))->echoMode(), QLineEdit::Normal);

        click(find<QWidget>(screen, QStringLiteral("CloudTestButton")));
        // The result is empty until the test has answered, so its arrival marks the point from
        // which the message can be read.
        QVERIFY(test::waitUntil([&] { return screen->testResult().has_value(); }));
        QCOMPARE(find<QLabel>(screen, QStringLiteral("CloudTestMessage"))->text(), QStringLiteral("连接成功"));
        // Visible fields trimmed, the password exactly as typed.
        QCOMPARE(tests.asked->first()[QStringLiteral("serverUrl")],
            std::optional<QString>(QStringLiteral("https://dav.example.com/dav/")));
        QCOMPARE(tests.asked->first()[QStringLiteral("password")],
            std::optional<QString>(QStringLiteral(" pw with spaces ")));

        // Signed out: kept on this machine, and said so.
        click(find<QWidget>(screen, QStringLiteral("CloudSaveButton")));
        // Saving is asynchronous; the page holds a credential once the save is through. The test
        // before it succeeded, so no sheet asks for confirmation here.
        QVERIFY(test::waitUntil([&] { return screen->currentCredential().has_value(); }));
        QCOMPARE(m_window->snackText(), QStringLiteral("云盘配置已保存在本机，同步已启用"));
        QCOMPARE(find<QLabel>(screen, QStringLiteral("CloudSummary"))->text(),
            QStringLiteral("dav.example.com · re***@example.com"));
        QVERIFY(find<QWidget>(screen, QStringLiteral("CloudLockedBadge")));
        QVERIFY(!find<QWidget>(screen, QStringLiteral("CloudTypeSelector")));
        QVERIFY(!screen->findChild<QWidget*>(QStringLiteral("CloudActionBar"))->isVisible());

        // "更新凭据": the same form, filled, type locked; "取消" returns.
        click(find<QWidget>(screen, QStringLiteral("CloudUpdateButton")));
        // Editing a saved drive differs from the first setup in the lock: the form comes back
        // without the cards, so the provider cannot be changed from here.
        QVERIFY(screen->isEditing() && screen->isTypeLocked());
        QVERIFY(!find<QWidget>(screen, QStringLiteral("CloudTypeSelector")));
        // Without the blanks it was typed with: the form is filled from the saved credential, not
        // from the earlier input.
        QCOMPARE(screen->fieldInput(QStringLiteral("username"))->text(), QStringLiteral("reader@example.com"));
        QCOMPARE(find<QLabel>(screen, QStringLiteral("CloudFormNote"))->text(),
            QStringLiteral("云盘类型已锁定，如需更换请先在下方关闭云同步。"));
        click(find<QWidget>(screen, QStringLiteral("CloudCancelEdit")));
        QVERIFY(find<QWidget>(screen, QStringLiteral("CloudConfigured")));

        // "关闭云同步": asks, names the provider, and says the credential stays on this machine.
        click(find<QWidget>(screen, QStringLiteral("CloudCloseSync")));
        QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }));
        const QString text = find<QLabel>(m_window->topSheet(), QStringLiteral("CloudCloseText"))->text();
        QVERIFY(text.contains(QStringLiteral("凭据只保存在本机，不影响其他设备或其他 App。")));
        QVERIFY(text.endsWith(QStringLiteral("确定关闭（WebDAV）？")));
        click(test::sheetButton(m_window->topSheet(), QStringLiteral("关闭云同步")));
        // Both conditions are needed: the credential can be gone while the page is still loading,
        // and the checks below read the page in its final state.
        QVERIFY(test::waitUntil([&] { return !screen->currentCredential() && !screen->isLoading(); }));
        QCOMPARE(m_window->snackText(), QStringLiteral("云同步已关闭"));
        QVERIFY(!screen->selectedProvider());
        // The page and the account layer are checked apart, since an empty page alone would not
        // prove that the stored credential was removed.
        QVERIFY(!test::await(OrvellAccount::currentCredential()));
    }

    // The S3 form: region and path style filled in as the drive needs them; another card empties
    // the form, the same card keeps it.
    void s3FormBuildsTheCredential()
    {
        // The connection test is never pressed in this case; it looks only at what the form would
        // hand over.
        auto* screen = open(FakeTest().function());
        click(find<QWidget>(screen, QStringLiteral("CloudProviderCard_s3")));
        test::typeInto(screen->fieldInput(QStringLiteral("endpoint")), QStringLiteral("http://127.0.0.1:9000"));
        test::typeInto(screen->fieldInput(QStringLiteral("accessKey")), QStringLiteral("AK"));
        test::typeInto(screen->fieldInput(QStringLiteral("secretKey")), QStringLiteral("SK"));
        test::typeInto(screen->fieldInput(QStringLiteral("bucket")), QStringLiteral("books"));
        // Called directly, so the credential can be inspected after each change without testing or
        // saving it. The result is an optional and has to be checked before it is dereferenced.
        std::optional<CloudCredential> built = screen->_buildCredential();
        QVERIFY(built);
        // No region was typed, so this value was filled in by the form.
        QCOMPARE((*built)[QStringLiteral("region")], std::optional<QString>(QStringLiteral("us-east-1")));
        QCOMPARE((*built)[QStringLiteral("pathStyle")], std::optional<QString>(QStringLiteral("true"))); // a bare IP
        test::typeInto(
            screen->fieldInput(QStringLiteral("endpoint")), QStringLiteral("https://s3.us-east-1.amazonaws.com"));
        QCOMPARE((*screen->_buildCredential())[QStringLiteral("pathStyle")],
            std::optional<QString>(QStringLiteral("false")));
        // The box wins over the endpoint: the address is still the Amazon one that gave "false" a
        // moment ago, and now the credential says "true".
        find<QCheckBox>(screen, QStringLiteral("CloudPathStyle"))->setChecked(true);
        QCOMPARE(
            (*screen->_buildCredential())[QStringLiteral("pathStyle")], std::optional<QString>(QStringLiteral("true")));

        // A press on the card already chosen must not clear what was typed.
        click(find<QWidget>(screen, QStringLiteral("CloudProviderCard_s3")));
        QCOMPARE(screen->fieldInput(QStringLiteral("bucket"))->text(), QStringLiteral("books"));
        click(find<QWidget>(screen, QStringLiteral("CloudProviderCard_webdav")));
        click(find<QWidget>(screen, QStringLiteral("CloudProviderCard_s3")));
        QVERIFY(screen->fieldInput(QStringLiteral("bucket"))->text().isEmpty());
        // The tick set above belongs to the form that was left, so it is dropped together with the
        // text.
        QVERIFY(!screen->manualPathStyle());
    }

    // The page's connection test against the real servers, through the program's own test.
    // A refused login and a server out of reach are told apart.
    void connectionTestsAgainstRealDrives_data()
    {
        // The strings without QStringLiteral below still fill QString columns: Qt Test converts a
        // plain C string to a QString when it is streamed into a row.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("secret"); // "right", "wrong", or "down": no server at the address
        QTest::addColumn<QString>("message");
        QTest::newRow("Apache WebDAV") << QStringLiteral("webdav") << "right" << QStringLiteral("连接成功");
        QTest::newRow("Apache WebDAV, wrong password")
            << QStringLiteral("webdav") << "wrong" << QStringLiteral("连接失败：请检查服务地址、账号与应用密码");
        QTest::newRow("WebDAV server down")
            << QStringLiteral("webdav") << "down" << QStringLiteral("连接失败：无法连接云盘，请检查网络连接");
        QTest::newRow("s3rver") << QStringLiteral("s3") << "right" << QStringLiteral("连接成功");
        // The S3 message is more general than the WebDAV one for a refused login, so the expected
        // text depends on the kind as well as on the failure.
        QTest::newRow("s3rver, wrong secret")
            << QStringLiteral("s3") << "wrong" << QStringLiteral("连接失败：请检查各项配置");
    }

    void connectionTestsAgainstRealDrives()
    {
        QFETCH(QString, kind);
        QFETCH(QString, secret);
        QFETCH(QString, message);
        // Doubles as the expected outcome: "wrong" and "down" both have to fail and differ only in
        // the message.
        const bool right = secret == QLatin1String("right");
        // Declared outside the branches, so that the server started in one of them is still
        // running when the test button is pressed at the end.
        std::unique_ptr<test::WebDavServer> dav;
        std::unique_ptr<test::S3Server> s3;
        // A thin wrapper, so the page runs the program's own connection test where the other cases
        // pass a FakeTest.
        CloudConnectionTest real = [](std::shared_ptr<const CloudProviderAdapter> p, CloudCredential c) {
            return testCloudConnection(std::move(p), std::move(c));
        };
        auto* screen = open(real);
        click(find<QWidget>(screen, QStringLiteral("CloudProviderCard_") + kind));
        if (kind == QLatin1String("webdav")) {
            dav = std::make_unique<test::WebDavServer>(test::WebDavServer::Kind::Apache);
            QString address = dav->baseUrl();
            if (secret == QLatin1String("down")) {
                // A port that was free a moment ago: nothing answers there.
                QTcpServer probe;
                // No port is given, so the system picks a free one.
                QVERIFY(probe.listen(QHostAddress::LocalHost));
                const quint16 port = probe.serverPort();
                probe.close();
                address = QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QUrl(address).path());
            }
            test::typeInto(screen->fieldInput(QStringLiteral("serverUrl")), address);
            test::typeInto(screen->fieldInput(QStringLiteral("username")), dav->user());
            // In the "down" row the password is the right one, so the failure can come only from
            // the address.
            test::typeInto(screen->fieldInput(QStringLiteral("password")),
                secret == QLatin1String("wrong") ? QStringLiteral("nope") : dav->password());
        } else {
            s3 = std::make_unique<test::S3Server>();
            test::typeInto(screen->fieldInput(QStringLiteral("endpoint")), s3->endpoint());
            test::typeInto(screen->fieldInput(QStringLiteral("accessKey")), s3->accessKey());
            test::typeInto(
                screen->fieldInput(QStringLiteral("secretKey")), right ? s3->secretKey() : QStringLiteral("nope"));
            test::typeInto(screen->fieldInput(QStringLiteral("bucket")), s3->bucket());
        }
        click(find<QWidget>(screen, QStringLiteral("CloudTestButton")));
        // A real server answers here, so the wait is up to a minute instead of the default.
        QVERIFY(test::waitUntil([&] { return screen->testResult().has_value(); }, 60000));
        QCOMPARE(screen->testResult()->ok, right);
        QCOMPARE(find<QLabel>(screen, QStringLiteral("CloudTestMessage"))->text(), message);
    }

    // Settings that just failed their test are saved only when the user says so; other settings
    // are not held to that test.
    void savingAfterAFailedTestAsksFirst()
    {
        FakeTest tests;
        // Has to come before tests.function() in the next line, which copies the result.
        tests.result = { false, QStringLiteral("连接失败：云盘登录验证失败，请检查账号、密码或密钥") };
        auto* screen = open(tests.function());
        fillWebDav(screen, QStringLiteral("https://dav.example.com/dav/"));
        click(find<QWidget>(screen, QStringLiteral("CloudTestButton")));
        QVERIFY(test::waitUntil([&] { return screen->testResult().has_value(); }));

        click(find<QWidget>(screen, QStringLiteral("CloudSaveButton")));
        QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }));
        // The sheet repeats the message of the failed test, so the user sees why the question is
        // asked.
        QVERIFY(find<QLabel>(m_window->topSheet(), QStringLiteral("CloudSaveUntestedText"))
                    ->text()
                    .startsWith(tests.result.message));
        click(test::sheetButton(m_window->topSheet(), QStringLiteral("返回检查")));
        QVERIFY(test::waitUntil([&] { return m_window->topSheet() == nullptr; }));
        // Going back from the sheet must leave nothing stored, not even on this machine.
        QVERIFY(!test::await(OrvellAccount::currentCredential()));

        // The earlier answer is not remembered: the same settings with the same failed result
        // bring the question up again.
        click(find<QWidget>(screen, QStringLiteral("CloudSaveButton")));
        QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }));
        click(test::sheetButton(m_window->topSheet(), QStringLiteral("仍然保存")));
        QVERIFY(test::waitUntil([&] { return screen->currentCredential().has_value(); }));

        // "更新凭据" with another account, "更换": saved without a question about the old test, and
        // the page shows the drive as saved, not the form.
        click(find<QWidget>(screen, QStringLiteral("CloudUpdateButton")));
        screen->fieldInput(QStringLiteral("username"))->clear();
        test::typeInto(screen->fieldInput(QStringLiteral("username")), QStringLiteral("other@example.com"));
        click(find<QWidget>(screen, QStringLiteral("CloudSaveButton")));
        QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }));
        QVERIFY(find<QLabel>(m_window->topSheet(), QStringLiteral("CloudReplaceText")));
        click(test::sheetButton(m_window->topSheet(), QStringLiteral("更换")));
        // Two waits, since leaving the edit mode and showing the configured view are separate
        // conditions; the summary below exists only in the latter.
        QVERIFY(test::waitUntil([&] { return !screen->isEditing(); }));
        QVERIFY(test::waitUntil([&] { return find<QWidget>(screen, QStringLiteral("CloudConfigured")) != nullptr; }));
        QCOMPARE(find<QLabel>(screen, QStringLiteral("CloudSummary"))->text(),
            QStringLiteral("dav.example.com · ot***@example.com"));
        QCOMPARE(m_window->snackText(), QStringLiteral("云盘配置已保存在本机，同步已启用"));
    }

    // Signed in: the success text only when the account copy holds the credential too.
    void savedTextFollowsTheAccountCopy_data()
    {
        // 0 lets the config server accept the upload; another value is the code it fails with.
        QTest::addColumn<int>("serverCode");
        QTest::addColumn<QString>("snack");
        QTest::newRow("stored") << 0 << QStringLiteral("云盘配置已保存，同步已启用");
        QTest::newRow("server refuses") << 500 << QStringLiteral("保存失败，请稍后再试");
    }

    void savedTextFollowsTheAccountCopy()
    {
        QFETCH(int, serverCode);
        QFETCH(QString, snack);
        signIn();
        // Set after signIn(), so the sign-in itself still meets a server that answers normally and
        // only the save is refused.
        m_configs->failWithCode = serverCode;
        auto* screen = open(FakeTest().function());
        fillWebDav(screen, QStringLiteral("https://dav.example.com/dav/"));
        click(find<QWidget>(screen, QStringLiteral("CloudSaveButton")));
        // Expected in both rows: when the server refuses the upload, the snack reports a failure
        // but the page still holds the credential.
        QVERIFY(test::waitUntil([&] { return screen->currentCredential().has_value(); }, 30000));
        QCOMPARE(m_window->snackText(), snack);
        // The document under the user's id is the proof of the upload: present for 0, absent for
        // 500.
        QCOMPARE(m_configs->documents.contains(QStringLiteral("u-1")), serverCode == 0);
        // Signed in, the close sheet says the credential is shared.
        click(find<QWidget>(screen, QStringLiteral("CloudCloseSync")));
        QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }));
        QVERIFY(find<QLabel>(m_window->topSheet(), QStringLiteral("CloudCloseText"))
                    ->text()
                    .contains(QStringLiteral("云盘凭据是所有Orvell App 共享的")));
        click(test::sheetButton(m_window->topSheet(), QStringLiteral("取消")));
        // Cancelling the close sheet changes nothing.
        QVERIFY(screen->currentCredential().has_value());
    }

    // A drive configured elsewhere while this form was open is not replaced without asking.
    void anotherDriveAsksBeforeReplacing()
    {
        auto* screen = open(FakeTest().function());
        fillWebDav(screen, QStringLiteral("https://new.example.com/dav/"));
        // Saved past the page, after it has loaded. The page still believes that no drive is
        // configured, so the question can come up only if saving looks at the stored credential
        // again.
        test::await(OrvellAccount::saveCloudCredential(webdav(QStringLiteral("https://old.example.com/dav/"))));
        click(find<QWidget>(screen, QStringLiteral("CloudSaveButton")));
        QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }));
        // The text names the drive that would be lost, not the one in the form.
        QVERIFY(find<QLabel>(m_window->topSheet(), QStringLiteral("CloudReplaceText"))
                    ->text()
                    .contains(QStringLiteral("old.example.com")));
        click(test::sheetButton(m_window->topSheet(), QStringLiteral("取消")));
        QVERIFY(test::waitUntil([&] { return m_window->topSheet() == nullptr; }));
        // host() gives the whole server address for WebDAV, scheme and path included, so the old
        // and the new drive can be told apart by it.
        QCOMPARE(
            test::await(OrvellAccount::currentCredential())->host(), QStringLiteral("https://old.example.com/dav/"));

        click(find<QWidget>(screen, QStringLiteral("CloudSaveButton")));
        QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }));
        click(test::sheetButton(m_window->topSheet(), QStringLiteral("更换")));
        QVERIFY(test::waitUntil([&] { return screen->currentCredential().has_value(); }));
        QCOMPARE(
            test::await(OrvellAccount::currentCredential())->host(), QStringLiteral("https://new.example.com/dav/"));
    }

    // Baidu: the ticket the account server's callback sends back with the flow's state completes
    // the authorisation without a press; one for another state changes nothing.
    void baiduAuthorisesThroughTheCallback()
    {
        test::BaiduPanFixture baidu;
        // The endpoints and the adapter both have to point at the fixture before the page is
        // opened and the Baidu card is pressed, because the press already starts a flow with an
        // authorisation address.
        CloudEndpoints endpoints = CloudEndpoints::current();
        endpoints.baiduApiBase = baidu.baseUrl();
        CloudEndpoints::setCurrent(endpoints);
        CloudProviderRegistry::registerAdapter(std::make_shared<BaiduPanProviderAdapter>(
            QStringLiteral("client"), baidu.baseUrl(), QStringLiteral("reader"), QStringLiteral("/apps/Veskly")));
        auto* screen = open(FakeTest().function());
        click(find<QWidget>(screen, QStringLiteral("CloudProviderCard_baidu")));
        QVERIFY(find<QWidget>(screen, QStringLiteral("CloudOAuthPanel")));
        // This provider has no fields to test or save, so the bar with those buttons stays hidden
        // even though a card is chosen.
        QVERIFY(!screen->findChild<QWidget*>(QStringLiteral("CloudActionBar"))->isVisible());
        // Belongs to the flow started by the card. A ticket is accepted only with this same state,
        // so it is read here and sent back below.
        const QString state = screen->oauth().flow()->state;
        // The query is decoded before the search, as characters in the state may be
        // percent-encoded in the address.
        QVERIFY(QUrl(screen->oauth().flow()->authorizeUrl)
                    .query(QUrl::FullyDecoded)
                    .contains(QStringLiteral("state=") + state));

        // An empty paste asks for the ticket.
        click(find<QWidget>(screen, QStringLiteral("CloudOAuthComplete")));
        QVERIFY(test::waitUntil([&] { return find<QLabel>(screen, QStringLiteral("CloudOAuthError")) != nullptr; }));
        QCOMPARE(find<QLabel>(screen, QStringLiteral("CloudOAuthError"))->text(), QStringLiteral("请先粘贴授权凭证"));

        const QUrl stray(baidu.authorizeCallback(QStringLiteral("app:reader:someone-else"), 3003));
        OAuthTicketBus::receive(QUrlQuery(stray).queryItemValue(QStringLiteral("ticket")),
            QUrlQuery(stray).queryItemValue(QStringLiteral("state")));
        // Nothing is expected to happen, so there is no condition to wait for; the pause gives a
        // wrongly accepted ticket time to show.
        QTest::qWait(50);
        QVERIFY(!screen->oauth().isVerifying());
        QVERIFY(!test::await(OrvellAccount::currentCredential()));

        const QUrl link(baidu.authorizeCallback(state, 2002));
        // Nothing is pressed from here on: the ticket alone has to lead to the exchange and the
        // save.
        OAuthTicketBus::receive(QUrlQuery(link).queryItemValue(QStringLiteral("ticket")),
            QUrlQuery(link).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
        QVERIFY(test::waitUntil([&] { return screen->currentCredential().has_value(); }, 20000));
        QCOMPARE(m_window->snackText(), QStringLiteral("云盘配置已保存在本机，同步已启用"));
        const CloudCredential saved = *test::await(OrvellAccount::currentCredential());
        // The user number given to the matching callback, not the 3003 of the stray one.
        QCOMPARE(saved[QStringLiteral("uk")], std::optional<QString>(QStringLiteral("2002")));
        QCOMPARE(find<QLabel>(screen, QStringLiteral("CloudSummary"))->text(),
            QStringLiteral("已授权 · 同步到 /我的应用数据"));
        // Another Baidu user is another drive.
        QVERIFY(
            saved.fingerprint() != CloudCredential(QStringLiteral("baidu"), Json { { "uk", "3003" } }).fingerprint());
    }

    void tileSubtitles_data()
    {
        // Credentials are given as JSON text, so that a row can also stand for no credential or
        // for one with fields missing.
        QTest::addColumn<QString>("credential");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("none") << QString() << QStringLiteral("配置你的 WebDAV / S3 网盘，开启云同步");
        // User name and password are missing, so the tile treats this as no drive at all and shows
        // the invitation.
        QTest::newRow("incomplete") << QString::fromUtf8("{\"type\":\"webdav\",\"serverUrl\":\"https://d\"}")
                                    << QStringLiteral("配置你的 WebDAV / S3 网盘，开启云同步");
        QTest::newRow("webdav e-mail") << QString::fromUtf8(
            "{\"type\":\"webdav\",\"serverUrl\":\"https://dav.jianguoyun.com/dav/"
            "\",\"username\":\"reader@example.com\",\"password\":\"p\"}")
                                       << QStringLiteral("WebDAV · dav.jianguoyun.com · re***@example.com");
        // An access key has no domain to keep, so its first and last two characters remain:
        // "AKIAEXAMPLE" becomes "AK***LE".
        QTest::newRow("s3") << QString::fromUtf8(
            "{\"type\":\"s3\",\"endpoint\":\"https://"
            "s3.example.com\",\"accessKey\":\"AKIAEXAMPLE\",\"secretKey\":\"s\",\"bucket\":\"b\"}")
                            << QStringLiteral("S3 对象存储 · s3.example.com · AK***LE");
        QTest::newRow("baidu") << QString::fromUtf8(
            "{\"type\":\"baidu\",\"accessToken\":\"a\",\"refreshToken\":\"r\",\"uk\":\"1\"}")
                               << QStringLiteral("百度网盘 · 已授权 · 同步到 /我的应用数据");
    }

    void tileSubtitles()
    {
        QFETCH(QString, credential);
        QFETCH(QString, subtitle);
        // init() resets the registry, so the Baidu adapter is registered here before a subtitle is
        // asked for.
        CloudProviderRegistry::registerAdapter(std::make_shared<BaiduPanProviderAdapter>(QStringLiteral("client"),
            QStringLiteral("https://api.example.com"), QStringLiteral("reader"), QStringLiteral("/apps/Veskly")));
        // Stays without a value for the row that has no text; parsing is skipped there, since an
        // empty text is not valid JSON.
        std::optional<CloudCredential> c;
        if (!credential.isEmpty())
            c = CloudCredential::fromJson(Json::parse(toStd(credential)));
        QCOMPARE(CloudSyncEntryTile::subtitleFor(c), subtitle);
    }

    // The tile opens the page on its stack and shows the new state once the page closes.
    void tileReloadsAfterThePage()
    {
        auto* tile = new CloudSyncEntryTile(FakeTest().function(), QStringLiteral("配置同步网盘"));
        m_window = std::make_unique<test::TestWindow>(tile);
        // The tile reads the credential asynchronously, so even its first subtitle has to be
        // waited for.
        QVERIFY(test::waitUntil(
            [&] { return tile->subtitle() == QStringLiteral("配置你的 WebDAV / S3 网盘，开启云同步"); }));
        click(tile);
        CloudSyncSettingsScreen* screen = nullptr;
        QVERIFY(test::waitUntil([&] {
            // The cast gives null while another page is on top, and the assignment inside the
            // condition keeps the page for the lines below. Loading has to be over too, as the
            // form is filled right after.
            return (screen = qobject_cast<CloudSyncSettingsScreen*>(m_window->pages->topPage()))
                && !screen->isLoading();
        }));
        fillWebDav(screen, QStringLiteral("https://dav.example.com/dav/"));
        click(find<QWidget>(screen, QStringLiteral("CloudSaveButton")));
        QVERIFY(test::waitUntil([&] { return screen->currentCredential().has_value(); }));
        // Closing the page is what makes the tile read the credential again; the subtitle is
        // waited for after this, not after the save.
        m_window->pages->pop();
        QVERIFY(
            test::waitUntil([&] { return tile->subtitle().startsWith(QStringLiteral("WebDAV · dav.example.com")); }));
    }

    // The gate asks once per arrival; "使用" applies, "暂不使用" leaves the drive unconfigured.
    void gateAsksForAnArrivedCredential_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::newRow("use") << QStringLiteral("使用");
        QTest::newRow("not now") << QStringLiteral("暂不使用");
    }

    void gateAsksForAnArrivedCredential()
    {
        QFETCH(QString, choice);
        // The account holds a drive this device never confirmed; the login brings it.
        m_configs->addUser(QStringLiteral("u-1"), QStringLiteral("sess-1"));
        // Encrypted with the password signIn() uses, so the login is able to read it.
        putAccountDocument(Json { { "cloud", webdav(QStringLiteral("https://dav.example.com/dav/")).toJson() } },
            QStringLiteral("pw-123456"));
        auto* gate = new CloudCredentialConfirmGate([] { return new QLabel(QStringLiteral("home")); });
        // The gate is in a window before the sign-in, so it is there to show its sheet when the
        // credential arrives.
        m_window = std::make_unique<test::TestWindow>(gate);
        signIn();
        QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }, 30000));
        QVERIFY(gate->isShowingSheet());
        QCOMPARE(find<QLabel>(m_window->topSheet(), QStringLiteral("CloudConfirmSummary"))->text(),
            QStringLiteral("WebDAV · https://dav.example.com/dav/ · re***om"));
        // Without a close button the user has to pick one of the two answers.
        QVERIFY(!m_window->topSheet()->closeButton());
        // The credential has arrived but is not in force until the question is answered.
        QVERIFY(!test::await(OrvellAccount::currentCredential()));
        click(test::sheetButton(m_window->topSheet(), choice));
        QVERIFY(test::waitUntil([&] { return m_window->topSheet() == nullptr && !gate->isShowingSheet(); }));
        QVERIFY(test::waitUntil([&] {
            // One comparison for both rows: "使用" expects a credential, "暂不使用" expects none.
            return test::await(OrvellAccount::currentCredential()).has_value() == (choice == QStringLiteral("使用"));
        }));
        // Either answer settles the question; a refused credential does not stay pending.
        QVERIFY(!OrvellAccount::cloudConfigSync()->pending());
    }

    // An account copy that no longer decrypts: the gate asks before this device's credential
    // replaces it.
    void gateAsksBeforeOverwritingAnUnreadableCopy()
    {
        // Saved while signed out, so it exists on this machine alone when the login meets the
        // account's copy.
        test::await(OrvellAccount::saveCloudCredential(webdav(QStringLiteral("https://dav.example.com/dav/"))));
        m_configs->addUser(QStringLiteral("u-1"), QStringLiteral("sess-1"));
        // The password differs from the one signIn() logs in with, so the login cannot decrypt
        // this document; what is in it does not matter.
        putAccountDocument(Json { { "cloud", Json::object() } }, QStringLiteral("reset-elsewhere"));
        auto* gate = new CloudCredentialConfirmGate([] { return new QLabel(QStringLiteral("home")); });
        m_window = std::make_unique<test::TestWindow>(gate);
        signIn();
        QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }, 30000));
        QVERIFY(find<QLabel>(m_window->topSheet(), QStringLiteral("CloudOverwriteText"))
                    ->text()
                    .contains(QStringLiteral("dav.example.com")));
        click(test::sheetButton(m_window->topSheet(), QStringLiteral("用本机配置覆盖")));
        QVERIFY(test::waitUntil(
            [&] {
                // Reads the server's document anew on each round. The old copy does not decrypt
                // with the sign-in password, so the first success proves that it was replaced by
                // one written for this account.
                const auto plain = test::await(
                    CloudCryptoService::instance().decrypt(
                        m_configs->documents[QStringLiteral("u-1")].encryptedConfig, QStringLiteral("pw-123456")),
                    20000);
                return plain.has_value();
            },
            30000));
    }

    // Configured and saved on one device, offered after the login on a second, confirmed there,
    // and the credential that travelled encrypted through the account works on the real drive.
    void driveTravelsToASecondDevice()
    {
        test::WebDavServer dav(test::WebDavServer::Kind::Apache);
        // Records each credential the account layer hands to the app, which shows not just that
        // one was stored but that it was applied.
        struct Hooks : OrvellLifecycle {
            QList<CloudCredential> applied;
            QCoro::Task<> onCloudCredentialApplied(CloudCredential credential) override
            {
                applied.append(credential);
                co_return;
            }
        };
        auto hooks = std::make_shared<Hooks>();
        // init() launched the account layer without these hooks, so it is taken down and started
        // again with them, against the same server and fixtures.
        OrvellAccount::resetForTests();
        OrvellAccountConfig config = test::readerConfig(m_server->baseUrl() + QStringLiteral("/api/"));
        // Starting the app asks for a UI; this one does nothing, because the case makes its own
        // windows.
        StartOrvellUi noUi = [](AccountContainer&) -> QCoro::Task<> { co_return; };
        test::await(runOrvellApp(std::move(config), hooks, std::move(noUi)));

        // The first device: signed in, the drive saved on the page, the account copy written.
        signIn();
        // Opened after the sign-in, so that the save also writes the account copy the second
        // device depends on.
        auto* screen = open(FakeTest().function());
        click(find<QWidget>(screen, QStringLiteral("CloudProviderCard_webdav")));
        test::typeInto(screen->fieldInput(QStringLiteral("serverUrl")), dav.baseUrl());
        test::typeInto(screen->fieldInput(QStringLiteral("username")), dav.user());
        test::typeInto(screen->fieldInput(QStringLiteral("password")), dav.password());
        click(find<QWidget>(screen, QStringLiteral("CloudSaveButton")));
        QVERIFY(test::waitUntil([&] { return screen->currentCredential().has_value(); }, 30000));
        QCOMPARE(m_window->snackText(), QStringLiteral("云盘配置已保存，同步已启用"));
        // The server holds the encrypted text only; the drive's password must not be readable in
        // it.
        QVERIFY(!m_configs->documents[QStringLiteral("u-1")].encryptedConfig.contains(dav.password()));

        // The second device: nothing of the drive on it (a logout leaves none), the same account.
        test::await(OrvellAccount::container()->sessionProvider().logout());
        QVERIFY(test::waitUntil([] { return !test::await(OrvellAccount::currentCredential()); }));
        // Drops what the first device's save may have recorded, so an entry seen later can come
        // only from the confirmation on the second.
        hooks->applied.clear();
        auto* gate = new CloudCredentialConfirmGate([] { return new QLabel(QStringLiteral("home")); });
        m_window = std::make_unique<test::TestWindow>(gate);
        // Logs in directly: signIn() would also write the user's entries in the fixtures again,
        // and here the account has to stay as the first device left it.
        test::await(OrvellAccount::container()->sessionProvider().login(
            QStringLiteral("reader@example.com"), QStringLiteral("pw-123456")));
        QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }, 30000));
        // The sheet is up, yet nothing has been applied before the user agrees.
        QVERIFY(hooks->applied.isEmpty());
        click(test::sheetButton(m_window->topSheet(), QStringLiteral("使用")));
        QVERIFY(test::waitUntil([&] { return !hooks->applied.isEmpty(); }, 10000));
        const CloudCredential arrived = hooks->applied.first();
        // Equal to the password typed on the first device, so encrypting and decrypting it on the
        // way changed nothing.
        QCOMPARE(arrived[QStringLiteral("password")], std::optional<QString>(dav.password()));
        // Tried with the program's own connection test on the running server, so the credential is
        // shown to be usable and not merely equal in one field.
        const CloudTestResult probe
            = test::await(testCloudConnection(CloudProviderRegistry::byId(QStringLiteral("webdav")), arrived), 30000);
        QVERIFY2(probe.ok, qPrintable(probe.message));
    }

private:
    // Puts a fresh settings page into a new window, replacing the window before it, and returns
    // once the page has loaded. A page pointer from an earlier call should not be used after this.
    CloudSyncSettingsScreen* open(CloudConnectionTest connectionTest)
    {
        auto* screen = new CloudSyncSettingsScreen(std::move(connectionTest));
        m_window = std::make_unique<test::TestWindow>(screen);
        // QVERIFY returns without a value when it fails, which a function returning a pointer
        // cannot do, hence the void lambda. A failure is recorded, but only the lambda is left,
        // and the page is still returned.
        [&] { QVERIFY(test::waitUntil([&] { return !screen->isLoading(); })); }();
        return screen;
    }

    // For a page with no drive configured, as the cards are not shown otherwise. The card comes
    // first because the fields exist only once a provider is chosen. The user name and password
    // are fixed, so callers vary the server alone.
    void fillWebDav(CloudSyncSettingsScreen* screen, const QString& server)
    {
        click(find<QWidget>(screen, QStringLiteral("CloudProviderCard_webdav")));
        test::typeInto(screen->fieldInput(QStringLiteral("serverUrl")), server);
        test::typeInto(screen->fieldInput(QStringLiteral("username")), QStringLiteral("reader@example.com"));
        test::typeInto(screen->fieldInput(QStringLiteral("password")), QStringLiteral("pw"));
    }

    // Registers and signs in "reader@example.com" (user "u-1", password "pw-123456").
    void signIn()
    {
        // The account has to exist before the login below, and its id has to be the one given to
        // the config fixture, or the login would find no config for the user.
        m_accountServer->accounts[QStringLiteral("reader@example.com")]
            = { QStringLiteral("pw-123456"), QStringLiteral("读者"), QStringLiteral("u-1") };
        m_configs->addUser(QStringLiteral("u-1"), QStringLiteral("sess-1"));
        test::await(OrvellAccount::container()->sessionProvider().login(
            QStringLiteral("reader@example.com"), QStringLiteral("pw-123456")));
    }

    // Places a document in the account as if another device had written it, without the app's own
    // upload. The user must have been added first for the salt to be there, and the password
    // decides whether a later login can read it.
    void putAccountDocument(const Json& document, const QString& password)
    {
        const QString encrypted = test::await(CloudCryptoService::instance().encrypt(toQString(document.dump()),
                                                  password, m_configs->userSalts[QStringLiteral("u-1")]),
            20000);
        m_configs->documents[QStringLiteral("u-1")] = { encrypted, 1 };
    }

    // Members are destroyed in reverse order, so even without cleanup() the window would go first
    // and the server, which the others use, last.
    std::unique_ptr<test::FixtureHttpServer> m_server;
    std::unique_ptr<test::AccountServerFixture> m_accountServer;
    std::unique_ptr<test::CloudConfigServerFixture> m_configs;
    std::unique_ptr<test::TestWindow> m_window;
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// here, after the definition.
QTEST_MAIN(CloudSyncScreensTest)
#include "CloudSyncScreensTest.moc"
