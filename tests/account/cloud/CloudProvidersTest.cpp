/*
 * Checks the cloud drive providers, from masked account names and settings forms to the OAuth
 * hand-over, the choice of backend and the connection test. Most tests take rows from a matching
 * _data slot and compare exact texts, including the Chinese messages shown to the user. Tests that
 * need a server start one locally and read back the requests it recorded. The provider registry,
 * endpoints, backend factory and ticket bus are process-wide state, so init() and cleanup() set
 * and reset them around each row. In the hand-over tests a ticket travels from the bus or a paste,
 * through the open flow's exchange, to the save hook.
 */
#include <QtTest>

#include <QSignalSpy>

#include "account/cloud/CloudBackendFactory.h"
#include "account/cloud/CloudEndpoints.h"
#include "account/cloud/CloudOAuthHandover.h"
#include "account/cloud/CloudProviderRegistry.h"
#include "account/cloud/OAuthTicketBus.h"
#include "account/cloud/transport/BaiduPanBackend.h"
#include "account/cloud/transport/S3Backend.h"
#include "account/cloud/transport/WebDavBackend.h"
#include "account/log/UnifiedLog.h"
#include "platform/Clock.h"
#include "support/BaiduPanFixture.h"
#include "support/FixtureHttpServer.h"
#include "support/TestSupport.h"

using namespace veskly;
using test::BaiduPanFixture;
using test::FixtureResponse;

namespace {

std::shared_ptr<const BaiduPanProviderAdapter> baiduOn(const QString& accountServer)
{
    return std::make_shared<BaiduPanProviderAdapter>(QStringLiteral("client-1"), accountServer + QStringLiteral("/"),
        QStringLiteral("reader"), QStringLiteral("/apps/Veskly"));
}

// A WebDAV credential with all three fields filled. As `stored`, it stands for a drive that is
// already in use, so that a Baidu ticket would replace it.
CloudCredential configuredDrive()
{
    return CloudCredential(QStringLiteral("webdav"),
        Json { { "serverUrl", "https://dav.example.com/dav" }, { "username", "reader" }, { "password", "pw" } });
}

// The drive settings' hand-over, with the stored credential, the answer to the replace question and
// the saved credentials in the test's hands.
struct Handover {
    // Empty means that no drive is configured yet; the save hook fills it.
    std::optional<CloudCredential> stored;
    bool replace = true;
    int asked = 0;
    QList<CloudCredential> saved;
    // Declared last, so the members its hooks use are built before it and destroyed after it. The
    // hooks hold `this`, so a Handover has to stay where it was created.
    CloudOAuthHandover handover { hooks() };

    CloudOAuthHandover::Hooks hooks()
    {
        CloudOAuthHandover::Hooks hooks;
        hooks.currentCredential = [this]() -> QCoro::Task<std::optional<CloudCredential>> {
            // Naming the member in co_return could move the credential out of `stored`, which the
            // test still reads afterwards. Only this local copy is given away.
            auto copy = stored;
            co_return copy;
        };
        hooks.confirmReplace = [this](CloudCredential) -> QCoro::Task<bool> {
            // Counted before the answer is given, so a refusal counts as a question too.
            ++asked;
            co_return replace;
        };
        hooks.save = [this](CloudCredential credential) -> QCoro::Task<bool> {
            // `saved` keeps the history of saves, while `stored` takes the newest one, as real
            // storage would, so a later currentCredential call sees the new drive.
            saved.append(credential);
            stored = credential;
            co_return true;
        };
        return hooks;
    }
};

} // namespace

