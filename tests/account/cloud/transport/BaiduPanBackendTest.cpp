/*
 * Checks the Baidu Netdisk backend and its token manager against a fixture that plays both the
 * drive and the account server and records the requests it gets. A Scene joins the fixture, a
 * manager and an initialised backend; a case picks the token's expiry with fromNow(), which
 * decides whether the next request renews the token first. What happened is then read from the
 * recorded requests, the fixture's count of refreshes and the credentials handed to the persist
 * callback. Cases that replace the current Clock or CloudEndpoints change state shared by the
 * whole process and must put it back.
 */
#include <QtTest>

#include "account/cloud/CloudBackendFactory.h"
#include "account/cloud/CloudEndpoints.h"
#include "account/cloud/engine/SyncThrottle.h"
#include "account/cloud/transport/BaiduPanBackend.h"
#include "account/log/UnifiedLog.h"
#include "platform/Clock.h"
#include "support/BaiduPanFixture.h"
#include "support/ProgramLog.h"
#include "support/TestSupport.h"

using namespace veskly;
using test::BaiduPanFixture;
using test::FixtureResponse;
using test::RecordedRequest;

namespace {

constexpr qint64 kHourMs = 3600LL * 1000;

// An expiry as the credential holds it: milliseconds on the current Clock, as text. A negative ms
// gives a time already past.
QString fromNow(qint64 ms)
{
    return QString::number(Clock::current().nowMs() + ms);
}

// A backend on the fixture, over a token manager of its own whose renewals are noted.
struct Scene {
    // Declared first because the initialiser of tokens calls it. Members are destroyed in reverse
    // order, so the fixture also outlives the manager and the backend that talk to it.
    BaiduPanFixture fixture;
    BaiduPanFixture::Tokens tokens = fixture.issueTokens();
    // One entry per call of the persist callback, in order. An entry without a value means that
    // the authorisation has ended and there is nothing left to keep.
    QList<std::optional<CloudCredential>> persisted;
    // Shared, so that a case can put a second backend on the same manager and have both use one
    // token.
    std::shared_ptr<BaiduOAuthTokenManager> manager;
    std::unique_ptr<BaiduPanBackend> backend;

    // The default expiry is ten days ahead, far enough that no request renews the token on its own
    // account. The callback below captures this, so a Scene must stay where it was built while its
    // manager is in use.
    explicit Scene(const QString& expiresAt = fromNow(10 * 24 * kHourMs),
        const QString& sandboxRoot = QStringLiteral("/apps/Veskly"),
        const QString& workDir = QStringLiteral("/QxReader"))
    {
        BaiduOAuthTokenManager::Settings tokenSettings;
        // Renewals go to the fixture too, so they appear among the same recorded requests as the
        // calls to the drive.
        tokenSettings.accountServerBase = fixture.baseUrl();
        manager = std::make_shared<BaiduOAuthTokenManager>(
            tokenSettings, [this](std::optional<CloudCredential> credential) -> QCoro::Task<> {
                persisted.append(credential);
                co_return;
            });
        backend = std::make_unique<BaiduPanBackend>(manager, settings());
        test::await(backend->init(credential(expiresAt, sandboxRoot), workDir));
    }
    // Always built from the tokens first issued, even after a renewal. That makes it the outdated
    // copy which some cases hand in again later.
    CloudCredential credential(const QString& expiresAt, const QString& sandboxRoot = QStringLiteral("/apps/Veskly"))
    {
        // The 0 is only a place filler for the expiry, replaced on the next line. Expiry is passed
        // as text here so that a case can also give one that is not a number.
        Json fields = fixture.credentialFields(tokens, 0, sandboxRoot);
        fields["expiresAt"] = toStd(expiresAt);
        return CloudCredential(QStringLiteral("baidu"), fields);
    }
    BaiduPanBackend::Settings settings() const
    {
        // Starts from the current endpoints and redirects only the two server addresses, so the
        // other settings keep the values the program would use.
        BaiduPanBackend::Settings settings = BaiduPanBackend::Settings::fromEndpoints();
        settings.apiBase = fixture.baseUrl();
        settings.uploadBase = fixture.baseUrl();
        return settings;
    }
    // The listing requests in the order they arrived, so last() is the newest. A repeated request
    // counts again, and clearRequests() on the server starts the count afresh.
    QList<RecordedRequest> lists() const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest& request : fixture.server().requests()) {
            if (request.queryValue(QStringLiteral("method")) == QLatin1String("list"))
                found.append(request);
        }
        return found;
    }
};

} // namespace

class BaiduPanBackendTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { test::await(UnifiedLog::init()); }
    // Qt Test calls this after each case and each data row, so what one of them set up in the
    // factory does not reach the next.
    void cleanup() { CloudBackendFactory::resetForTests(); }

    void tokenIsRenewedDuringItsLastDay_data();
    void tokenIsRenewedDuringItsLastDay();
    void renewedCredentialKeepsFolderAndApp();
    void tokenLifetimeIsTakenWithinBounds_data();
    void tokenLifetimeIsTakenWithinBounds();
    void workFolderLiesInTheProgramsOwnFolder_data();
    void workFolderLiesInTheProgramsOwnFolder();
    void listingReadsEveryPage_data();
    void listingReadsEveryPage();
    void entriesWithoutTimeHaveNoTag();
    void listingFailuresNeverLookEmpty_data();
    void listingFailuresNeverLookEmpty();
    void refusedTokenIsRenewedOnceAndTheRequestRepeated_data();
    void refusedTokenIsRenewedOnceAndTheRequestRepeated();
    void downloadFindsUnlistedFilesAndReportsMissingOnes();
    void connectionTestMakesNoRenamedFolder();
    void spentRefreshTokenEndsTheAuthorisation();
    void concurrentRequestsShareOneRenewal();
    void oneManagerPerAuthorisation();
    void tokensTravelOnlyWhereTheDriveNeedsThem();
};

void BaiduPanBackendTest::tokenIsRenewedDuringItsLastDay_data()
{
    QTest::addColumn<QString>("expiresAt");
    QTest::addColumn<int>("refreshes");
    // The first two rows lie on either side of the 24-hour limit, each an hour away from it, so
    // the time the test itself takes cannot move a row across.
    QTest::newRow("25 hours ahead") << fromNow(25 * kHourMs) << 0;
    QTest::newRow("23 hours ahead") << fromNow(23 * kHourMs) << 1;
    QTest::newRow("already past") << fromNow(-kHourMs) << 1;
    // An expiry that cannot be read does not count as due: the token is used as it is, without a
    // refresh.
    QTest::newRow("unreadable") << QStringLiteral("soon") << 0;
}

void BaiduPanBackendTest::tokenIsRenewedDuringItsLastDay()
{
    QFETCH(QString, expiresAt);
    QFETCH(int, refreshes);
    Scene scene(expiresAt);
    test::await(scene.backend->listFiles(QStringLiteral("books")));
    QCOMPARE(scene.fixture.refreshCalls(), refreshes);
    // The refresh came before the request, which carried the new token.
    const QString used = scene.lists().last().queryValue(QStringLiteral("access_token"));
    // Compares two truth values. In the row with 23 hours the token used differs from the first
    // one (false) and refreshes == 0 is false too, so they agree. In the row with 25 hours both
    // are true.
    QCOMPARE(used == scene.tokens.accessToken, refreshes == 0);
}

