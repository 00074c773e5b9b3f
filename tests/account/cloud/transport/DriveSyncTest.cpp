#include <QtTest>

#include "../ContractDrives.h"
#include "account/cloud/CloudEndpoints.h"
#include "account/log/UnifiedLog.h"
#include "support/FaultProxy.h"

using namespace veskly;
using test::FaultProxy;
using test::SyncDevice;

Q_DECLARE_METATYPE(FaultProxy::Rule)

namespace {

FaultProxy::Rule rule(const QByteArray& method, FaultProxy::Fault fault, int status = 0, int times = 1,
    const QString& pathContains = QString())
{
    FaultProxy::Rule r;
    r.method = method;
    r.fault = fault;
    r.status = status;
    r.times = times;
    r.pathContains = pathContains;
    return r;
}

} // namespace

// The record sync engine on S3 (s3rver) and Baidu Netdisk (our fixture): devices converge through
// the drive, faults end runs as they should, and one Baidu authorisation renews once for all engines.
class DriveSyncTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup() { CloudBackendFactory::resetForTests(); }

    void devicesConvergeThroughTheDrive_data();
    void devicesConvergeThroughTheDrive();
    void s3FaultsEndTheRunAsTheyShould_data();
    void s3FaultsEndTheRunAsTheyShould();
    void threeEnginesRenewTheTokenOnceAndStaySignedIn();

private:
    QString newWorkDir() { return QStringLiteral("/sync-%1").arg(++m_folders); }

    std::map<QString, std::unique_ptr<test::ContractDrive>> m_drives;
    int m_folders = 0;
};

void DriveSyncTest::initTestCase()
{
    test::await(UnifiedLog::init());
    for (const QString& name : { QStringLiteral("s3rver"), QStringLiteral("baidu-fixture") })
        m_drives[name] = test::startDrive(name);
}

void DriveSyncTest::cleanupTestCase()
{
    m_drives.clear();
    CloudEndpoints::resetToDefaults();
}

void DriveSyncTest::devicesConvergeThroughTheDrive_data()
{
    QTest::addColumn<QString>("drive");
    QTest::newRow("s3rver") << QStringLiteral("s3rver");
    QTest::newRow("baidu-fixture") << QStringLiteral("baidu-fixture");
}

void DriveSyncTest::devicesConvergeThroughTheDrive()
{
    QFETCH(QString, drive);
    test::ContractDrive& cloud = *m_drives.at(drive);
    const QString workDir = newWorkDir();
    SyncDevice here(QStringLiteral("here"));
    SyncDevice other(QStringLiteral("other"));
    for (SyncDevice* device : { &here, &other })
        device->build(cloud.makeBackend(cloud.credential()), cloud.credential(), workDir);

    for (int i = 0; i < 6; ++i)
        here.store->put(QStringLiteral("r%1").arg(i), QStringLiteral("正文 %1").arg(i));
    QCOMPARE(here.sync().pushed, 6);
    QCOMPARE(other.sync().pulled, 6);

    // Edits on both sides, some within the same second and of the same size.
    other.store->put(QStringLiteral("r1"), QStringLiteral("改 1"));
    other.store->put(QStringLiteral("r2"), QStringLiteral("改 2"));
    other.store->remove(QStringLiteral("r3"));
    QVERIFY(other.sync().ok());
    here.store->put(QStringLiteral("r4"), QStringLiteral("改 4"));
    here.store->put(QStringLiteral("r1"), QStringLiteral("再改1"));
    for (int round = 0; round < 2; ++round) {
        QVERIFY(here.sync().ok());
        QVERIFY(other.sync().ok());
    }
    QCOMPARE(here.store->liveBodies(), other.store->liveBodies());
    QCOMPARE(here.store->liveBodies().value(QStringLiteral("r1")), QStringLiteral("再改1"));
    QCOMPARE(here.store->liveBodies().value(QStringLiteral("r2")), QStringLiteral("改 2"));
    QVERIFY(!here.store->liveBodies().contains(QStringLiteral("r3")));
    QCOMPARE(cloud.stored(workDir, QStringLiteral("books/r4.json")).has_value(), true);

    // In step: a run moves nothing and lists once.
    const SyncResult quiet = here.sync();
    QCOMPARE(quiet.pulled + quiet.pushed + quiet.removed, 0);
}