// QtTest calls init() and cleanup() around every data row, not just once per test function, so
// rows can't pass a ticket or a registered provider on to each other.
class CloudProvidersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { test::await(UnifiedLog::init()); }
    // The drive's own API (which an exchange asks whose the token is) is a closed port here.
    void init()
    {
        // Starts from the current endpoints so that the ones not overwritten here, such as the
        // OAuth base that the authorisation test reads, keep their values.
        CloudEndpoints endpoints = CloudEndpoints::current();
        endpoints.baiduApiBase = QStringLiteral("http://127.0.0.1:9");
        endpoints.baiduUploadBase = QStringLiteral("http://127.0.0.1:9");
        CloudEndpoints::setCurrent(endpoints);
    }
    void cleanup()
    {
        // Runs after failed rows too. Registered adapters, changed endpoints and a ticket still
        // waiting on the bus would otherwise reach the next row.
        CloudProviderRegistry::resetForTests();
        CloudBackendFactory::resetForTests();
        CloudEndpoints::resetToDefaults();
        OAuthTicketBus::consume();
    }

    void accountsAreMasked_data();
    void accountsAreMasked();
    void hostOfTheDriveAddress_data();
    void hostOfTheDriveAddress();
    void registryKeepsOneProviderPerId();
    void formsOfTheProviders();
    void authorisationPageNamesTheClientAndAFreshState();
    void ticketExchangeGivesTheDriveCredential_data();
    void ticketExchangeGivesTheDriveCredential();
    void ticketBusNotifiesOnChangesOnly();
    void ticketIsTakenOnlyForTheOpenFlowWhileItsPanelShows_data();
    void ticketIsTakenOnlyForTheOpenFlowWhileItsPanelShows();
    void replacingAConfiguredDriveAsksFirst_data();
    void replacingAConfiguredDriveAsksFirst();
    void pastedTicketCompletesTheOpenFlow();
    void workFolderOfTheCredential_data();
    void workFolderOfTheCredential();
    void backendFollowsTheCredentialType_data();
    void backendFollowsTheCredentialType();
    void connectionTestTellsTheUserWhatHappened_data();
    void connectionTestTellsTheUserWhatHappened();
};

void CloudProvidersTest::accountsAreMasked_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("masked");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("four characters") << QStringLiteral("abcd") << QStringLiteral("a***");
    QTest::newRow("e-mail") << QStringLiteral("alice@example.com") << QStringLiteral("al***@example.com");
    QTest::newRow("six characters") << QStringLiteral("reader") << QStringLiteral("re***er");
    QTest::newRow("@ at position 1") << QStringLiteral("a@example.com") << QStringLiteral("a@***om");
    QTest::newRow("@ last") << QStringLiteral("alice@") << QStringLiteral("al***e@");
}

void CloudProvidersTest::accountsAreMasked()
{
    QFETCH(QString, account);
    QFETCH(QString, masked);
    QCOMPARE(CloudProviderAdapter::maskAccount(account), masked);
}

// An address typed without a scheme must still yield its host, the port is dropped, and an empty
// address gives an empty host instead of an error.
void CloudProvidersTest::hostOfTheDriveAddress_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("host");
    QTest::newRow("webdav without scheme")
        << QStringLiteral("webdav") << QStringLiteral("dav.example.com/dav") << QStringLiteral("dav.example.com");
    QTest::newRow("s3 endpoint") << QStringLiteral("s3") << QStringLiteral("http://10.0.0.5:9000")
                                 << QStringLiteral("10.0.0.5");
    QTest::newRow("empty") << QStringLiteral("webdav") << QString() << QString();
}

void CloudProvidersTest::hostOfTheDriveAddress()
{
    QFETCH(QString, type);
    QFETCH(QString, address);
    QFETCH(QString, host);
    // The two providers keep their address under different field names, so the credential has to
    // be built with the one that fits its type.
    const char* key = type == QLatin1String("s3") ? "endpoint" : "serverUrl";
    QCOMPARE(CloudProviderAdapter::hostOf(CloudCredential(type, Json { { key, toStd(address) } })), host);
}

void CloudProvidersTest::registryKeepsOneProviderPerId()
{
    const auto ids = [](const QList<std::shared_ptr<const CloudProviderAdapter>>& list) {
        QStringList names;
        for (const auto& adapter : list)
            names.append(adapter->id());
        return names;
    };
    // Taken before anything is registered; it serves as the list of built-in providers and,
    // further down, as the older list that must not change.
    const auto before = CloudProviderRegistry::all();
    QCOMPARE(ids(before), (QStringList { QStringLiteral("webdav"), QStringLiteral("s3") }));
    // Both adapters carry the id "baidu" and differ in their account server, so the second
    // registration has to replace the first.
    const auto first = baiduOn(QStringLiteral("https://a.example.com"));
    const auto second = baiduOn(QStringLiteral("https://b.example.com"));
    CloudProviderRegistry::registerAdapter(first);
    CloudProviderRegistry::registerAdapter(second);
    QCOMPARE(ids(CloudProviderRegistry::all()),
        (QStringList { QStringLiteral("webdav"), QStringLiteral("s3"), QStringLiteral("baidu") }));
    // Compares the pointers: the later registration wins, not merely some adapter with the same
    // id.
    QCOMPARE(CloudProviderRegistry::byId(QStringLiteral("baidu")), second);
    QCOMPARE(CloudProviderRegistry::byId(QStringLiteral("ftp")), nullptr);
    // A list obtained earlier stays as it was.
    QCOMPARE(ids(before), (QStringList { QStringLiteral("webdav"), QStringLiteral("s3") }));
    // Registering WebDAV again moves it to the end.
    CloudProviderRegistry::registerAdapter(std::make_shared<WebDavProviderAdapter>());
    // Registering a known id removes the old entry and appends the new one, instead of swapping it
    // in place. The Baidu pair could not show this, because it was already last.
    QCOMPARE(ids(CloudProviderRegistry::all()),
        (QStringList { QStringLiteral("s3"), QStringLiteral("baidu"), QStringLiteral("webdav") }));
}