void BaiduPanBackendTest::renewedCredentialKeepsFolderAndApp()
{
    // One hour is within the last day, so the listing renews the token. The folder is not the
    // usual one, so a manager that filled in its default instead of carrying the old value over
    // would be noticed.
    Scene scene(fromNow(kHourMs), QStringLiteral("/apps/Elsewhere"));
    scene.fixture.omitExpiresIn = true;
    // The renewal happens at some moment between this reading and the one in the last check, so
    // the expiry is held to a range and not to one value.
    const qint64 before = Clock::current().nowMs();
    test::await(scene.backend->listFiles(QStringLiteral("books")));
    QCOMPARE(scene.persisted.size(), 1);
    const CloudCredential renewed = *scene.persisted.first();
    QStringList keys;
    for (const auto& [key, value] : renewed.fields().items())
        keys.append(QString::fromStdString(key));
    // The whole list is compared, in order, so a field that is lost, added or moved fails here.
    QCOMPARE(keys,
        (QStringList { QStringLiteral("accessToken"), QStringLiteral("refreshToken"), QStringLiteral("expiresAt"),
            QStringLiteral("sandboxRoot"), QStringLiteral("app") }));
    QCOMPARE(renewed[QStringLiteral("sandboxRoot")], std::optional<QString>(QStringLiteral("/apps/Elsewhere")));
    QCOMPARE(renewed[QStringLiteral("app")], std::optional<QString>(QStringLiteral("reader")));
    // Without "expires_in" the new token lasts 30 days.
    const qint64 expiresAt = renewed[QStringLiteral("expiresAt")]->toLongLong();
    // 30 * 24 is an int, but kHourMs is 64 bits wide, so the product of 2592000000 ms is computed
    // in 64 bits and does not overflow.
    QVERIFY(expiresAt >= before + 30 * 24 * kHourMs && expiresAt <= Clock::current().nowMs() + 30 * 24 * kHourMs);
}

void BaiduPanBackendTest::tokenLifetimeIsTakenWithinBounds_data()
{
    QTest::addColumn<QByteArray>("expiresIn"); // as JSON
    QTest::addColumn<qint64>("lifetimeSeconds");
    const qint64 thirtyDays = 30LL * 24 * 3600;
    // A number and a text made of digits are both taken as seconds. A value that cannot be read,
    // or lies outside the bounds, gives 30 days instead of an error.
    QTest::newRow("two hours") << QByteArray("7200") << qint64(7200);
    QTest::newRow("as text") << QByteArray("\"3600\"") << qint64(3600);
    // The field is there with the value null and is treated as if it were absent.
    QTest::newRow("missing") << QByteArray("null") << thirtyDays;
    QTest::newRow("not a number") << QByteArray("\"soon\"") << thirtyDays;
    // Times a thousand, these would overflow the expiry time.
    QTest::newRow("largest integer") << QByteArray("9223372036854775807") << thirtyDays;
    // A negative lifetime falls back to 30 days as well; it is not cut to zero, which would make a
    // new token count as expired.
    QTest::newRow("smallest integer") << QByteArray("-9223372036854775808") << thirtyDays;
    // 316224000 seconds are 3660 days, ten times 366. This is one second more, and it gives 30
    // days, not the nearest allowed value.
    QTest::newRow("just past ten years") << QByteArray("316224001") << thirtyDays;
}

void BaiduPanBackendTest::tokenLifetimeIsTakenWithinBounds()
{
    QFETCH(QByteArray, expiresIn);
    QFETCH(qint64, lifetimeSeconds);
    FakeClock clock;
    // Time comes from the fake clock here, so the expiry can be compared exactly: a lifetime of
    // 7200 must give nowMs() plus 7200000.
    Clock::setCurrent(&clock);
    const Json answer { { "access_token", "a" }, { "refresh_token", "r" },
        { "expires_in", Json::parse(expiresIn.toStdString()) } };
    const CloudCredential credential = BaiduOAuthTokenManager::credentialFromTokens(answer, Json::object());
    // Put back before the comparison, because a failed QCOMPARE returns at once and would leave
    // the global pointer on a clock that no longer exists.
    Clock::setCurrent(nullptr);
    QCOMPARE(credential[QStringLiteral("expiresAt")],
        std::optional<QString>(QString::number(clock.nowMs() + lifetimeSeconds * 1000)));
}

