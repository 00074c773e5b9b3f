#include <QtTest>

#include "../CloudTestSupport.h"
#include "account/cloud/transport/WebDavBackend.h"
#include "support/FaultProxy.h"
#include "support/WebDavServer.h"

using namespace veskly;
using test::FaultProxy;
using test::SyncDevice;
using test::WebDavServer;

Q_DECLARE_METATYPE(WebDavServer::Kind)
Q_DECLARE_METATYPE(FaultProxy::Rule)

namespace {

FaultProxy::Rule rule(const QByteArray& method, FaultProxy::Fault fault, int status = 0, int times = 1)
{
    FaultProxy::Rule r;
    r.method = method;
    r.fault = fault;
    r.status = status;
    r.times = times;
    if (method == "PROPFIND")
        r.header = "Depth: 1"; // the listing, not the tag look-up after an upload
    return r;
}

} // namespace

// The engine on a real WebDAV server with a fault proxy between them.
class WebDavFaultsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { m_servers.clear(); }

    void runWithNothingToDoMakesOneListing_data();
    void runWithNothingToDoMakesOneListing();
    void sameSecondEditsWithoutTagsAreNotMissed_data();
    void sameSecondEditsWithoutTagsAreNotMissed();
    void faultsEndTheRunAsTheyShould_data();
    void faultsEndTheRunAsTheyShould();

private:
    // Two devices on a fresh work folder of the server, behind a new proxy.
    struct Scene {
        std::unique_ptr<FaultProxy> proxy;
        SyncDevice here { QStringLiteral("here") };
        SyncDevice other { QStringLiteral("other") };
    };
    void setUp(Scene& scene, WebDavServer::Kind kind);

    std::map<WebDavServer::Kind, std::unique_ptr<WebDavServer>> m_servers;
    int m_folders = 0;
};

void WebDavFaultsTest::initTestCase()
{
    for (const auto kind : { WebDavServer::Kind::Apache, WebDavServer::Kind::Rclone })
        m_servers[kind] = std::make_unique<WebDavServer>(kind);
}

void WebDavFaultsTest::setUp(Scene& scene, WebDavServer::Kind kind)
{
    const WebDavServer& server = *m_servers.at(kind);
    scene.proxy = std::make_unique<FaultProxy>(server.origin());
    const CloudCredential credential
        = test::webdavCredential(scene.proxy->baseUrl() + server.basePath(), server.user(), server.password());
    const QString workDir = QStringLiteral("/faults-%1").arg(++m_folders);
    for (SyncDevice* device : { &scene.here, &scene.other })
        device->build(std::make_unique<WebDavBackend>(test::quickWebDav()), credential, workDir);
}

void WebDavFaultsTest::runWithNothingToDoMakesOneListing_data()
{
    QTest::addColumn<WebDavServer::Kind>("kind");
    QTest::addColumn<bool>("withoutTags");
    for (const auto kind : { WebDavServer::Kind::Apache, WebDavServer::Kind::Rclone }) {
        QTest::addRow("%s", qPrintable(WebDavServer::kindName(kind))) << kind << false;
        QTest::addRow("%s without entity tags", qPrintable(WebDavServer::kindName(kind))) << kind << true;
    }
}