// The fields are checked by position as well as by key, so reordering a provider's form breaks
// this test even when no field is lost.
void CloudProvidersTest::formsOfTheProviders()
{
    const WebDavProviderAdapter webdav;
    QCOMPARE(webdav.fields().size(), 3);
    QCOMPARE(webdav.fields()[2].key, QStringLiteral("password"));
    QVERIFY(webdav.fields()[2].obscure);
    QCOMPARE(webdav.presets().size(), 1);
    QCOMPARE(webdav.presets()[0].label, QStringLiteral("坚果云"));
    // The preset's address and the hint of the address field must be the same text, so a change to
    // one needs a change to the other.
    QCOMPARE(webdav.presets()[0].values.value(QStringLiteral("serverUrl")), webdav.fields()[0].hint);

    const S3ProviderAdapter s3;
    QStringList keys;
    for (const CloudFieldDescriptor& field : s3.fields())
        keys.append(field.key);
    QCOMPARE(keys,
        (QStringList { QStringLiteral("endpoint"), QStringLiteral("accessKey"), QStringLiteral("secretKey"),
            QStringLiteral("bucket"), QStringLiteral("region"), QStringLiteral("pathStyle") }));
    QCOMPARE(s3.displayName(), QStringLiteral("S3 对象存储"));
    // S3 is set up through its form alone, so callers must cope with a provider that has no OAuth
    // flow.
    QVERIFY(!s3.oauthFlow());
}

void CloudProvidersTest::authorisationPageNamesTheClientAndAFreshState()
{
    const auto baidu = baiduOn(QStringLiteral("https://account.example.com/api"));
    const std::optional<CloudOAuthFlow> flow = baidu->oauthFlow();
    QVERIFY(flow);
    QCOMPARE(flow->buttonLabel, QStringLiteral("用百度账号授权"));
    const QUrl page(flow->authorizeUrl);
    QCOMPARE(page.path(), QStringLiteral("/oauth/2.0/authorize"));
    QCOMPARE(page.host(), QUrl(CloudEndpoints::current().baiduOAuthBase).host());
    // The callback address is percent-encoded as a whole and keeps the account server's own path
    // (/api). The colons of the state are encoded as %3A, while the comma in the scope stays as it
    // is.
    QVERIFY(flow->authorizeUrl.contains(
        QStringLiteral("?response_type=code&client_id=client-1&redirect_uri="
                       "https%3A%2F%2Faccount.example.com%2Fapi%2Foauth%2Fbaidu%"
                       "2Fcallback&scope=basic,netdisk&display=page&state=app%3Areader%3A")));
    QVERIFY(flow->state.startsWith(QStringLiteral("app:reader:")));
    // The state is the prefix "app:reader:" followed by 32 characters.
    QCOMPARE(flow->state.size(), QStringLiteral("app:reader:").size() + 32);
    // Each oauthFlow() call makes a new state. Whoever opens the page must keep that one flow
    // object, because a second call would yield a state that the returning ticket does not match.
    QVERIFY(baidu->oauthFlow()->state != flow->state);
}

void CloudProvidersTest::ticketExchangeGivesTheDriveCredential_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("error"); // empty: exchanged
    // The lifetime arrives as a string here, "3600" and not 3600, and must still be read as a
    // number of seconds.
    QTest::newRow("tokens") << QByteArray(
        R"({"success":true,"access_token":"A1","refresh_token":"R1","expires_in":"3600"})")
                            << QString();
    QTest::newRow("no expires_in") << QByteArray(R"({"success":true,"access_token":"A1","refresh_token":"R1"})")
                                   << QString();
    QTest::newRow("refused without text") << QByteArray(R"({"success":false})") << QStringLiteral("授权凭证无效");
    QTest::newRow("refused with text") << QByteArray(R"({"success":false,"error":"凭证已过期"})")
                                       << QStringLiteral("凭证已过期");
    // Valid JSON that is not an object must end in a readable message too, not in a field lookup
    // on an array.
    QTest::newRow("no object") << QByteArray(R"(["A1"])") << QStringLiteral("授权服务返回的不是有效数据");
}