void DriveSyncTest::s3FaultsEndTheRunAsTheyShould_data()
{
    using Fault = FaultProxy::Fault;
    QTest::addColumn<FaultProxy::Rule>("fault");
    QTest::addColumn<QString>("error"); // empty: the run recovers and succeeds
    QTest::newRow("500 on the listing") << rule("GET", Fault::Status, 500)
                                        << QStringLiteral("云盘服务器出错（HTTP 500）");
    QTest::newRow("HTML page for the listing") << rule("GET", Fault::HtmlPage) << QStringLiteral("不是对象列表");
    QTest::newRow("listing hangs past the time-out") << rule("GET", Fault::Hang) << QStringLiteral("连接云盘超时");
    QTest::newRow("503 on an upload") << rule("PUT", Fault::Status, 503) << QStringLiteral("云盘繁忙");
    QTest::newRow("reset before the answer to an upload")
        << rule("PUT", Fault::ResetBeforeAnswer) << QString(); // the HTTP layer sends an idempotent PUT again
    QTest::newRow("body of a download cut")
        << rule("GET", Fault::CutBody, 0, 1, QStringLiteral("/books/")) << QStringLiteral("未能同步");
    FaultProxy::Rule drip = rule("GET", Fault::Drip, 0, 1, QStringLiteral("/books/"));
    drip.dripMs = 300;
    QTest::newRow("download dripped a byte at a time") << drip << QStringLiteral("云盘响应过慢");
    drip.pathContains.clear(); // the run's first request is the listing
    QTest::newRow("listing dripped a byte at a time") << drip << QStringLiteral("云盘响应过慢");
    QTest::newRow("429 streak on the downloads") << rule("GET", Fault::Status, 429, 3, QStringLiteral("/books/"))
                                                 << QStringLiteral("云盘限流（连续 3 次 429/503）");
}

void DriveSyncTest::s3FaultsEndTheRunAsTheyShould()
{
    QFETCH(FaultProxy::Rule, fault);
    QFETCH(QString, error);
    test::ContractDrive& cloud = *m_drives.at(QStringLiteral("s3rver"));
    FaultProxy proxy(cloud.origin());
    proxy.setKeepsHost(true);
    const CloudCredential credential = cloud.credential(proxy.baseUrl());
    const QString workDir = newWorkDir();
    SyncDevice here(QStringLiteral("here"));
    SyncDevice other(QStringLiteral("other"));
    for (SyncDevice* device : { &here, &other })
        device->build(cloud.makeBackend(credential), credential, workDir);

    // Both devices know a to e; the other one then changes b, d and e, and this one changes c.
    const QStringList ids { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
        QStringLiteral("e") };
    for (const QString& id : ids)
        here.store->put(id, QStringLiteral("v1"));
    QVERIFY(here.sync().ok());
    QVERIFY(other.sync().ok());
    for (const QString& id : { QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("e") })
        other.store->put(id, QStringLiteral("v2 elsewhere"));
    QVERIFY(other.sync().ok());
    here.store->put(QStringLiteral("c"), QStringLiteral("v2 here"));

    proxy.inject(fault);
    const SyncResult faulty = here.sync();
    QVERIFY2(!proxy.injected().isEmpty(), "the fault must have met a request");
    if (error.isEmpty()) {
        QVERIFY2(faulty.ok(), qPrintable(faulty.error.value_or(QString())));
    } else {
        QVERIFY(!faulty.ok());
        QVERIFY2(faulty.error->contains(error), qPrintable(*faulty.error));
    }
    QCOMPARE(here.store->liveBodies().keys(), ids); // nothing lost to the fault

    // Once the drive answers well again, everything is in step and stays so.
    QVERIFY(here.sync().ok());
    QVERIFY(other.sync().ok());
    QCOMPARE(here.store->liveBodies(), other.store->liveBodies());
    QCOMPARE(here.store->liveBodies().value(QStringLiteral("b")), QStringLiteral("v2 elsewhere"));
    QCOMPARE(here.store->liveBodies().value(QStringLiteral("c")), QStringLiteral("v2 here"));
    const SyncResult quiet = here.sync();
    QCOMPARE(quiet.pulled + quiet.pushed + quiet.removed, 0);
    QCOMPARE(proxy.countOf("DELETE"), 0);
}