void BaiduPanBackendTest::workFolderLiesInTheProgramsOwnFolder_data()
{
    QTest::addColumn<QString>("sandboxRoot");
    QTest::addColumn<QString>("workDir");
    QTest::addColumn<QString>("expected");
    QTest::newRow("credential's folder") << QStringLiteral("/apps/Veskly") << QStringLiteral("/QxReader")
                                         << QStringLiteral("/apps/Veskly/QxReader");
    QTest::newRow("no folder in the credential")
        << QString() << QStringLiteral("/QxReader") << QStringLiteral("/apps/Veskly/QxReader");
    // The joined path has no slash at its end: "/Nested/Dir/" loses its last one, and "/" in the
    // next row adds nothing to the program's folder.
    QTest::newRow("trailing slash") << QStringLiteral("/apps/Veskly") << QStringLiteral("/Nested/Dir/")
                                    << QStringLiteral("/apps/Veskly/Nested/Dir");
    QTest::newRow("drive root") << QStringLiteral("/apps/Veskly") << QStringLiteral("/")
                                << QStringLiteral("/apps/Veskly");
}

void BaiduPanBackendTest::workFolderLiesInTheProgramsOwnFolder()
{
    QFETCH(QString, sandboxRoot);
    QFETCH(QString, workDir);
    QFETCH(QString, expected);
    Scene scene(fromNow(10 * 24 * kHourMs), sandboxRoot, workDir);
    QCOMPARE(scene.backend->workDir(), expected);
    test::await(scene.backend->uploadBytes("{}", QStringLiteral("books/a.json")));
    // workDir() alone only shows what the backend believes; this shows that an upload really lands
    // there.
    QVERIFY(scene.fixture.file(expected + QStringLiteral("/books/a.json")).has_value());
}

void BaiduPanBackendTest::listingReadsEveryPage_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<QStringList>("starts");
    // A page holds 1000 entries, and a page that is not full is the last. 2500 entries give pages
    // of 1000, 1000 and 500. Exactly 1000 fill the first page, so a second request at start 1000
    // is needed to learn that nothing follows. An empty folder is done after one request.
    QTest::newRow("2500 entries") << 2500 << QStringList { "0", "1000", "2000" };
    QTest::newRow("exactly 1000") << 1000 << QStringList { "0", "1000" };
    QTest::newRow("none (folder there)") << 0 << QStringList { "0" };
}

void BaiduPanBackendTest::listingReadsEveryPage()
{
    QFETCH(int, entries);
    QFETCH(QStringList, starts);
    Scene scene;
    // Uploading one file makes the folder. In the row with no entries it is deleted again, which
    // leaves a folder that exists but is empty, a different case from a missing one.
    test::await(scene.backend->uploadBytes("{}", QStringLiteral("books/keep.json")));
    scene.fixture.server().clearRequests();
    // Starts at 1 because keep.json is already the first entry: for 2500 entries the loop adds
    // 2499. With 0 or 1 entries it adds none.
    for (int i = 1; i < entries; ++i)
        scene.fixture.putFile(
            QStringLiteral("/apps/Veskly/QxReader/books/r%1.json").arg(i, 5, 10, QLatin1Char('0')), "{}");
    if (entries == 0)
        test::await(scene.backend->deleteFile(QStringLiteral("books/keep.json")));
    const QList<CloudFile> files = test::await(scene.backend->listFiles(QStringLiteral("books")));
    QCOMPARE(files.size(), entries);
    QStringList seen;
    for (const RecordedRequest& request : scene.lists()) {
        seen.append(request.queryValue(QStringLiteral("start")));
        QCOMPARE(request.queryValue(QStringLiteral("limit")), QStringLiteral("1000"));
        QCOMPARE(request.queryValue(QStringLiteral("dir")), QStringLiteral("/apps/Veskly/QxReader/books"));
    }
    // Compares the complete list of start values, so a page asked for twice or a needless request
    // at the end fails as well as a skipped page.
    QCOMPARE(seen, starts);
}