void CloudProvidersTest::ticketExchangeGivesTheDriveCredential()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);
    test::FixtureHttpServer server;
    server.route("GET", QStringLiteral("/oauth/baidu/token"), FixtureResponse::json(answer));
    const std::optional<CloudOAuthFlow> flow = baiduOn(server.baseUrl())->oauthFlow();
    // Read before the exchange, to form the lower bound for the expiry time checked below.
    const qint64 before = Clock::current().nowMs();
    try {
        // The blank and the plus sign test the query encoding: a plus sent unescaped could be read
        // back as a blank, and the comparison at the end would fail.
        const CloudCredential credential = test::await(flow->exchange(QStringLiteral("t-1 +x")));
        QVERIFY(error.isEmpty());
        QCOMPARE(credential.type(), QStringLiteral("baidu"));
        QStringList keys;
        for (const auto& [key, value] : credential.fields().items())
            keys.append(QString::fromStdString(key));
        // The expected order is not alphabetical, so the comparison also relies on Json keeping
        // its fields in the order they were inserted.
        QCOMPARE(keys,
            (QStringList { QStringLiteral("accessToken"), QStringLiteral("refreshToken"), QStringLiteral("expiresAt"),
                QStringLiteral("sandboxRoot"), QStringLiteral("app") }));
        // Without expires_in the credential gets 2592000 seconds, which is 30 days.
        const qint64 lifetime = answer.contains("expires_in") ? 3600 : 2592000;
        const qint64 expiresAt = credential[QStringLiteral("expiresAt")]->toLongLong();
        // The exact moment of the exchange is unknown, so the expiry is held between two clock
        // readings. It is in milliseconds: with `before` at 1000000 and a lifetime of 3600
        // seconds, the lower bound is 4600000.
        QVERIFY(expiresAt >= before + lifetime * 1000 && expiresAt <= Clock::current().nowMs() + lifetime * 1000);
        QCOMPARE(credential[QStringLiteral("sandboxRoot")], std::optional<QString>(QStringLiteral("/apps/Veskly")));
    } catch (const std::exception& e) {
        // An exception is right only in rows that name an error; in the others its text is printed
        // as the reason for the failure.
        QVERIFY2(!error.isEmpty(), e.what());
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
    // Checked for refused rows as well, since a refusal is also the answer to a complete request.
    // The state sent must be that of the flow whose exchange was called.
    const test::RecordedRequest request = server.lastRequest();
    QCOMPARE(request.queryValue(QStringLiteral("ticket")), QStringLiteral("t-1 +x"));
    QCOMPARE(request.queryValue(QStringLiteral("app")), QStringLiteral("reader"));
    QCOMPARE(request.queryValue(QStringLiteral("state")), flow->state);
}

// The first receive signals, the identical second one does not, consume() signals, and receiving
// the same ticket again signals once more, which makes three. A consumed ticket is therefore not
// remembered as a duplicate.
void CloudProvidersTest::ticketBusNotifiesOnChangesOnly()
{
    QSignalSpy changes(&OAuthTicketBus::instance(), &OAuthTicketBus::ticketChanged);
    OAuthTicketBus::receive(QStringLiteral("t-1"), QStringLiteral("s"));
    OAuthTicketBus::receive(QStringLiteral("t-1"), QStringLiteral("s"));
    QCOMPARE(changes.size(), 1);
    QCOMPARE(OAuthTicketBus::ticket()->ticket, QStringLiteral("t-1"));
    OAuthTicketBus::consume();
    QCOMPARE(OAuthTicketBus::ticket(), std::nullopt);
    OAuthTicketBus::receive(QStringLiteral("t-1"), QStringLiteral("s"));
    QCOMPARE(changes.size(), 3);
}

