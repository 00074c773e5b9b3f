/*
 * Exercises publishing a reading snapshot to a WebDAV drive, from the request to the file on the
 * server's disk. A Publisher feeds ReaderCloudSync through callbacks that count credential reads
 * and snapshot builds, so tests can tell what a push did as well as what it returned. All tests
 * share one local Apache server, and cleanup removes the uploaded file and any fake clock between
 * them. Timing tests install the fake clock before creating the Publisher and then advance it by
 * hand. The later tests cover moving the old sync settings into a credential, which may happen
 * only once.
 */
#include <QtTest>

#include "account/cloud/CloudTestSupport.h"
#include "account/log/UnifiedLog.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"
#include "platform/SecureStore.h"
#include "reader/features/agent/snapshot/ReaderCloudSync.h"
#include "support/WebDavServer.h"

using namespace veskly;
using test::WebDavServer;

namespace {

// One installation's snapshot publisher with its own preferences, a credential held here, and a
// snapshot of fixed bytes.
struct Publisher {
    // Order matters here: prefs takes its path from dir, and sync, declared last, is destroyed
    // first, while the preferences and the fields its callbacks use still exist.
    QTemporaryDir dir;
    PreferenceStore prefs { dir.filePath(QStringLiteral("prefs.json")) };
    std::optional<CloudCredential> credential;
    QList<CloudCredential> saved;
    int builds = 0;
    int credentialReads = 0;
    std::unique_ptr<ReaderCloudSync> sync;

    Publisher()
    {
        // The callbacks capture this, so a Publisher has to stay at the address where it was
        // built.
        sync = std::make_unique<ReaderCloudSync>(
            &prefs,
            [this]() -> QCoro::Task<std::optional<CloudCredential>> {
                ++credentialReads;
                auto copy = credential;
                co_return copy;
            },
            [this](CloudCredential c) -> QCoro::Task<bool> {
                // saved keeps the history of saves, while credential becomes the current one, so
                // later reads see what a migration stored.
                saved.append(c);
                credential = c;
                co_return true;
            },
            [](const CloudCredential&) { return std::make_unique<WebDavBackend>(test::quickWebDav()); },
            [this]() -> QCoro::Task<QByteArray> {
                ++builds;
                co_return QByteArray("{\"kind\":\"reader-snapshot\"}\n");
            });
    }
    // Writes the settings JSON straight into the preferences, bypassing the config store, so a
    // password in it lies there in plain form until the store loads it.
    void writeLegacy(const Json& settings)
    {
        test::await(prefs.setString(ReaderSyncConfigStore::prefsKey, QString::fromStdString(settings.dump())));
    }
};

} // namespace

class ReaderCloudSyncTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void pushUploadsTheSnapshotAndStampsTheTime();
    void burstOfRequestsMakesOnePush();
    void switchedOffOnlyStopsAutomaticPushes();
    void noCompleteCredentialUploadsNothing();
    void snapshotFileShape();
    void legacySettingsBecomeTheCredential_data();
    void legacySettingsBecomeTheCredential();
    void legacyNeverReturnsAfterSyncWasClosed();
    void pushesLeaveTheLegacyCheckToTheStart();
    void legacyPasswordLeavesThePreferences();