void BaiduPanBackendTest::entriesWithoutTimeHaveNoTag()
{
    Scene scene;
    // This fixed answer takes the place of the fixture's own listing, so that entries can lack the
    // time or the md5.
    scene.fixture.server().route(
        "GET", QStringLiteral("/rest/2.0/xpan/file"), FixtureResponse::json(R"({"errno":0,"list":[
            {"fs_id":1,"path":"/apps/Veskly/QxReader/books/a.json","size":2},
            {"fs_id":2,"path":"/apps/Veskly/QxReader/books/b.json","size":2,"server_mtime":0},
            {"fs_id":3,"path":"/apps/Veskly/QxReader/books/c.json","size":2,"server_mtime":1700000000,"md5":"abc"}]})"));
    const QList<CloudFile> files = test::await(scene.backend->listFiles(QStringLiteral("books")));
    QCOMPARE(files.size(), 3);
    // Without a time, little more than the size would be left to tell versions apart, and a change
    // of equal length would go unnoticed. No tag is better than one that claims the file is the
    // same.
    QCOMPARE(files[0].etag, std::nullopt);
    QCOMPARE(files[0].modified, std::nullopt);
    // A time of 0 counts as no time, not as a file from 1970.
    QCOMPARE(files[1].etag, std::nullopt);
    // The tag joins time, size and md5 with hyphens: 1700000000, 2 and abc.
    QCOMPARE(files[2].etag, std::optional<QString>(QStringLiteral("1700000000-2-abc")));
    QCOMPARE(files[2].modified, std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)));
}

void BaiduPanBackendTest::listingFailuresNeverLookEmpty_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    // These failures arrive with HTTP 200, so only the body tells them from a good answer. The
    // message carries the body along when it can be read as JSON.
    QTest::newRow("errno 2") << QByteArray(R"({"errno":2})") << 200 << QStringLiteral("百度列表失败: {\"errno\":2}");
    // The list is present and empty, but without an errno the answer does not count as a success,
    // so it must not pass for an empty folder.
    QTest::newRow("no errno") << QByteArray(R"({"list":[]})") << 200 << QStringLiteral("百度列表失败");
    QTest::newRow("html page") << QByteArray("<html>busy</html>") << 200 << QStringLiteral("百度列表失败");
    QTest::newRow("rate limit") << QByteArray(R"({"errno":31034})") << 200 << QStringLiteral("31034");
    // For an error status the message names the status, although the body has an errno of its own.
    QTest::newRow("server error") << QByteArray(R"({"errno":-1})") << 500 << QStringLiteral("HTTP 500");
}

void BaiduPanBackendTest::listingFailuresNeverLookEmpty()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(QString, error);
    Scene scene;
    scene.fixture.server().route(
        "GET", QStringLiteral("/rest/2.0/xpan/file"), FixtureResponse::text(answer, status, "application/json"));
    try {
        test::await(scene.backend->listFiles(QStringLiteral("books")));
        QFAIL("the listing passed");
    } catch (const std::exception& e) {
        // Each row gives only the part of the message that matters to it, so the text around it
        // may differ.
        QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
    }
}

void BaiduPanBackendTest::refusedTokenIsRenewedOnceAndTheRequestRepeated_data()
{
    QTest::addColumn<int>("errnoValue");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("listed");
    // The columns are the errno and HTTP status of the injected refusal, how many listing requests
    // in a row get it, and whether the call succeeds in the end.
    QTest::newRow("errno -6 with HTTP 200") << -6 << 200 << 1 << true;
    QTest::newRow("errno -6 with HTTP 403") << -6 << 403 << 1 << true;
    QTest::newRow("errno 31045 with HTTP 200") << 31045 << 200 << 1 << true;
    // The refusal meets both the first request and its repetition, so the call throws; there is no
    // third try.
    QTest::newRow("refused again after the renewal") << -6 << 200 << 2 << false;
}