void CloudProvidersTest::ticketIsTakenOnlyForTheOpenFlowWhileItsPanelShows_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("taken");
    QTest::newRow("flow open, panel shown") << QStringLiteral("shown") << true;
    QTest::newRow("another flow's state") << QStringLiteral("other state") << false;
    QTest::newRow("no state in the link") << QStringLiteral("no state") << false;
    QTest::newRow("panel hidden") << QStringLiteral("hidden") << false;
    QTest::newRow("no flow opened") << QStringLiteral("no flow") << false;
    QTest::newRow("arrived before the flow") << QStringLiteral("early") << false;
}

void CloudProvidersTest::ticketIsTakenOnlyForTheOpenFlowWhileItsPanelShows()
{
    QFETCH(QString, situation);
    QFETCH(bool, taken);
    BaiduPanFixture fixture;
    const auto baidu = baiduOn(fixture.baseUrl());
    const QString ticket = fixture.issueTicket();
    // This ticket is put on the bus before the hand-over exists, so it must not be picked up when
    // the panel opens later.
    if (situation == QLatin1String("early"))
        OAuthTicketBus::receive(ticket, QStringLiteral("app:reader:0000"));

    Handover scene;
    if (situation != QLatin1String("no flow"))
        scene.handover.showPanel(baidu);
    if (situation == QLatin1String("hidden"))
        scene.handover.hidePanel();
    // Without an open flow there is no state to copy, so the ticket goes out with an empty one.
    const QString state = scene.handover.flow() ? scene.handover.flow()->state : QString();
    // A second flow from the same adapter gives a state with the right prefix and length that
    // still isn't the open one, so a check of the form alone would wrongly accept it.
    if (situation == QLatin1String("other state"))
        OAuthTicketBus::receive(ticket, baidu->oauthFlow()->state);
    else if (situation == QLatin1String("no state"))
        OAuthTicketBus::receive(ticket);
    else if (situation != QLatin1String("early"))
        OAuthTicketBus::receive(ticket, state);

    // Attaching the spy after the ticket was delivered is early enough, because the hand-over
    // still has to wait for the HTTP exchange, which needs the event loop that wait() runs.
    QSignalSpy completed(&scene.handover, &CloudOAuthHandover::completed);
    // Rows that expect nothing always use up their full 300 ms, while the positive row returns as
    // soon as the signal comes and may take up to 5 seconds.
    QCOMPARE(completed.wait(taken ? 5000 : 300), taken);
    QCOMPARE(scene.saved.size(), taken ? 1 : 0);
    // Whatever became of it, the ticket is off the bus, and an unasked one was never spent.
    QCOMPARE(OAuthTicketBus::ticket(), std::nullopt);
    QCOMPARE(fixture.server().requestsTo(QStringLiteral("/oauth/baidu/token")).size(), taken ? 1 : 0);
    if (taken) {
        QCOMPARE(scene.saved.first().type(), QStringLiteral("baidu"));
        QVERIFY(scene.saved.first().isComplete());
        QVERIFY(!scene.handover.isVerifying());
    }
}

void CloudProvidersTest::replacingAConfiguredDriveAsksFirst_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("user replaces") << true;
    QTest::newRow("user keeps the drive") << false;
}

void CloudProvidersTest::replacingAConfiguredDriveAsksFirst()
{
    QFETCH(bool, replace);
    BaiduPanFixture fixture;
    const auto baidu = baiduOn(fixture.baseUrl());
    Handover scene;
    scene.stored = configuredDrive();
    scene.replace = replace;
    scene.handover.showPanel(baidu);
    // Attached after showPanel(), so signals sent while opening the panel do not count towards the
    // two awaited below.
    QSignalSpy changed(&scene.handover, &CloudOAuthHandover::changed);
    OAuthTicketBus::receive(fixture.issueTicket(), scene.handover.flow()->state);
    // isVerifying() is also false before the work has begun, so it can't show the end by itself.
    // Two changes must have been seen as well.
    QVERIFY(test::waitUntil([&] { return changed.size() >= 2 && !scene.handover.isVerifying(); }));
    QCOMPARE(scene.asked, 1);
    QCOMPARE(scene.saved.size(), replace ? 1 : 0);
    QCOMPARE(scene.stored->type(), replace ? QStringLiteral("baidu") : QStringLiteral("webdav"));
    // Kept: the ticket was not even exchanged.
    QCOMPARE(fixture.server().requestsTo(QStringLiteral("/oauth/baidu/token")).size(), replace ? 1 : 0);
    // Declining the replacement is a normal outcome and leaves no error message behind.
    QVERIFY(scene.handover.error().isEmpty());
}