// A drive in step costs one listing, also when the server sends no entity tags: the files' times
// and lengths stand for their versions then.
void WebDavFaultsTest::runWithNothingToDoMakesOneListing()
{
    QFETCH(WebDavServer::Kind, kind);
    QFETCH(bool, withoutTags);
    Scene scene;
    setUp(scene, kind);
    scene.proxy->setStripsEntityTags(withoutTags);
    for (int i = 0; i < 20; ++i)
        scene.here.store->put(QStringLiteral("r%1").arg(i), QStringLiteral("正文 %1").arg(i));
    QCOMPARE(scene.here.sync().pushed, 20);
    QCOMPARE(scene.other.sync().pulled, 20);
    if (withoutTags) {
        // A file's version shows once its time lies behind the server's clock; each device then
        // takes it for the version it holds, once.
        QVERIFY(test::waitUntil(
            [&] {
                const QList<CloudFile> files = test::await(scene.here.backend->listFiles(QStringLiteral("books")));
                return std::all_of(files.begin(), files.end(),
                    [](const CloudFile& f) { return f.etag && f.etag->startsWith(QLatin1String("mtime-")); });
            },
            10000));
        for (SyncDevice* device : { &scene.here, &scene.other }) {
            const SyncResult settle = device->sync();
            QVERIFY(settle.ok());
            QCOMPARE(settle.pulled + settle.pushed, 0);
        }
    }

    for (SyncDevice* device : { &scene.here, &scene.other }) {
        scene.proxy->clearRequests();
        const SyncResult idle = device->sync();
        QVERIFY(idle.ok());
        QCOMPARE(idle.skipped, 20);
        QCOMPARE(scene.proxy->requestCount(), 1);
        QCOMPARE(scene.proxy->requests().first().method, QByteArray("PROPFIND"));
        QCOMPARE(scene.proxy->requests().first().header("Depth"), QByteArray("1"));
    }
}

void WebDavFaultsTest::sameSecondEditsWithoutTagsAreNotMissed_data()
{
    QTest::addColumn<WebDavServer::Kind>("kind");
    QTest::newRow("apache") << WebDavServer::Kind::Apache;
    QTest::newRow("rclone") << WebDavServer::Kind::Rclone;
}

// Without entity tags, two writes of the same length within one second share time and length: a
// version read so soon is not trusted, so the second write still reaches the other device.
void WebDavFaultsTest::sameSecondEditsWithoutTagsAreNotMissed()
{
    QFETCH(WebDavServer::Kind, kind);
    Scene scene;
    setUp(scene, kind);
    scene.proxy->setStripsEntityTags(true);
    scene.here.store->put(QStringLiteral("r"), QStringLiteral("第一版"));
    QVERIFY(scene.here.sync().ok());
    QVERIFY(scene.other.sync().ok());
    scene.here.store->put(QStringLiteral("r"), QStringLiteral("第二版"));
    QVERIFY(scene.here.sync().ok());
    QVERIFY(scene.other.sync().ok());
    QCOMPARE(scene.other.store->liveBodies().value(QStringLiteral("r")), QStringLiteral("第二版"));
}