void BaiduPanBackendTest::refusedTokenIsRenewedOnceAndTheRequestRepeated()
{
    QFETCH(int, errnoValue);
    QFETCH(int, status);
    QFETCH(int, times);
    QFETCH(bool, listed);
    Scene scene;
    test::await(scene.backend->uploadBytes("{}", QStringLiteral("books/a.json")));
    scene.fixture.inject({ QStringLiteral("list"), errnoValue, status, times });
    if (listed) {
        QCOMPARE(test::await(scene.backend->listFiles(QStringLiteral("books"))).size(), 1);
    } else {
        QVERIFY_THROWS_EXCEPTION(std::exception, test::await(scene.backend->listFiles(QStringLiteral("books"))));
    }
    // Two requests in either outcome, the refused one and its repetition. The count covers the
    // whole scene, so it also shows that the upload above made no listing.
    QCOMPARE(scene.lists().size(), 2);
    QCOMPARE(scene.fixture.refreshCalls(), 1);
    QCOMPARE(scene.persisted.size(), 1);
    // The renewed credential is kept even when the drive refuses it again; only a refused renewal
    // ends the authorisation.
    QVERIFY(scene.persisted.first().has_value());
}

void BaiduPanBackendTest::downloadFindsUnlistedFilesAndReportsMissingOnes()
{
    Scene scene;
    // Put on the drive behind the backend's back, so the backend has not yet seen this file and
    // must list its folder once to find it.
    scene.fixture.putFile(QStringLiteral("/apps/Veskly/QxReader/files/ab.epub"), "book bytes");
    QCOMPARE(test::await(scene.backend->downloadBytes(QStringLiteral("files/ab.epub"))), QByteArray("book bytes"));
    QCOMPARE(scene.lists().size(), 1);
    QCOMPARE(scene.lists().first().queryValue(QStringLiteral("dir")), QStringLiteral("/apps/Veskly/QxReader/files"));
    // The download link answered only with the drive's User-Agent and sent the client on.
    try {
        test::await(scene.backend->downloadBytes(QStringLiteral("files/none.epub")));
        QFAIL("a missing file downloaded");
    } catch (const CloudFileMissingError& e) {
        // The message names the path as the caller gave it, without the work folder in front.
        QCOMPARE(e.message(), QStringLiteral("百度下载失败：文件不存在 files/none.epub"));
    }
    // A file replaced since it was listed is looked up again.
    test::await(scene.backend->listFiles(QStringLiteral("files")));
    scene.fixture.putFile(QStringLiteral("/apps/Veskly/QxReader/files/ab.epub"), "new bytes");
    QCOMPARE(test::await(scene.backend->downloadBytes(QStringLiteral("files/ab.epub"))), QByteArray("new bytes"));
}

void BaiduPanBackendTest::connectionTestMakesNoRenamedFolder()
{
    Scene scene;
    QVERIFY(test::await(scene.backend->testConnection()));
    // The second run meets the folder that the first one left, and this is where a drive asked to
    // make it again could create a copy named with "(1)".
    QVERIFY(test::await(scene.backend->testConnection()));
    QVERIFY(scene.fixture.hasFolder(QStringLiteral("/apps/Veskly/QxReader")));
    QVERIFY(!scene.fixture.hasFolder(QStringLiteral("/apps/Veskly/QxReader(1)")));
    // The folder stays, but no file remains in it after either run.
    QCOMPARE(scene.fixture.pathsUnder(QStringLiteral("/apps/Veskly/QxReader")), QStringList {});
}