void CloudProvidersTest::pastedTicketCompletesTheOpenFlow()
{
    BaiduPanFixture fixture;
    Handover scene;
    // Nothing happens before the panel is shown.
    QCOMPARE(test::await(scene.handover.completePasted(QStringLiteral("x"))), CloudOAuthHandover::Outcome::refused);
    scene.handover.showPanel(baiduOn(fixture.baseUrl()));
    // Blank input is refused before any exchange, with a message that asks for the ticket. The
    // flow stays open, as it does after the failed attempt that follows, so the last paste can
    // still succeed without showing the panel again.
    QCOMPARE(test::await(scene.handover.completePasted(QStringLiteral("   "))), CloudOAuthHandover::Outcome::refused);
    QCOMPARE(scene.handover.error(), QStringLiteral("请先粘贴授权凭证"));
    QCOMPARE(test::await(scene.handover.completePasted(QStringLiteral("not-a-ticket"))),
        CloudOAuthHandover::Outcome::failed);
    QCOMPARE(scene.handover.error(), QStringLiteral("授权失败：授权凭证无效或已使用"));
    const QString ticket = fixture.issueTicket();
    // Copied text often brings blanks or a line break along; the recorded request then shows that
    // just the bare ticket was sent.
    QCOMPARE(test::await(scene.handover.completePasted(QStringLiteral("  ") + ticket + QStringLiteral("\n"))),
        CloudOAuthHandover::Outcome::saved);
    QCOMPARE(fixture.server().lastRequest().queryValue(QStringLiteral("ticket")), ticket);
    QVERIFY(scene.handover.error().isEmpty());
}

// Surrounding slashes are removed and one leading slash is added, so "Books/Sync/" becomes
// "/Books/Sync". An absent or blank value falls back to "/QxReader", but "///" is not blank: it
// means the root and gives "/".
void CloudProvidersTest::workFolderOfTheCredential_data()
{
    QTest::addColumn<QString>("workDir"); // null: no field
    QTest::addColumn<QString>("expected");
    QTest::newRow("absent") << QString() << QStringLiteral("/QxReader");
    QTest::newRow("plain") << QStringLiteral("QxReader") << QStringLiteral("/QxReader");
    QTest::newRow("slashes around") << QStringLiteral("/QxReader/") << QStringLiteral("/QxReader");
    QTest::newRow("nested") << QStringLiteral("Books/Sync/") << QStringLiteral("/Books/Sync");
    QTest::newRow("blanks") << QStringLiteral("   ") << QStringLiteral("/QxReader");
    QTest::newRow("only slashes") << QStringLiteral("///") << QStringLiteral("/");
}

void CloudProvidersTest::workFolderOfTheCredential()
{
    QFETCH(QString, workDir);
    QFETCH(QString, expected);
    // Starts as an empty object, because a default Json is null and the "absent" row adds no field
    // to it.
    Json fields = Json::object();
    if (!workDir.isNull())
        fields["workDir"] = toStd(workDir);
    QCOMPARE(cloudWorkDir(CloudCredential(QStringLiteral("webdav"), fields)), expected);
}

void CloudProvidersTest::backendFollowsTheCredentialType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("backend");
    QTest::newRow("webdav") << QStringLiteral("webdav") << QStringLiteral("webdav");
    QTest::newRow("baidu") << QStringLiteral("baidu") << QStringLiteral("baidu");
    QTest::newRow("s3") << QStringLiteral("s3") << QStringLiteral("s3");
    // An unknown type is not an error; it gets the S3 backend.
    QTest::newRow("anything else") << QStringLiteral("minio") << QStringLiteral("s3");
}

void CloudProvidersTest::backendFollowsTheCredentialType()
{
    QFETCH(QString, type);
    QFETCH(QString, backend);
    // The same two token fields go with every type, so the WebDAV and S3 rows show that the type
    // alone picks the backend, even when that backend's own fields are missing.
    const std::unique_ptr<CloudBackend> made
        = createCloudBackend(CloudCredential(type, Json { { "accessToken", "a" }, { "refreshToken", "r" } }));
    // Remains "?" when no backend was made or its class is none of the three, which then fails the
    // comparison with a readable value.
    QString kind = QStringLiteral("?");
    if (dynamic_cast<WebDavBackend*>(made.get()))
        kind = QStringLiteral("webdav");
    else if (dynamic_cast<BaiduPanBackend*>(made.get()))
        kind = QStringLiteral("baidu");
    else if (dynamic_cast<S3Backend*>(made.get()))
        kind = QStringLiteral("s3");
    QCOMPARE(kind, backend);
}