private:
    std::unique_ptr<WebDavServer> m_server;
    // Owned by the fixture and set only by tests that control time; cleanup deletes it.
    FakeClock* m_clock = nullptr;
    CloudCredential credential() const
    {
        return test::webdavCredential(m_server->baseUrl(), m_server->user(), m_server->password());
    }
    // Reads the server's disk directly rather than through the sync code. Empty bytes mean there
    // was no file to open.
    QByteArray storedSnapshot() const
    {
        QFile file(m_server->dataDir() + QStringLiteral("/QxReader/reading-snapshot.json"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

void ReaderCloudSyncTest::initTestCase()
{
    test::await(UnifiedLog::init());
    m_server = std::make_unique<WebDavServer>(WebDavServer::Kind::Apache);
}

// Runs after each test function and data row, when the test's Publisher is already gone. The clock
// is detached before it is deleted, so Clock never points at freed memory; for tests without a
// fake clock both steps do nothing harmful. Removing the file keeps one test's upload from
// satisfying the next.
void ReaderCloudSyncTest::cleanup()
{
    Clock::setCurrent(nullptr);
    delete m_clock;
    m_clock = nullptr;
    QFile::remove(m_server->dataDir() + QStringLiteral("/QxReader/reading-snapshot.json"));
}

void ReaderCloudSyncTest::pushUploadsTheSnapshotAndStampsTheTime()
{
    Publisher p;
    p.credential = credential();
    QVERIFY(test::await(p.sync->pushSnapshot()));
    QCOMPARE(storedSnapshot(), QByteArray("{\"kind\":\"reader-snapshot\"}\n"));
    const std::optional<QDateTime> last = p.sync->configStore().lastSyncAt();
    // Accepts a minute's difference either way from the present.
    QVERIFY(last && qAbs(last->msecsTo(QDateTime::currentDateTime())) < 60000);

    // Two callers at once share one push.
    p.builds = 0;
    // A QCoro task starts running when it is called, so the first push is already under way when
    // the second is requested. Awaiting the first before calling the second would give two
    // separate pushes.
    auto first = p.sync->pushSnapshot();
    auto second = p.sync->pushSnapshot();
    QVERIFY(test::await(std::move(first)));
    QVERIFY(test::await(std::move(second)));
    QCOMPARE(p.builds, 1);

    // A refused upload reaches the caller; the time stays.
    CloudCredential refused = test::webdavCredential(m_server->baseUrl(), m_server->user(), QStringLiteral("wrong"));
    p.credential = refused;
    const qint64 before = p.sync->configStore().lastSyncAt()->toMSecsSinceEpoch();
    // A refused login arrives as an exception, not as false. The flag catches the case where the
    // push returns normally and the checks in the handler are never reached.
    bool threw = false;
    try {
        test::await(p.sync->pushSnapshot());
    } catch (const std::exception& e) {
        threw = true;
        // What the agent page shows: the kind of failure, in the user's words.
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("云盘登录验证失败，请检查账号、密码或密钥"));
    }
    QVERIFY(threw);
    QCOMPARE(p.sync->configStore().lastSyncAt()->toMSecsSinceEpoch(), before);
}

// Shows that each request restarts the delay. The ten requests are 250 ms apart, so the last comes
// at 2250 and the loop ends at 2500, already 250 ms into the final wait.
void ReaderCloudSyncTest::burstOfRequestsMakesOnePush()
{
    m_clock = new FakeClock(QDateTime::currentMSecsSinceEpoch());
    Clock::setCurrent(m_clock);
    Publisher p;
    p.credential = credential();
    for (int i = 0; i < 10; ++i) {
        p.sync->schedulePush();
        m_clock->advance(250);
    }
    // Brings the time since the last request to one millisecond short of the delay: 250 + (delay -
    // 251) = delay - 1. Counted from the first request the delay is long over, so a timer that
    // wasn't restarted would have fired by now.
    m_clock->advance(ReaderCloudSync::pushDelayMs - 250 - 1);
    // Lets queued events run, so that zero builds means the push isn't due rather than not yet
    // handled.
    QCoreApplication::processEvents();
    QCOMPARE(p.builds, 0);
    m_clock->advance(1);
    QVERIFY(test::waitUntil([&] { return !p.sync->isBusy(); }, 10000));
    QCOMPARE(p.builds, 1);
    QVERIFY(!storedSnapshot().isEmpty());
}

void ReaderCloudSyncTest::switchedOffOnlyStopsAutomaticPushes()
{
    m_clock = new FakeClock(QDateTime::currentMSecsSinceEpoch());
    Clock::setCurrent(m_clock);
    Publisher p;
    p.credential = credential();
    const ReaderSyncConfig config = test::await(p.sync->configStore().load());
    // Saves the loaded settings back with the automatic switch off.
    test::await(p.sync->configStore().save(config.copyWith(false)));
    p.sync->schedulePush();
    m_clock->advance(ReaderCloudSync::pushDelayMs + 1);
    QVERIFY(test::waitUntil([&] { return !p.sync->isBusy(); }, 10000));
    QCOMPARE(p.builds, 0);
    // A direct push ignores the switch; only schedulePush obeys it.
    QVERIFY(test::await(p.sync->pushSnapshot()));
    QCOMPARE(p.builds, 1);
}

void ReaderCloudSyncTest::noCompleteCredentialUploadsNothing()
{
    Publisher p;
    QVERIFY(!test::await(p.sync->pushSnapshot()));
    p.credential = test::webdavCredential(m_server->baseUrl(), m_server->user(), QString());
    QVERIFY(!test::await(p.sync->pushSnapshot()));
    // Neither a missing credential nor one with an empty password gets as far as building the
    // snapshot, and neither leaves a sync time.
    QCOMPARE(p.builds, 0);
    QVERIFY(!p.sync->configStore().lastSyncAt());
}

void ReaderCloudSyncTest::snapshotFileShape()
{
    ReadingSnapshot empty;
    empty.exportedAt = 1700000000000;
    // Compares exact bytes: key order, empty lists written as [] rather than left out, and one
    // closing line break.
    QCOMPARE(empty.encode(),
        QByteArray("{\"kind\":\"reader-snapshot\",\"schemaVersion\":1,\"exportedAt\":1700000000000,\"books\":[],"
                   "\"sessions\":[],\"sessionsDaily\":[],\"activities\":[]}\n"));

    ReadingSnapshot snapshot;
    Book book;
    book.id = QStringLiteral("1");
    // Mixes corner brackets, which must stay as they are, with ASCII quotes, which JSON has to
    // escape.
    book.title = QStringLiteral("「书」\"名\"");
    book.addedAt = QDateTime::fromMSecsSinceEpoch(1000);
    snapshot.books = { book };
    UserActivity none, list, object;
    none.id = QStringLiteral("a");
    list.id = QStringLiteral("b");
    list.payloadJson = QStringLiteral("[1]");
    object.id = QStringLiteral("c");
    object.payloadJson = QStringLiteral("{\"k\":\"v\"}");
    snapshot.activities = { none, list, object };
    const Json json = Json::parse(snapshot.encode().toStdString());
    // The parsed value is const, and reading an absent key from it isn't allowed, so these checks
    // also rely on the key being written with null.
    QVERIFY(json["books"][0]["lastReadAt"].is_null());
    QCOMPARE(QString::fromStdString(json["books"][0]["title"].get<std::string>()), book.title);
    // A payload survives only as a JSON object: the activity with no payload and the one holding
    // the list [1] both come out as null, and {"k":"v"} is kept as nested JSON.
    QVERIFY(json["activities"][0]["payload"].is_null());
    QVERIFY(json["activities"][1]["payload"].is_null());
    QCOMPARE(json["activities"][2]["payload"]["k"].get<std::string>(), std::string("v"));
    QVERIFY(json["activities"][0]["bookId"].is_null());
    // Text beyond ASCII is written as it is.
    QVERIFY(snapshot.encode().contains("「书」"));
}

void ReaderCloudSyncTest::legacySettingsBecomeTheCredential_data()
{
    QTest::addColumn<QString>("rootDir");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("moved");
    QTest::addColumn<QString>("workDir"); // "-": none
    QTest::newRow("default name with slashes") << "/QxReader/"
                                               << "pw" << true << "-";
    // This name also counts as a default, so it isn't carried over as the user's own folder.
    QTest::newRow("another default name") << "ReaderDebug"
                                          << "pw" << true << "-";
    QTest::newRow("own folder") << "/books/mine/"
                                << "pw" << true << "books/mine";
    QTest::newRow("password with spaces kept") << "QxReader"
                                               << " pass word " << true << "-";
    // Settings without a password can't form a usable credential, so nothing is saved.
    QTest::newRow("no password") << "QxReader"
                                 << "" << false << "-";
}

void ReaderCloudSyncTest::legacySettingsBecomeTheCredential()
{
    QFETCH(QString, rootDir);
    QFETCH(QString, password);
    QFETCH(bool, moved);
    QFETCH(QString, workDir);
    Publisher p;
    ReaderSyncConfig legacy;
    legacy.url = QStringLiteral("  https://dav.example.com/dav ");
    legacy.username = QStringLiteral(" reader ");
    legacy.password = password;
    legacy.rootDir = rootDir;
    test::await(p.sync->configStore().save(legacy));
    test::await(p.sync->migrateLegacyConfig());
    QCOMPARE(p.saved.size(), moved ? 1 : 0);
    // Without this return, first() would be called on an empty list.
    if (!moved)
        return;
    const CloudCredential& c = p.saved.first();
    QCOMPARE(c.type(), QStringLiteral("webdav"));
    QCOMPARE(c[QStringLiteral("serverUrl")], QStringLiteral("https://dav.example.com/dav"));
    QCOMPARE(c[QStringLiteral("username")], QStringLiteral("reader"));
    QCOMPARE(c[QStringLiteral("password")], password);
    // An absent workDir is turned into the "-" that the data rows use for none.
    QCOMPARE(c[QStringLiteral("workDir")].value_or(QStringLiteral("-")), workDir);
}

// Once sync was closed by the user or by a logout, or once moved, the old settings never turn a
// drive on again.
void ReaderCloudSyncTest::legacyNeverReturnsAfterSyncWasClosed()
{
    Publisher p;
    ReaderSyncConfig legacy;
    legacy.url = QStringLiteral("https://dav.example.com/dav");
    legacy.username = QStringLiteral("reader");
    legacy.password = QStringLiteral("pw");
    test::await(p.sync->configStore().save(legacy));
    test::await(p.sync->migrateLegacyConfig());
    QCOMPARE(p.saved.size(), 1);
    // The old settings are still stored at this point, so only the memory of the earlier move
    // keeps the next call from importing them again.
    p.credential.reset(); // the user closed sync
    test::await(p.sync->migrateLegacyConfig());
    // A push can run the migration check too, so it must not bring the old drive back either.
    QVERIFY(!test::await(p.sync->pushSnapshot()));
    QCOMPARE(p.saved.size(), 1);

    Publisher q;
    test::await(q.sync->configStore().save(legacy));
    // Closes the migration without moving anything; the following call must find it closed
    // although valid settings are stored.
    test::await(q.sync->closeLegacyMigration()); // logged out before any move
    test::await(q.sync->migrateLegacyConfig());
    QVERIFY(q.saved.isEmpty());
}

void ReaderCloudSyncTest::pushesLeaveTheLegacyCheckToTheStart()
{
    Publisher p;
    p.credential = credential();
    test::await(p.sync->migrateLegacyConfig()); // the start's check
    // Drops the reads made by the check itself, so only those of the pushes are counted.
    p.credentialReads = 0;
    for (int i = 0; i < 3; ++i)
        QVERIFY(test::await(p.sync->pushSnapshot()));
    QCOMPARE(p.credentialReads, 3); // each push reads the credential it uploads with, and nothing more

    // Without a check at the start, the first push makes it, once.
    Publisher q;
    q.credential = credential();
    for (int i = 0; i < 2; ++i)
        QVERIFY(test::await(q.sync->pushSnapshot()));
    // Two pushes read the credential once each, and the check inside the first push adds one more.
    QCOMPARE(q.credentialReads, 3);
}

void ReaderCloudSyncTest::legacyPasswordLeavesThePreferences()
{
    Publisher p;
    p.writeLegacy(Json { { "url", "https://dav.example.com" }, { "username", "u" }, { "password", " secret " },
        { "rootDir", "/QxReader" }, { "autoSync", false } });
    // Loading is what moves the password: the caller still gets it, blanks included, but the
    // stored JSON no longer holds it.
    const ReaderSyncConfig loaded = test::await(p.sync->configStore().load());
    QCOMPARE(loaded.password, QStringLiteral(" secret "));
    QVERIFY(!loaded.autoSync);
    QVERIFY(!p.prefs.getString(ReaderSyncConfigStore::prefsKey)->contains(QStringLiteral("secret")));
    // The second load can't take the password from the preferences any more, so it comes from the
    // separate store.
    QCOMPARE(test::await(p.sync->configStore().load()).password, QStringLiteral(" secret "));

    // A value of the wrong type makes the whole value unreadable: the defaults, switch on.
    p.writeLegacy(Json { { "url", 5 }, { "autoSync", false } });
    QVERIFY(test::await(p.sync->configStore().load()).autoSync);
    // The entry is in SecureStore, not in the Publisher's temporary folder, so it has to be
    // removed by hand or later tests could find it.
    test::await(SecureStore::remove(ReaderSyncConfigStore::passwordEntry));
}

QTEST_GUILESS_MAIN(ReaderCloudSyncTest)
#include "ReaderCloudSyncTest.moc"