void BaiduPanBackendTest::spentRefreshTokenEndsTheAuthorisation()
{
    Scene scene(fromNow(kHourMs));
    // The next refresh is answered once with HTTP 401, as for a refresh token that is no longer
    // accepted.
    scene.fixture.inject({ QStringLiteral("refresh"), 0, 401, 1 });
    try {
        test::await(scene.backend->listFiles(QStringLiteral("books")));
        QFAIL("listed without a token");
    } catch (const BaiduTokenInvalidException& e) {
        QCOMPARE(e.message(), QStringLiteral("授权已过期，请重新授权百度网盘"));
    }
    QCOMPARE(scene.persisted.size(), 1);
    // A call without a credential tells the owner to drop the stored one, so that a later start
    // does not load the dead tokens again.
    QVERIFY(!scene.persisted.first().has_value());
    // The manager now holds no credential, so this call fails for that reason and with another
    // message.
    try {
        test::await(scene.backend->listFiles(QStringLiteral("books")));
        QFAIL("listed without a token");
    } catch (const BaiduTokenInvalidException& e) {
        QCOMPARE(e.message(), QStringLiteral("未授权或凭据为空"));
    }
    // A backend made later from the old copy does not bring the spent token back.
    test::await(scene.backend->init(scene.credential(fromNow(kHourMs)), QStringLiteral("/QxReader")));
    QVERIFY_THROWS_EXCEPTION(
        BaiduTokenInvalidException, test::await(scene.backend->listFiles(QStringLiteral("books"))));
    // The injected refusal was good for one refresh only, so a further attempt would have been
    // answered normally and would show up in this count.
    QCOMPARE(scene.fixture.refreshCalls(), 1);
}

void BaiduPanBackendTest::concurrentRequestsShareOneRenewal()
{
    Scene scene(fromNow(kHourMs));
    // Six requests of two backends start together and all find the token due.
    auto second = std::make_unique<BaiduPanBackend>(scene.manager, scene.settings());
    test::await(second->init(scene.credential(fromNow(kHourMs)), QStringLiteral("/QxReader")));
    // A QCoro task starts running when its coroutine is called, so all six requests are under way
    // before the first one is awaited below.
    std::vector<QCoro::Task<QList<CloudFile>>> runs;
    for (int i = 0; i < 3; ++i) {
        runs.push_back(scene.backend->listFiles(QStringLiteral("books")));
        runs.push_back(second->listFiles(QStringLiteral("highlights")));
    }
    for (auto& run : runs)
        test::await(std::move(run));
    // The first request to find the token due starts the renewal and the others wait for its
    // result. A request that renewed for itself would raise this count or be refused for using an
    // old refresh token.
    QCOMPARE(scene.fixture.refreshCalls(), 1);
    QCOMPARE(scene.fixture.refusedRefreshes(), 0);
    QCOMPARE(scene.persisted.size(), 1);
}

void BaiduPanBackendTest::oneManagerPerAuthorisation()
{
    BaiduPanFixture fixture;
    CloudEndpoints endpoints;
    endpoints.accountServerBase = fixture.baseUrl();
    // Must come before the factory makes a manager, because the factory is given no other address
    // for the account server.
    CloudEndpoints::setCurrent(endpoints);
    QList<std::optional<CloudCredential>> persisted;
    CloudBackendFactory::setBaiduPersist([&](std::optional<CloudCredential> credential) -> QCoro::Task<> {
        persisted.append(credential);
        co_return;
    });
    const BaiduPanFixture::Tokens tokens = fixture.issueTokens();
    const CloudCredential first(
        QStringLiteral("baidu"), fixture.credentialFields(tokens, Clock::current().nowMs() + kHourMs));
    const auto manager = CloudBackendFactory::baiduTokens(first);
    // Compares the pointers: the same credential must lead to the same object and not to an equal
    // second one, or two managers would renew one authorisation separately.
    QCOMPARE(CloudBackendFactory::baiduTokens(first), manager);

    // Called directly, so it renews whatever the expiry. From here on the old copy and the renewed
    // credential carry different tokens.
    test::await(manager->refresh());
    QCOMPARE(persisted.size(), 1);
    // The renewed credential and the old copy both lead to the same manager, which holds the new token.
    QCOMPARE(CloudBackendFactory::baiduTokens(*persisted.first()), manager);
    QCOMPARE(CloudBackendFactory::baiduTokens(first), manager);
    QCOMPARE(test::await(manager->accessToken()), persisted.first()->operator[](QStringLiteral("accessToken")).value());
    // A new authorisation gets a manager of its own.
    const CloudCredential other(QStringLiteral("baidu"),
        fixture.credentialFields(fixture.issueTokens(), Clock::current().nowMs() + kHourMs * 48));
    QVERIFY(CloudBackendFactory::baiduTokens(other) != manager);
    // Neither the lookups nor accessToken() caused another renewal, since the new token is not yet
    // due.
    QCOMPARE(fixture.refreshCalls(), 1);
    CloudEndpoints::resetToDefaults();
}