void CloudProvidersTest::connectionTestTellsTheUserWhatHappened_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("drive"); // "incomplete", "refuses writes", "bad address", "down", "works"
    QTest::addColumn<QString>("message");
    QTest::newRow("webdav without password")
        << QStringLiteral("webdav") << QStringLiteral("incomplete") << QStringLiteral("配置还不完整，请填齐再测试");
    // The same refusal gives a different text for each provider: WebDAV points to the address,
    // account and app password, S3 to the settings in general.
    QTest::newRow("webdav refuses the probe") << QStringLiteral("webdav") << QStringLiteral("refuses writes")
                                              << QStringLiteral("连接失败：请检查服务地址、账号与应用密码");
    QTest::newRow("s3 refuses the probe")
        << QStringLiteral("s3") << QStringLiteral("refuses writes") << QStringLiteral("连接失败：请检查各项配置");
    // Plain http is turned down for a remote host only. The other WebDAV rows use http on this
    // machine and get past this check.
    QTest::newRow("webdav over plain http elsewhere")
        << QStringLiteral("webdav") << QStringLiteral("bad address")
        << QStringLiteral("连接失败：WebDAV 地址须以 https:// 开头，以免密码以明文传输（仅本机地址可用 http://）");
    QTest::newRow("webdav server down") << QStringLiteral("webdav") << QStringLiteral("down")
                                        << QStringLiteral("连接失败：无法连接云盘，请检查网络连接");
    QTest::newRow("s3 server down") << QStringLiteral("s3") << QStringLiteral("down")
                                    << QStringLiteral("连接失败：无法连接云盘，请检查网络连接");
    QTest::newRow("works") << QStringLiteral("s3") << QStringLiteral("works") << QStringLiteral("连接成功");
}

void CloudProvidersTest::connectionTestTellsTheUserWhatHappened()
{
    QFETCH(QString, provider);
    QFETCH(QString, drive);
    QFETCH(QString, message);
    test::FixtureHttpServer server;
    const bool works = drive == QLatin1String("works");
    // The PUT answer is all that separates the S3 row that is refused from the one that works; the
    // other routes answer alike in every row.
    server.route("PUT", QStringLiteral("/*"), works ? FixtureResponse::empty(200) : FixtureResponse::text("no", 403));
    server.route("GET", QStringLiteral("/*"), FixtureResponse::text("orvell_sync_connection_test"));
    server.route("DELETE", QStringLiteral("/*"), FixtureResponse::empty(204));
    server.route("MKCOL", QStringLiteral("/*"), FixtureResponse::empty(201));
    // Nothing listens on port 1 here: the connection is refused at once.
    const QString base = drive == QLatin1String("down") ? QStringLiteral("http://127.0.0.1:1") : server.baseUrl();
    Json fields;
    if (provider == QLatin1String("webdav")) {
        const QString address = drive == QLatin1String("bad address") ? QStringLiteral("http://dav.example.com") : base;
        fields = Json { { "serverUrl", toStd(address) }, { "username", "reader" } };
        // Leaving out the password is what makes the credential incomplete; the address still
        // points to the running server.
        if (drive != QLatin1String("incomplete"))
            fields["password"] = "pw";
    } else {
        // Region and path style are left out although the S3 form offers both, and the "works" row
        // still succeeds, so neither may become required.
        fields
            = Json { { "endpoint", toStd(base) }, { "accessKey", "ak" }, { "secretKey", "sk" }, { "bucket", "shelf" } };
    }
    const CloudTestResult result
        = test::await(testCloudConnection(CloudProviderRegistry::byId(provider), CloudCredential(provider, fields)));
    QCOMPARE(result.message, message);
    QCOMPARE(result.ok, works);
    // An incomplete form has to be rejected before anything is sent. Its address is that of the
    // fixture server, so a premature probe would show up in this count.
    if (drive == QLatin1String("incomplete") || drive == QLatin1String("bad address"))
        QCOMPARE(server.requestCount(), 0);
}

// Provides a main() with a QCoreApplication and no GUI, enough for the event loop that the network
// calls and signal waits need. The .moc include has to follow because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(CloudProvidersTest)
#include "CloudProvidersTest.moc"