void DriveSyncTest::threeEnginesRenewTheTokenOnceAndStaySignedIn()
{
    auto& cloud = static_cast<test::BaiduDrive&>(*m_drives.at(QStringLiteral("baidu-fixture")));
    test::BaiduPanFixture& fixture = cloud.fixture();
    CloudEndpoints endpoints = CloudEndpoints::current();
    endpoints.baiduApiBase = fixture.baseUrl();
    endpoints.baiduUploadBase = fixture.baseUrl();
    CloudEndpoints::setCurrent(endpoints);
    QList<std::optional<CloudCredential>> persisted;
    CloudBackendFactory::setBaiduPersist([&](std::optional<CloudCredential> credential) -> QCoro::Task<> {
        persisted.append(credential);
        co_return;
    });

    // An authorisation whose token is due within the hour, as the account layer applies it.
    const test::BaiduPanFixture::Tokens tokens = fixture.issueTokens();
    const CloudCredential applied(QStringLiteral("baidu"),
        fixture.credentialFields(tokens, Clock::current().nowMs() + 3600 * 1000, QStringLiteral("/apps/Veskly")));
    const int refreshesBefore = fixture.refreshCalls();
    const QString workDir = newWorkDir();

    QTemporaryDir prefsDir;
    PreferenceStore prefs(prefsDir.filePath(QStringLiteral("preferences.json")));
    SyncStatusNotifier status;
    auto throttle = std::make_shared<SyncThrottle>(0);
    std::vector<std::shared_ptr<test::MemoryRecordStore>> stores;
    const auto buildEngines = [&](const CloudCredential& credential) {
        std::vector<std::unique_ptr<CloudSyncEngine>> engines;
        for (const char* kind : { "books", "highlights", "sessions" }) {
            CloudSyncEngineOptions<test::TestRecord> options;
            options.backend = createCloudBackend(credential);
            options.credential = credential;
            options.deviceId = QStringLiteral("desk");
            options.isAutoSyncEnabled = [] { return true; };
            options.prefsPrefix = QString::fromLatin1(kind) + QLatin1Char('_');
            options.remoteDir = QString::fromLatin1(kind);
            options.status = &status;
            options.throttle = throttle;
            options.workDir = workDir;
            options.preferences = &prefs;
            options.store = stores[engines.size()];
            options.codec = std::make_shared<test::TestRecordCodec>();
            engines.push_back(std::make_unique<CloudSyncEngine>(std::move(options)));
        }
        return engines;
    };
    for (int i = 0; i < 3; ++i) {
        stores.push_back(std::make_shared<test::MemoryRecordStore>());
        for (int r = 0; r < 3; ++r)
            stores.back()->put(QStringLiteral("k%1-r%2").arg(i).arg(r), QStringLiteral("正文"));
    }
    const auto runAll = [&](std::vector<std::unique_ptr<CloudSyncEngine>>& engines) {
        std::vector<QCoro::Task<SyncResult>> runs;
        for (auto& engine : engines)
            runs.push_back(engine->sync(QStringLiteral("手动")));
        QList<SyncResult> results;
        for (auto& run : runs)
            results.append(test::await(std::move(run), 30000));
        return results;
    };

    auto engines = buildEngines(applied);
    for (const SyncResult& result : runAll(engines))
        QVERIFY2(result.ok() && result.pushed == 3, qPrintable(result.error.value_or(QString())));
    QCOMPARE(fixture.refreshCalls() - refreshesBefore, 1);
    QCOMPARE(fixture.refusedRefreshes(), 0);
    QCOMPARE(persisted.size(), 1);
    QVERIFY(persisted.first().has_value());
    QVERIFY(persisted.first()->isComplete());

    // The account layer applies the renewed credential again, and the book-file service still holds
    // the old copy: neither renews once more.
    for (auto& engine : engines)
        engine->dispose();
    engines = buildEngines(*persisted.first());
    for (int i = 0; i < 3; ++i)
        stores[i]->put(QStringLiteral("k%1-new").arg(i), QStringLiteral("新"));
    for (const SyncResult& result : runAll(engines))
        QVERIFY2(result.ok() && result.pushed == 1, qPrintable(result.error.value_or(QString())));
    std::unique_ptr<CloudBackend> fileService = createCloudBackend(applied);
    test::await(fileService->init(applied, workDir));
    test::await(fileService->uploadBytes("book", QStringLiteral("files/abc.epub")));
    fileService->dispose();
    QCOMPARE(fixture.refreshCalls() - refreshesBefore, 1);
    QCOMPARE(persisted.size(), 1);
    QVERIFY(fixture.file(QStringLiteral("/apps/Veskly") + workDir + QStringLiteral("/files/abc.epub")).has_value());
    for (auto& engine : engines)
        engine->dispose();
}

QTEST_GUILESS_MAIN(DriveSyncTest)
#include "DriveSyncTest.moc"