void BaiduPanBackendTest::tokensTravelOnlyWhereTheDriveNeedsThem()
{
    // The upload has to renew the token first, so there are four secrets to look for later: the
    // two tokens first issued and the two that replaced them.
    Scene scene(fromNow(kHourMs));
    test::await(scene.backend->uploadBytes("{}", QStringLiteral("books/a.json")));
    const QString renewed = scene.persisted.first()->operator[](QStringLiteral("accessToken")).value();
    const QString refreshToken = scene.persisted.first()->operator[](QStringLiteral("refreshToken")).value();

    // A download link that leads off the drive gets no token.
    scene.fixture.server().route("GET", QStringLiteral("/rest/2.0/xpan/multimedia"),
        FixtureResponse::json(R"({"errno":0,"list":[{"fs_id":1,"dlink":"https://files.example.com/x?sign=1"}]})"));
    // Gathers the error messages and then the log, so one search at the end covers both places
    // where a token could show.
    QString texts;
    try {
        test::await(scene.backend->downloadBytes(QStringLiteral("books/a.json")));
        QFAIL("downloaded from a foreign host");
    } catch (const std::exception& e) {
        texts += QString::fromUtf8(e.what());
    }
    // Answers that fail are shown without tokens or the queries of URLs.
    scene.fixture.server().route("GET", QStringLiteral("/rest/2.0/xpan/multimedia"),
        FixtureResponse::json(
            R"({"errno":9,"access_token":"leak-1","list":[],"x":"https://d.example.com/f?token=leak-2"})"));
    try {
        test::await(scene.backend->downloadBytes(QStringLiteral("books/a.json")));
        QFAIL("downloaded without metadata");
    } catch (const std::exception& e) {
        texts += QString::fromUtf8(e.what());
    }
    // Shows that hiding the secrets leaves the cause readable, and that the search below does not
    // run over text from which the answer is missing.
    QVERIFY(texts.contains(QStringLiteral("errno")));
    // Entries still waiting to be written are brought in first, otherwise a token in one of them
    // would be missed.
    test::await(UnifiedLog::flush());
    for (const auto& line : test::recentLog())
        texts += QString::fromStdString(line.dump());
    for (const QString& secret : { scene.tokens.accessToken, scene.tokens.refreshToken, renewed, refreshToken,
             QStringLiteral("leak-1"), QStringLiteral("leak-2") })
        QVERIFY2(!texts.contains(secret), qPrintable(secret));

    // The access token went to the drive only, the refresh token to the account server only.
    for (const RecordedRequest& request : scene.fixture.server().requests()) {
        // Each recorded request must carry exactly one kind of token. A path under /oauth/ has the
        // refresh token and no access token; any other path has it the other way round.
        const bool toAccount = request.path.startsWith(QLatin1String("/oauth/"));
        QCOMPARE(request.query.hasQueryItem(QStringLiteral("access_token")), !toAccount);
        QCOMPARE(request.query.hasQueryItem(QStringLiteral("refresh_token")), toAccount);
    }

    // Not over plain http to another machine.
    BaiduOAuthTokenManager::Settings insecure;
    insecure.accountServerBase = QStringLiteral("http://account.example.com");
    BaiduOAuthTokenManager manager(insecure, nullptr);
    // The manager gets a complete credential that is due, so the refusal below comes from the
    // address and not from a lack of tokens.
    manager.adopt(scene.credential(fromNow(kHourMs)));
    QVERIFY_THROWS_EXCEPTION(BaiduTokenInvalidException, test::await(manager.refresh()));
}

QTEST_GUILESS_MAIN(BaiduPanBackendTest)
#include "BaiduPanBackendTest.moc"