void WebDavFaultsTest::faultsEndTheRunAsTheyShould_data()
{
    using Fault = FaultProxy::Fault;
    QTest::addColumn<WebDavServer::Kind>("kind");
    QTest::addColumn<FaultProxy::Rule>("fault");
    QTest::addColumn<QString>("error"); // empty: the run recovers and succeeds

    FaultProxy::Rule dropA = rule("PROPFIND", Fault::DropListingEntry);
    dropA.entry = QStringLiteral("a.json");
    FaultProxy::Rule dripListing = rule("PROPFIND", Fault::Drip);
    dripListing.dripMs = 300;
    FaultProxy::Rule dripDownload = rule("GET", Fault::Drip);
    dripDownload.dripMs = 300;
    FaultProxy::Rule huge = rule("PROPFIND", Fault::HugeListing);
    huge.hugeBytes = qint64(16) << 20;
    const QList<std::tuple<const char*, FaultProxy::Rule, QString>> cases {
        { "500 on the listing", rule("PROPFIND", Fault::Status, 500), QStringLiteral("HTTP 500") },
        { "502 on an upload", rule("PUT", Fault::Status, 502), QStringLiteral("HTTP 502") },
        { "503 on an upload, then served", rule("PUT", Fault::Status, 503), QString() },
        { "504 twice on a download", rule("GET", Fault::Status, 504, 2), QString() },
        { "429 streak on the downloads", rule("GET", Fault::Status, 429, 3),
            QStringLiteral("云盘限流（连续 3 次 429/503）") },
        { "reset before the answer to an upload", rule("PUT", Fault::ResetBeforeAnswer), QString() },
        { "reset during the body of a download", rule("GET", Fault::CutBody), QString() },
        { "listing hangs past the time-out", rule("PROPFIND", Fault::Hang), QString() },
        { "body cut while answering 201", rule("PUT", Fault::CutBody), QString() },
        { "HTML page for the listing", rule("PROPFIND", Fault::HtmlPage), QStringLiteral("异常页面") },
        { "empty multistatus", rule("PROPFIND", Fault::EmptyMultistatus), QStringLiteral("列表不完整") },
        { "listing without one file", dropA, QStringLiteral("云端列表不完整") },
        // A byte now and then keeps no read time-out from firing; the request's deadline ends the
        // run, once, and the next run starts afresh.
        { "listing dripped a byte at a time", dripListing, QStringLiteral("云盘响应过慢：一次请求 4 秒内未能完成") },
        { "download dripped a byte at a time", dripDownload, QStringLiteral("云盘响应过慢") },
        { "listing larger than its cap", huge, QStringLiteral("云盘返回的内容超过 4 MB 上限") },
    };
    for (const auto kind : { WebDavServer::Kind::Apache, WebDavServer::Kind::Rclone }) {
        for (const auto& [name, fault, error] : cases)
            QTest::addRow("%s: %s", qPrintable(WebDavServer::kindName(kind)), name) << kind << fault << error;
    }
}

void WebDavFaultsTest::faultsEndTheRunAsTheyShould()
{
    QFETCH(WebDavServer::Kind, kind);
    QFETCH(FaultProxy::Rule, fault);
    QFETCH(QString, error);
    Scene scene;
    setUp(scene, kind);

    // Both devices know a to e; the other one then changes b, d and e, and this one changes c.
    const QStringList ids { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
        QStringLiteral("e") };
    for (const QString& id : ids)
        scene.here.store->put(id, QStringLiteral("v1"));
    QVERIFY(scene.here.sync().ok());
    QVERIFY(scene.other.sync().ok());
    for (const QString& id : { QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("e") })
        scene.other.store->put(id, QStringLiteral("v2 elsewhere"));
    QVERIFY(scene.other.sync().ok());
    scene.here.store->put(QStringLiteral("c"), QStringLiteral("v2 here"));

    scene.proxy->inject(fault);
    const SyncResult faulty = scene.here.sync();
    QVERIFY2(!scene.proxy->injected().isEmpty(), "the fault must have met a request");
    if (error.isEmpty()) {
        QVERIFY2(faulty.ok(), qPrintable(faulty.error.value_or(QString())));
    } else {
        QVERIFY(!faulty.ok());
        QVERIFY2(faulty.error->contains(error), qPrintable(*faulty.error));
        QCOMPARE(scene.here.status.value().phase, SyncPhase::failed);
    }
    QCOMPARE(scene.here.store->liveBodies().keys(), ids); // nothing lost to the fault

    // Once the drive answers well again, everything is in step and stays so.
    QVERIFY(scene.here.sync().ok());
    QVERIFY(scene.other.sync().ok());
    QCOMPARE(scene.here.store->liveBodies(), scene.other.store->liveBodies());
    QCOMPARE(scene.here.store->liveBodies().value(QStringLiteral("b")), QStringLiteral("v2 elsewhere"));
    QCOMPARE(scene.here.store->liveBodies().value(QStringLiteral("c")), QStringLiteral("v2 here"));
    const SyncResult quiet = scene.here.sync();
    QCOMPARE(quiet.pulled + quiet.pushed + quiet.removed, 0);
    QCOMPARE(scene.proxy->countOf("DELETE"), 0);
}

QTEST_GUILESS_MAIN(WebDavFaultsTest)
#include "WebDavFaultsTest.moc"
