/*
 * Runs the sync engine against a drive held in memory and checks what each run does to the local
 * store, the drive, the preferences and the status. A Device joins a store and an engine to a
 * MemoryBackend on a MemoryDrive that the check can also change directly. A typical check syncs
 * once so that the drive is known, alters one side or both, syncs again and compares records,
 * counters and the recorded backend calls. Hooks on the backend bring in edits in mid-run, rate
 * limits, odd tags and incomplete listings. Timing checks replace the global Clock and move it by
 * hand.
 */
#include <QtTest>

#include "../CloudTestSupport.h"
#include "account/cloud/engine/CloudSyncEngine.h"
#include "account/log/UnifiedLog.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"
#include "support/TestSupport.h"

using namespace veskly;
using test::MemoryBackend;
using test::MemoryDrive;
using test::MemoryRecordStore;
using test::TestRecord;

namespace {

// The fingerprint and session checks spell out parts of this address, so their expected strings
// must change with it.
const QString kServer = QStringLiteral("https://dav.example.com/dav");

// A device on a drive held in memory.
struct Device : test::SyncDevice {
    // Shared with the check, which edits the files behind the engine's back. A new drive assigned
    // here takes effect at the next build().
    std::shared_ptr<MemoryDrive> drive;
    // Not owned: it points into the backend handed over by the last build(), so it must be read
    // afresh after another build() and not kept in a copy.
    MemoryBackend* memory = nullptr;
    // Phases in the order they were announced, so a check can see the ones a run merely passed
    // through.
    QList<SyncPhase> phases;

    explicit Device(std::shared_ptr<MemoryDrive> d)
        : drive(std::move(d))
    {
        // The lambda holds `this`, so a Device must stay at the address where it was constructed.
        QObject::connect(&status, &SyncStatusNotifier::changed, [this] { phases.append(status.value().phase); });
        build();
    }

    // Exchanges the backend and its settings but keeps store and preferences, which is how a check
    // plays a user switching folder, account or policy between two runs.
    void build(MissingRemotePolicy policy = MissingRemotePolicy::tombstone,
        const QString& workDir = QStringLiteral("/QxReader"),
        const CloudCredential& credential = test::webdavCredential(kServer))
    {
        auto owned = std::make_unique<MemoryBackend>(drive);
        // Taken before the move, after which `owned` is null.
        memory = owned.get();
        SyncDevice::build(std::move(owned), credential, workDir, policy);
    }
};

QByteArray recordFile(
    const QString& id, const QString& body, const QString& updatedAt, qint64 revision, bool removed = false)
{
    // The bytes of one record file as a device would have written it; with `removed` true it is a
    // tombstone, which still carries its body.
    const Json json { { "id", toStd(id) }, { "updatedAt", toStd(updatedAt) }, { "revision", revision },
        { "removed", removed }, { "body", toStd(body) } };
    return QByteArray::fromStdString(json.dump());
}

void putRemote(MemoryDrive& drive, const QString& id, const QByteArray& bytes)
{
    // Creates the file or replaces the one that is there, as an upload from another device would.
    MemoryDrive::File& file = drive.files[QStringLiteral("books/") + id + QStringLiteral(".json")];
    file.bytes = bytes;
    // Each write needs a fresh version, because the listing's tag is made from it. With
    // nextVersion at 7 the file is listed as v7 and the counter goes to 8, which is why checks
    // compute the tag from nextVersion - 1.
    file.version = drive.nextVersion++;
}

QString remoteBody(const MemoryDrive& drive, const QString& id)
{
    const auto it = drive.files.find(QStringLiteral("books/") + id + QStringLiteral(".json"));
    // A marker instead of an empty string, so a missing file cannot pass for a record with an
    // empty body.
    if (it == drive.files.end())
        return QStringLiteral("<absent>");
    return jsonString(Json::parse(it->second.bytes.toStdString())["body"]);
}

// The default tag has no number and so equals none of the drive's tags; the engine then has to
// fetch the remote copy and compare instead of skipping it.
TestRecord synced(const QString& id, const QString& body, const QString& updatedAt, qint64 revision,
    std::optional<QString> etag = QStringLiteral("v-old"))
{
    return TestRecord { id, body, updatedAt, revision, false, std::move(etag), QStringLiteral("synced") };
}

} // namespace

class CloudSyncEngineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each data row too, so no row sees files left by the one before.
    void init() { m_drive = std::make_shared<MemoryDrive>(); }
    // Runs even when a check returns early on a failure, so the global clock does not keep
    // pointing at a FakeClock from a stack frame that is gone.
    void cleanup() { Clock::setCurrent(nullptr); }

    void firstRunUploadsPendingRecordsAndRemembersTheDrive();
    void remoteCopiesAreDecidedByTimeThenRevision_data();
    void remoteCopiesAreDecidedByTimeThenRevision();
    void deletionOnBothSidesIsNotSentAgain();
    void matchingTagSkipsTheDownload_data();
    void matchingTagSkipsTheDownload();
    void uploadTagsUnlikeTheListingDoNotUploadAgain_data();
    void uploadTagsUnlikeTheListingDoNotUploadAgain();
    void listingWithoutRecordFilesStopsTheRun_data();
    void listingWithoutRecordFilesStopsTheRun();
    void removingTooManyRecordsStopsTheRun_data();
    void removingTooManyRecordsStopsTheRun();
    void fileMissingOnlyFromTheListingIsKept_data();
    void fileMissingOnlyFromTheListingIsKept();
    void unusableRemoteFilesSkipOnlyThemselves();
    void localEditDuringItsUploadStaysPending();
    void localEditBeforeAPullIsNotOverwritten();
    void newDriveIsComparedNotOverwritten();
    void sameDriveWrittenDifferentlyIsNoChange_data();
    void sameDriveWrittenDifferentlyIsNoChange();
    void rateLimitStreakEndsTheRun_data();
    void rateLimitStreakEndsTheRun();
    void runAskedForWhileBusyRunsOnceAfterwards();
    void burstOfChangesLeadsToOneRun();
    void unsafeIdsFromTheListingAreIgnored();

private:
    std::shared_ptr<MemoryDrive> m_drive;
};

void CloudSyncEngineTest::firstRunUploadsPendingRecordsAndRemembersTheDrive()
{
    Device device(m_drive);
    for (const char* id : { "a", "b", "c" })
        device.store->put(QString::fromLatin1(id), QStringLiteral("正文 ") + QString::fromLatin1(id));

    const SyncResult first = device.sync();
    QVERIFY2(first.ok(), qPrintable(first.error.value_or(QString())));
    QCOMPARE(first.pushed, 3);
    QCOMPARE(first.trigger, QStringLiteral("手动"));
    QCOMPARE(remoteBody(*m_drive, QStringLiteral("b")), QStringLiteral("正文 b"));
    for (const TestRecord& r : device.store->all()) {
        QCOMPARE(r.status, QStringLiteral("synced"));
        // The tag kept from the upload is what lets the next run recognise the file from the
        // listing alone.
        QVERIFY(r.etag.has_value());
    }
    // A run that moved records ends in ok; the second run below, which moves none, ends in idle.
    QCOMPARE(device.status.value().phase, SyncPhase::ok);
    QCOMPARE(device.phases.first(), SyncPhase::syncing);
    // The fingerprint joins the kind of drive, the server address and the work folder with other
    // parts; a later run compares it to notice that it faces another drive.
    QCOMPARE(*device.prefs->getString(QStringLiteral("books_sync_backend_fp")),
        QStringLiteral("webdav|https://dav.example.com/dav|reader|||/QxReader"));
    QVERIFY(device.prefs->getString(QStringLiteral("books_last_sync_at")).has_value());
    QCOMPARE(device.sessions.size(), 1);
    QCOMPARE(device.sessions[0].backend, QStringLiteral("webdav · dav.example.com"));
    QVERIFY(device.sessions[0].ok);
    QCOMPARE(device.sessions[0].pushed, 3);

    // Nothing changed anywhere: one listing and no other call.
    device.memory->calls.clear();
    const SyncResult second = device.sync();
    QVERIFY(second.ok());
    // The three listed tags equal the stored ones, so all three records count as skipped without a
    // download.
    QCOMPARE(device.memory->calls, QStringList { QStringLiteral("list books") });
    QCOMPARE(second.skipped, 3);
    QCOMPARE(device.status.value().phase, SyncPhase::idle);
}

void CloudSyncEngineTest::remoteCopiesAreDecidedByTimeThenRevision_data()
{
    QTest::addColumn<QString>("localStatus"); // "none", "synced" or "pending"
    QTest::addColumn<QString>("localTime");
    QTest::addColumn<int>("localRevision");
    QTest::addColumn<QString>("remoteTime");
    QTest::addColumn<int>("remoteRevision");
    QTest::addColumn<QString>("outcome"); // "pull", "push" or "adopt"

    // The two stamps are one second apart; the rows combine them with revisions that often point
    // the other way, to show which rule wins.
    const QString t1 = QStringLiteral("2025-03-01T08:15:30.100Z");
    const QString t2 = QStringLiteral("2025-03-01T08:15:31.100Z");
    QTest::newRow("absent here") << "none" << QString() << 0 << t1 << 1 << "pull";
    QTest::newRow("remote later") << "synced" << t1 << 5 << t2 << 1 << "pull";
    // Revision 1 against 5 would favour the drive, but the later time is looked at first and
    // decides.
    QTest::newRow("local later") << "synced" << t2 << 1 << t1 << 5 << "push";
    QTest::newRow("same time, local revision higher") << "synced" << t1 << 3 << t1 << 2 << "push";
    QTest::newRow("same time, remote revision higher") << "synced" << t1 << 2 << t1 << 3 << "pull";
    // For adopt rows the bodies are made equal as well, so nothing is left to transfer except the
    // tag.
    QTest::newRow("same version: take its tag") << "synced" << t1 << 2 << t1 << 2 << "adopt";
    QTest::newRow("same version while pending") << "pending" << t1 << 2 << t1 << 2 << "adopt";
    // Content decides alike on every device: "remote" sorts after "local".
    QTest::newRow("same time and revision, other content") << "pending" << t1 << 2 << t1 << 2 << "pull";
    // A pending edit has no privilege: the remote copy is one second later and replaces it in
    // spite of the lower revision.
    QTest::newRow("pending, concurrent later remote") << "pending" << t1 << 4 << t2 << 2 << "pull";
    QTest::newRow("pending, later than remote") << "pending" << t2 << 2 << t1 << 4 << "push";
    // A missing local time loses to a real one, even with revision 9 against 1.
    QTest::newRow("no local time") << "synced" << QString() << 9 << t1 << 1 << "pull";
    // Needs the parsed times: as plain text the local stamp would sort later, because Z comes
    // after the digit 4. In microseconds it is 123000 against 123456.
    QTest::newRow("finer remote time is later")
        << "synced"
        << "2025-03-01T08:15:30.123Z" << 1 << "2025-03-01T08:15:30.123456Z" << 1 << "pull";
    // The same trap with no fraction at all: as text, Z sorts after the dot, yet the remote copy
    // is one microsecond later.
    QTest::newRow("whole seconds against microseconds")
        << "synced"
        << "2025-03-01T08:15:30Z" << 1 << "2025-03-01T08:15:30.000001Z" << 1 << "pull";
    // 16:15:30.500 at +08:00 is 08:15:30.500Z, 100 ms after the local stamp, although the clock
    // times look eight hours apart.
    QTest::newRow("time with an offset") << "synced"
                                         << "2025-03-01T08:15:30.400Z" << 1 << "2025-03-01T16:15:30.500+08:00" << 1
                                         << "pull";
}

void CloudSyncEngineTest::remoteCopiesAreDecidedByTimeThenRevision()
{
    QFETCH(QString, localStatus);
    QFETCH(QString, localTime);
    QFETCH(int, localRevision);
    QFETCH(QString, remoteTime);
    QFETCH(int, remoteRevision);
    QFETCH(QString, outcome);

    Device device(m_drive);
    // Anchors the drive so the first run is an ordinary one.
    device.store->put(QStringLiteral("anchor"), QStringLiteral("-"));
    // The first run records the drive's fingerprint. Without it the run under test would meet an
    // unknown drive and forget the stored tags first.
    QVERIFY(device.sync().ok());

    if (localStatus != QLatin1String("none")) {
        // Equal content just for adopt. In the other rows local and remote differ, so the body
        // left behind shows which side won.
        const QString body = outcome == QLatin1String("adopt") ? QStringLiteral("remote") : QStringLiteral("local");
        TestRecord local = synced(QStringLiteral("x"), body, localTime, localRevision);
        local.status = localStatus;
        // seed keeps the status and stamps it is given, where put would record a new edit with the
        // current time.
        device.store->seed(local);
    }
    putRemote(*m_drive, QStringLiteral("x"),
        recordFile(QStringLiteral("x"), QStringLiteral("remote"), remoteTime, remoteRevision));
    device.memory->calls.clear();

    const SyncResult result = device.sync();
    QVERIFY2(result.ok(), qPrintable(result.error.value_or(QString())));
    const TestRecord* x = device.store->find(QStringLiteral("x"));
    QVERIFY(x);
    if (outcome == QLatin1String("pull")) {
        QCOMPARE(result.pulled, 1);
        QCOMPARE(x->body, QStringLiteral("remote"));
        // A pull must leave the drive's copy as it was.
        QCOMPARE(remoteBody(*m_drive, QStringLiteral("x")), QStringLiteral("remote"));
    } else if (outcome == QLatin1String("push")) {
        QCOMPARE(result.pushed, 1);
        QCOMPARE(remoteBody(*m_drive, QStringLiteral("x")), QStringLiteral("local"));
        QCOMPARE(x->body, QStringLiteral("local"));
    } else {
        // Neither counter moves: finding the same version on both sides is no transfer in either
        // direction.
        QCOMPARE(result.pushed + result.pulled, 0);
        QCOMPARE(device.memory->count(QStringLiteral("upload")), 0);
        QCOMPARE(x->status, QStringLiteral("synced"));
        // The tag must be the one putRemote just produced, in place of v-old, so that the next run
        // can skip the file.
        QCOMPARE(x->etag, std::optional<QString>(QStringLiteral("v%1").arg(m_drive->nextVersion - 1)));
    }
    QCOMPARE(x->status, QStringLiteral("synced"));
}

// A record deleted here while the drive already holds its deletion: the drive's tombstone is
// taken as it is, later stamp here or not, and nothing goes up.
void CloudSyncEngineTest::deletionOnBothSidesIsNotSentAgain()
{
    Device device(m_drive);
    device.store->put(QStringLiteral("anchor"), QStringLiteral("-"));
    QVERIFY(device.sync().ok());
    // One second later and two revisions higher than the drive's tombstone, so the ordinary time
    // rule would upload it.
    TestRecord local
        = synced(QStringLiteral("x"), QStringLiteral("gone"), QStringLiteral("2025-03-01T08:15:31.100Z"), 4);
    local.removed = true;
    local.status = QStringLiteral("pending");
    device.store->seed(local);
    putRemote(*m_drive, QStringLiteral("x"),
        recordFile(QStringLiteral("x"), QStringLiteral("gone"), QStringLiteral("2025-03-01T08:15:30.100Z"), 2, true));
    device.memory->calls.clear();

    const SyncResult result = device.sync();
    QVERIFY(result.ok());
    // The matching deletion counts as neither pushed nor pulled, though the record still ends up
    // synced with the drive's tag.
    QCOMPARE(result.pushed + result.pulled, 0);
    QCOMPARE(device.memory->count(QStringLiteral("upload")), 0);
    const TestRecord* x = device.store->find(QStringLiteral("x"));
    QCOMPARE(x->status, QStringLiteral("synced"));
    QCOMPARE(x->etag, std::optional<QString>(QStringLiteral("v%1").arg(m_drive->nextVersion - 1)));
}

void CloudSyncEngineTest::matchingTagSkipsTheDownload_data()
{
    QTest::addColumn<QString>("localTag");
    QTest::addColumn<bool>("downloads");
    // The placeholder is filled at run time with the version the file gets on the drive.
    QTest::newRow("same tag") << QStringLiteral("v%1") << false;
    QTest::newRow("weak form of the same tag") << QStringLiteral("W/v%1") << false;
    QTest::newRow("another tag") << QStringLiteral("v999") << true;
}

void CloudSyncEngineTest::matchingTagSkipsTheDownload()
{
    QFETCH(QString, localTag);
    QFETCH(bool, downloads);
    Device device(m_drive);
    device.store->put(QStringLiteral("anchor"), QStringLiteral("-"));
    QVERIFY(device.sync().ok());
    putRemote(*m_drive, QStringLiteral("x"),
        recordFile(QStringLiteral("x"), QStringLiteral("remote"), QStringLiteral("2025-01-01T00:00:00.000Z"), 1));
    // The local copy is a year older than the remote one, so a download would certainly replace
    // it; the body left behind confirms what the call count says.
    device.store->seed(synced(QStringLiteral("x"), QStringLiteral("local"), QStringLiteral("2024-01-01T00:00:00.000Z"),
        1, localTag.contains(QLatin1String("%1")) ? localTag.arg(m_drive->nextVersion - 1) : localTag));
    device.memory->calls.clear();

    const SyncResult result = device.sync();
    QVERIFY(result.ok());
    QCOMPARE(device.memory->count(QStringLiteral("download")) > 0, downloads);
    QCOMPARE(
        device.store->find(QStringLiteral("x"))->body, downloads ? QStringLiteral("remote") : QStringLiteral("local"));
}

void CloudSyncEngineTest::uploadTagsUnlikeTheListingDoNotUploadAgain_data()
{
    // The placeholder is the drive's own tag: v5 turns into W/v5 or put-v5.
    QTest::addColumn<QString>("form");
    QTest::newRow("weak upload tag, strong listing") << QStringLiteral("W/%1");
    QTest::newRow("upload tag of another form") << QStringLiteral("put-%1");
}

void CloudSyncEngineTest::uploadTagsUnlikeTheListingDoNotUploadAgain()
{
    QFETCH(QString, form);
    Device device(m_drive);
    // Changes the tag an upload returns and leaves the listing's alone, as servers do that write
    // the two differently.
    device.memory->uploadTag = [form](const QString& tag) { return form.arg(tag); };
    device.store->put(QStringLiteral("x"), QStringLiteral("one"));
    QCOMPARE(device.sync().pushed, 1);

    // The listing's tag differs from the recorded one at most once; the record is never sent again.
    for (int round = 0; round < 3; ++round) {
        device.memory->calls.clear();
        const SyncResult result = device.sync();
        QVERIFY(result.ok());
        QCOMPARE(result.pushed, 0);
        QCOMPARE(device.memory->count(QStringLiteral("upload")), 0);
        // The weak tag matches the listing from the start. A put- tag does not, so round 0 may
        // fetch the file, find the same version and take the listing's tag; from round 1 on a
        // single listing has to do.
        if (round > 0)
            QCOMPARE(device.memory->calls, QStringList { QStringLiteral("list books") });
    }
}

void CloudSyncEngineTest::listingWithoutRecordFilesStopsTheRun_data()
{
    QTest::addColumn<QStringList>("otherFiles");
    QTest::newRow("empty folder") << QStringList {};
    // One file without the .json ending and one in a subfolder: the folder is not empty, yet it
    // holds no record file.
    QTest::newRow("no record file in it")
        << QStringList { QStringLiteral("books/notes.txt"), QStringLiteral("books/old/x") };
}

void CloudSyncEngineTest::listingWithoutRecordFilesStopsTheRun()
{
    QFETCH(QStringList, otherFiles);
    Device device(m_drive);
    device.store->put(QStringLiteral("x"), QStringLiteral("synced before"));
    QVERIFY(device.sync().ok());
    const QString lastSync = *device.prefs->getString(QStringLiteral("books_last_sync_at"));

    // Wipes the drive behind the engine's back while x is still marked as synced here.
    m_drive->files.clear();
    for (const QString& path : otherFiles)
        m_drive->files[path] = MemoryDrive::File { "-", m_drive->nextVersion++ };
    // A pending record shows that the stop covers uploads as well: y must not go up to the emptied
    // folder.
    device.store->put(QStringLiteral("y"), QStringLiteral("new here"));

    const SyncResult result = device.sync();
    QCOMPARE(result.error, std::optional<QString>(QStringLiteral("云端目录为空，已中止同步（防误删保护）")));
    QCOMPARE(device.status.value().phase, SyncPhase::failed);
    QVERIFY(!device.store->find(QStringLiteral("x"))->removed);
    QCOMPARE(device.memory->count(QStringLiteral("upload")), 1); // the first run's only
    // The time of the last sync stays put, so a stopped run does not pass for a completed one.
    QCOMPARE(*device.prefs->getString(QStringLiteral("books_last_sync_at")), lastSync);
    // The stopped run still enters the history, with its error.
    QVERIFY(!device.sessions.last().ok);
    QCOMPARE(device.sessions.last().error, result.error);
}

void CloudSyncEngineTest::removingTooManyRecordsStopsTheRun_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("missing");
    QTest::addColumn<bool>("stops");
    // The rows fit a guard that needs both at least 20 missing records and more than half of those
    // synced: 20 of 30 stops, 19 of 30 is too few, and 20 of 40 is not above half.
    QTest::newRow("25 of 40") << 40 << 25 << true;
    QTest::newRow("20 of 30") << 30 << 20 << true;
    QTest::newRow("19 of 30, under the floor") << 30 << 19 << false;
    QTest::newRow("9 of 10, under the floor") << 10 << 9 << false;
    QTest::newRow("20 of 40, half") << 40 << 20 << false;
}

void CloudSyncEngineTest::removingTooManyRecordsStopsTheRun()
{
    QFETCH(int, records);
    QFETCH(int, missing);
    QFETCH(bool, stops);
    Device device(m_drive);
    for (int i = 0; i < records; ++i)
        device.store->put(QStringLiteral("r%1").arg(i), QStringLiteral("body"));
    QVERIFY(device.sync().ok());
    // Erases the files alone; the records here stay marked as synced, which is what makes them
    // count as missing.
    for (int i = 0; i < missing; ++i)
        m_drive->files.erase(QStringLiteral("books/r%1.json").arg(i));

    const SyncResult result = device.sync();
    const int live = int(device.store->liveBodies().size());
    if (stops) {
        QCOMPARE(result.error,
            std::optional<QString>(QStringLiteral("云端缺少 %1 条已同步记录，已中止同步（防误删保护）").arg(missing)));
        // The stop comes before the first removal, so all records are still live and not just some
        // of them.
        QCOMPARE(live, records);
    } else {
        QVERIFY2(result.ok(), qPrintable(result.error.value_or(QString())));
        QCOMPARE(result.removed, missing);
        QCOMPARE(live, records - missing);
    }
    // In neither case is a delete sent: the files are already gone, and removal here means marking
    // the local record.
    QCOMPARE(device.memory->count(QStringLiteral("delete")), 0);
}

void CloudSyncEngineTest::fileMissingOnlyFromTheListingIsKept_data()
{
    QTest::addColumn<MissingRemotePolicy>("policy");
    QTest::newRow("tombstone") << MissingRemotePolicy::tombstone;
    QTest::newRow("self heal") << MissingRemotePolicy::selfHeal;
}

void CloudSyncEngineTest::fileMissingOnlyFromTheListingIsKept()
{
    QFETCH(MissingRemotePolicy, policy);
    Device device(m_drive);
    // Builds again to apply the policy of this row, before the store holds records or a run has
    // taken place.
    device.build(policy);
    device.store->put(QStringLiteral("x"), QStringLiteral("mine"));
    // Keeps a record file in the listing when x drops out of it, so that the guard against an
    // empty folder does not answer first.
    device.store->put(QStringLiteral("y"), QStringLiteral("other"));
    QVERIFY(device.sync().ok());
    // Another device's newer copy, which a stale upload must not replace.
    putRemote(*m_drive, QStringLiteral("x"),
        recordFile(QStringLiteral("x"), QStringLiteral("newer"), QStringLiteral("2099-01-01T00:00:00.000Z"), 9));

    // The file stays on the drive and can still be fetched; the listing alone leaves it out, as an
    // incomplete answer would.
    device.memory->hiddenFromListing = { QStringLiteral("x.json") };
    const SyncResult incomplete = device.sync();
    QVERIFY(!incomplete.ok());
    QVERIFY2(incomplete.error->contains(QStringLiteral("云端列表不完整")), qPrintable(*incomplete.error));
    // Neither policy may act on such a listing: tombstoning would lose x here, and healing would
    // overwrite the newer copy on the drive.
    QCOMPARE(device.store->find(QStringLiteral("x"))->body, QStringLiteral("mine"));
    QVERIFY(!device.store->find(QStringLiteral("x"))->removed);
    QCOMPARE(remoteBody(*m_drive, QStringLiteral("x")), QStringLiteral("newer"));

    device.memory->hiddenFromListing.clear();
    const SyncResult complete = device.sync();
    QVERIFY(complete.ok());
    // With the full listing back, the run takes the newer copy as usual, so the failed run left
    // nothing in the way.
    QCOMPARE(device.store->find(QStringLiteral("x"))->body, QStringLiteral("newer"));

    // Really gone: removed here, or uploaded again, by the policy.
    m_drive->files.erase(QStringLiteral("books/x.json"));
    const SyncResult gone = device.sync();
    QVERIFY(gone.ok());
    if (policy == MissingRemotePolicy::tombstone) {
        QCOMPARE(gone.removed, 1);
        QVERIFY(device.store->find(QStringLiteral("x"))->removed);
    } else {
        // Self-healing sends the copy pulled a moment ago, so the body is the newer one and not
        // this device's first text.
        QCOMPARE(gone.pushed, 1);
        QCOMPARE(remoteBody(*m_drive, QStringLiteral("x")), QStringLiteral("newer"));
    }
}

void CloudSyncEngineTest::unusableRemoteFilesSkipOnlyThemselves()
{
    Device device(m_drive);
    device.store->put(QStringLiteral("anchor"), QStringLiteral("-"));
    QVERIFY(device.sync().ok());

    const QString later = QStringLiteral("2099-01-01T00:00:00.000Z");
    // The revision is text where a number is needed; the local copy seeded further down is older,
    // so accepting this file would overwrite it.
    putRemote(*m_drive, QStringLiteral("bad-rev"),
        R"({"id":"bad-rev","updatedAt":"2099-01-01T00:00:00.000Z","revision":"seven","removed":false,"body":"x"})");
    // Valid JSON, but not an object with fields.
    putRemote(*m_drive, QStringLiteral("array"), "[1,2,3]");
    putRemote(
        *m_drive, QStringLiteral("number-time"), R"({"id":"number-time","updatedAt":12345,"revision":1,"body":"x"})");
    // Cut off in the middle, so parsing itself fails.
    putRemote(*m_drive, QStringLiteral("broken"), "{\"id\": \"broken\", ");
    // Id, time and revision are well formed here and in the next file, so the failure comes from
    // reading the body and not from those fields.
    putRemote(*m_drive, QStringLiteral("codec-refuses"),
        R"({"id":"codec-refuses","updatedAt":"2099-01-01T00:00:00.000Z","revision":1,"body":5})");
    putRemote(*m_drive, QStringLiteral("codec-throws"),
        R"({"id":"codec-throws","updatedAt":"2099-01-01T00:00:00.000Z","revision":1,"body":["x"]})");
    // File name and id inside disagree. The file is passed over without counting as a failure, and
    // no record is made under either name.
    putRemote(*m_drive, QStringLiteral("wrong-id"),
        recordFile(QStringLiteral("someone-else"), QStringLiteral("x"), later, 1));
    putRemote(*m_drive, QStringLiteral("good"),
        recordFile(QStringLiteral("good"), QStringLiteral("from the drive"), later, 1));
    device.store->seed(
        synced(QStringLiteral("bad-rev"), QStringLiteral("kept"), QStringLiteral("2020-01-01T00:00:00.000Z"), 1));
    device.store->put(QStringLiteral("mine"), QStringLiteral("to upload"));

    const SyncResult result = device.sync();
    QCOMPARE(result.pulled, 1);
    QCOMPARE(result.pushed, 1); // the push phase still ran
    QCOMPARE(device.store->find(QStringLiteral("good"))->body, QStringLiteral("from the drive"));
    QCOMPARE(remoteBody(*m_drive, QStringLiteral("mine")), QStringLiteral("to upload"));
    QCOMPARE(device.store->find(QStringLiteral("bad-rev"))->body, QStringLiteral("kept"));
    QVERIFY(!device.store->find(QStringLiteral("someone-else")));
    // Each unusable file is reported; the one that names another record is not this kind's file.
    QVERIFY(!result.ok());
    // The six are bad-rev, array, number-time, broken, codec-refuses and codec-throws.
    QVERIFY2(result.error->startsWith(QStringLiteral("6 条记录未能同步")), qPrintable(*result.error));
    // One pull and one push succeeded, yet failures of single records are enough to mark the whole
    // run as failed.
    QCOMPARE(device.status.value().phase, SyncPhase::failed);
}

void CloudSyncEngineTest::localEditDuringItsUploadStaysPending()
{
    Device device(m_drive);
    device.store->put(QStringLiteral("x"), QStringLiteral("first"));
    // The hook runs ahead of each backend call, so the edit lands after the engine has chosen the
    // bytes to send and before the upload is done.
    device.memory->before = [&](const QString& op, const QString&) {
        // Testing for the old body makes the edit happen once; otherwise the second run's upload
        // would bring about another edit.
        if (op == QLatin1String("upload") && device.store->find(QStringLiteral("x"))->body == QLatin1String("first"))
            device.store->put(QStringLiteral("x"), QStringLiteral("second"));
    };

    const SyncResult first = device.sync();
    QVERIFY(first.ok());
    QCOMPARE(remoteBody(*m_drive, QStringLiteral("x")), QStringLiteral("first"));
    // Marking the record as synced after this upload would hide the second text from later runs,
    // and it would not reach the drive.
    QCOMPARE(device.store->find(QStringLiteral("x"))->status, QStringLiteral("pending"));

    QVERIFY(device.sync().ok());
    QCOMPARE(remoteBody(*m_drive, QStringLiteral("x")), QStringLiteral("second"));
    QCOMPARE(device.store->find(QStringLiteral("x"))->status, QStringLiteral("synced"));
}

void CloudSyncEngineTest::localEditBeforeAPullIsNotOverwritten()
{
    Device device(m_drive);
    device.store->put(QStringLiteral("x"), QStringLiteral("old"));
    QVERIFY(device.sync().ok());
    // Stamped with the store's present time, so it is later than the copy synced above and the run
    // sets out to pull it.
    putRemote(*m_drive, QStringLiteral("x"),
        recordFile(QStringLiteral("x"), QStringLiteral("remote"), test::syncTimeText(device.store->nowMicros()), 2));
    // The edit arrives during the download, between the decision to pull and the write into the
    // store.
    device.memory->before = [&](const QString& op, const QString&) {
        if (op == QLatin1String("download") && device.store->find(QStringLiteral("x"))->body == QLatin1String("old"))
            device.store->put(QStringLiteral("x"), QStringLiteral("edited here"));
    };

    const SyncResult first = device.sync();
    QVERIFY(first.ok());
    // The record changed after it was compared, so the downloaded copy is dropped and not counted.
    QCOMPARE(first.pulled, 0);
    QCOMPARE(device.store->find(QStringLiteral("x"))->body, QStringLiteral("edited here"));

    // The edit was stamped after the remote copy, so comparing the times now leads to an upload.
    QVERIFY(device.sync().ok());
    QCOMPARE(remoteBody(*m_drive, QStringLiteral("x")), QStringLiteral("edited here"));
}

void CloudSyncEngineTest::newDriveIsComparedNotOverwritten()
{
    // This device has synced with the drive folder /A.
    Device device(m_drive);
    // Replaces the backend from the constructor before the first run, so /A is the first drive
    // this device remembers.
    device.build(MissingRemotePolicy::tombstone, QStringLiteral("/A"));
    for (const char* id : { "same", "stale", "deleted-elsewhere", "only-here", "edited-here" })
        device.store->put(QString::fromLatin1(id), QStringLiteral("v1"));
    QVERIFY(device.sync().ok());
    // Makes this record pending when the drive changes, unlike the other four.
    device.store->put(QStringLiteral("edited-here"), QStringLiteral("v2 here"));

    // Another device has filled /B: a newer copy, a deletion, an older copy and this very version.
    auto driveB = std::make_shared<MemoryDrive>();
    // Five seconds (5000000 microseconds) ahead of the store's clock, so these copies are later
    // than what this device holds.
    const QString later = test::syncTimeText(device.store->nowMicros() + 5000000);
    const TestRecord* same = device.store->find(QStringLiteral("same"));
    // Takes time, revision and body from the local record, so both sides hold the same version and
    // nothing needs to move.
    putRemote(*driveB, QStringLiteral("same"),
        recordFile(QStringLiteral("same"), QStringLiteral("v1"), same->updatedAt, same->revision));
    putRemote(*driveB, QStringLiteral("stale"),
        recordFile(QStringLiteral("stale"), QStringLiteral("v2 elsewhere"), later, 2));
    putRemote(*driveB, QStringLiteral("deleted-elsewhere"),
        recordFile(QStringLiteral("deleted-elsewhere"), QStringLiteral("v1"), later, 2, true));
    putRemote(*driveB, QStringLiteral("edited-here"),
        recordFile(QStringLiteral("edited-here"), QStringLiteral("v1"), QStringLiteral("2020-01-01T00:00:00.000Z"), 1));

    // Must come before build(), which hands this pointer to the new backend.
    device.drive = driveB;
    device.build(MissingRemotePolicy::tombstone, QStringLiteral("/B"));
    device.store->calls.clear();
    const SyncResult result = device.sync();
    QVERIFY2(result.ok(), qPrintable(result.error.value_or(QString())));

    // Tags from /A say nothing about /B. Both drives number their files from the same start, so an
    // equal tag could belong to different content and hide it.
    QCOMPARE(device.store->calls.count(QStringLiteral("forgetEntityTags")), 1);
    QCOMPARE(device.store->find(QStringLiteral("stale"))->body, QStringLiteral("v2 elsewhere"));
    QCOMPARE(remoteBody(*driveB, QStringLiteral("stale")), QStringLiteral("v2 elsewhere"));
    QVERIFY(device.store->find(QStringLiteral("deleted-elsewhere"))->removed);
    // Absent from /B, but never synced with it, so this counts as a record to upload and not as
    // one deleted elsewhere.
    QCOMPARE(remoteBody(*driveB, QStringLiteral("only-here")), QStringLiteral("v1"));
    QCOMPARE(remoteBody(*driveB, QStringLiteral("edited-here")), QStringLiteral("v2 here"));
    QCOMPARE(device.memory->count(QStringLiteral("upload")), 2); // only-here and edited-here
    QVERIFY(device.prefs->getString(QStringLiteral("books_sync_backend_fp"))->endsWith(QStringLiteral("|/B")));

    // From now on an ordinary drive: nothing more to do.
    device.memory->calls.clear();
    QVERIFY(device.sync().ok());
    QCOMPARE(device.memory->calls, QStringList { QStringLiteral("list books") });
}

void CloudSyncEngineTest::sameDriveWrittenDifferentlyIsNoChange_data()
{
    QTest::addColumn<QString>("serverUrl");
    QTest::addColumn<bool>("changed");
    QTest::newRow("trailing slash") << QStringLiteral("https://dav.example.com/dav/") << false;
    QTest::newRow("host in capitals") << QStringLiteral("https://DAV.Example.COM/dav") << false;
    // Surrounding blanks and the case of scheme and host do not matter for the comparison.
    QTest::newRow("scheme in capitals, blanks") << QStringLiteral("  HTTPS://dav.example.com/dav  ") << false;
    // The path keeps its case, so /DAV is another folder than /dav.
    QTest::newRow("another folder") << QStringLiteral("https://dav.example.com/DAV") << true;
    QTest::newRow("another host") << QStringLiteral("https://dav2.example.com/dav") << true;
}

void CloudSyncEngineTest::sameDriveWrittenDifferentlyIsNoChange()
{
    QFETCH(QString, serverUrl);
    QFETCH(bool, changed);
    Device device(m_drive);
    device.store->put(QStringLiteral("x"), QStringLiteral("v1"));
    QVERIFY(device.sync().ok());

    // The same MemoryDrive stays behind the new address, so the address alone can make the engine
    // see a change.
    device.build(MissingRemotePolicy::tombstone, QStringLiteral("/QxReader"), test::webdavCredential(serverUrl));
    device.store->calls.clear();
    QVERIFY(device.sync().ok());
    // Forgetting the stored tags is the visible sign that the engine takes the drive for a new
    // one.
    QCOMPARE(device.store->calls.contains(QStringLiteral("forgetEntityTags")), changed);
}

void CloudSyncEngineTest::rateLimitStreakEndsTheRun_data()
{
    QTest::addColumn<QString>("answers"); // per download: R rate-limited, S served
    QTest::addColumn<bool>("ends");
    QTest::newRow("three in a row") << QStringLiteral("RRRSSS") << true;
    QTest::newRow("a success between") << QStringLiteral("RRSRRS") << false;
}

void CloudSyncEngineTest::rateLimitStreakEndsTheRun()
{
    QFETCH(QString, answers);
    QFETCH(bool, ends);
    Device device(m_drive);
    device.store->put(QStringLiteral("anchor"), QStringLiteral("-"));
    device.store->put(QStringLiteral("mine"), QStringLiteral("-"));
    QVERIFY(device.sync().ok());
    const QString lastSync = *device.prefs->getString(QStringLiteral("books_last_sync_at"));
    for (int i = 0; i < answers.size(); ++i)
        putRemote(*m_drive, QStringLiteral("r%1").arg(i),
            recordFile(
                QStringLiteral("r%1").arg(i), QStringLiteral("x"), QStringLiteral("2099-01-01T00:00:00.000Z"), 1));
    // A pending upload shows whether the push phase is reached after the downloads.
    device.store->put(QStringLiteral("mine"), QStringLiteral("changed"));
    int downloads = 0;
    device.memory->before = [&](const QString& op, const QString&) {
        // The index moves on downloads alone, because && skips it for other calls. There is one
        // answer per remote file, so a repeated download would run past the end.
        if (op == QLatin1String("download") && answers.at(downloads++) == QLatin1Char('R'))
            throw CloudError(QStringLiteral("WebDAV 下载失败: HTTP 429"), 429);
    };

    const SyncResult result = device.sync();
    QVERIFY(!result.ok());
    QCOMPARE(device.status.value().phase, SyncPhase::failed);
    // The time stays put in both rows: single failures hold it back just as an aborted run does.
    QCOMPARE(*device.prefs->getString(QStringLiteral("books_last_sync_at")), lastSync);
    if (ends) {
        QCOMPARE(*result.error, QStringLiteral("云盘限流（连续 3 次 429/503），已中止本轮，稍后自动续传"));
        // RRRSSS stops at the third refusal, so the three files that would have been served are
        // not asked for.
        QCOMPARE(downloads, 3);
        QCOMPARE(device.memory->count(QStringLiteral("upload")), 2); // the first run's, nothing after the stop
    } else {
        // RRSRRS gets no further than two in a row, since each success starts the count anew: four
        // failures, two pulls, and the pending record still goes up.
        QVERIFY2(result.error->startsWith(QStringLiteral("4 条记录未能同步")), qPrintable(*result.error));
        QCOMPARE(result.pulled, 2);
        QCOMPARE(result.pushed, 1);
    }
}

void CloudSyncEngineTest::runAskedForWhileBusyRunsOnceAfterwards()
{
    // Declared before the device and so destroyed after it, which keeps the clock alive while the
    // engine may still have a timer on it.
    FakeClock clock;
    Clock::setCurrent(&clock);
    Device device(m_drive);
    AsyncEvent gate;
    // Holds the listing back until gate.set(), which keeps the first run busy for as long as the
    // check needs.
    device.memory->listingGate = &gate;

    // The task starts at once and stops at the gate. It is kept and not awaited here, since
    // waiting now would block for good.
    QCoro::Task<SyncResult> running = device.engine->sync(QStringLiteral("手动"));
    for (int i = 0; i < 3; ++i) {
        const SyncResult busy = device.sync();
        // The refusal is returned at once as an ordinary result, with busy as its trigger and no
        // time spent.
        QCOMPARE(busy.trigger, QStringLiteral("busy"));
        QCOMPARE(busy.error, std::optional<QString>(QStringLiteral("上一次同步还在进行")));
        QCOMPARE(busy.ms, qint64(0));
    }
    QCOMPARE(device.sessions.size(), 0); // refused runs leave no history
    gate.set();
    QVERIFY(test::await(std::move(running)).ok());
    QCOMPARE(device.memory->count(QStringLiteral("list")), 1);

    // One millisecond short of the delay nothing may start; the next millisecond sets off the
    // rerun.
    clock.advance(CloudSyncEngine::rerunDelayMs - 1);
    QCOMPARE(device.memory->count(QStringLiteral("list")), 1);
    clock.advance(1);
    // The fake clock only fires the timer; the run itself still needs the event loop to finish.
    QVERIFY(test::waitUntil([&] { return device.sessions.size() == 2; }));
    QCOMPARE(device.sessions[1].trigger, QStringLiteral("自动"));
    clock.advance(10000);
    // Gives the real event loop a moment, so that a wrongly queued third run would have the chance
    // to show up.
    QTest::qWait(20);
    QCOMPARE(device.sessions.size(), 2); // exactly one more run
}

void CloudSyncEngineTest::burstOfChangesLeadsToOneRun()
{
    FakeClock clock;
    Clock::setCurrent(&clock);
    Device device(m_drive);
    // Ten changes 100 ms apart, each of which has to restart the delay and not add a run of its
    // own.
    for (int i = 0; i < 10; ++i) {
        device.engine->scheduleAutoSync();
        clock.advance(100);
    }
    // The last change was at 900 ms and the clock now stands at 1000, so 100 of the delay have
    // passed already; this step stops one millisecond before it ends.
    clock.advance(CloudSyncEngine::autoSyncDelayMs - 100 - 1);
    QCOMPARE(device.memory->count(QStringLiteral("list")), 0);
    clock.advance(1);
    QVERIFY(test::waitUntil([&] { return device.sessions.size() == 1; }));
    QCOMPARE(device.sessions[0].trigger, QStringLiteral("自动"));
    clock.advance(10000);
    QTest::qWait(20);
    QCOMPARE(device.memory->count(QStringLiteral("list")), 1);
}

void CloudSyncEngineTest::unsafeIdsFromTheListingAreIgnored()
{
    Device device(m_drive);
    device.store->put(QStringLiteral("anchor"), QStringLiteral("-"));
    QVERIFY(device.sync().ok());
    const QString later = QStringLiteral("2099-01-01T00:00:00.000Z");
    // One case per reason: a parent path, a leading dot, a blank, non-ASCII letters, a slash, and
    // 129 letters that fail by length alone.
    const QStringList unsafe { QStringLiteral("../escape"), QStringLiteral(".hidden"), QStringLiteral("with space"),
        QStringLiteral("中文"), QStringLiteral("a/b"), QString(129, QLatin1Char('a')) };
    // The counterpart: hyphen, underscore, digits and a dot inside the id must stay allowed.
    putRemote(
        *m_drive, QStringLiteral("ok-1_2.x"), recordFile(QStringLiteral("ok-1_2.x"), QStringLiteral("x"), later, 1));
    device.memory->calls.clear();

    // These names are added to the listing alone, with no file behind them, so trying to fetch one
    // would show in the download count.
    for (const QString& id : unsafe)
        device.memory->extraListing.append(
            CloudFile { id + QStringLiteral(".json"), std::nullopt, QStringLiteral("t") });

    const SyncResult result = device.sync();
    // Unlike an unreadable record file, an unsafe name is passed over without failing the run.
    QVERIFY(result.ok());
    QCOMPARE(result.pulled, 1);
    QCOMPARE(device.memory->count(QStringLiteral("download")), 1);
    for (const QString& id : unsafe)
        QVERIFY2(!device.store->find(id), qPrintable(id));
}

// Supplies a QCoreApplication, whose event loop the waits and coroutines need, without asking for
// a display.
QTEST_GUILESS_MAIN(CloudSyncEngineTest)
#include "CloudSyncEngineTest.moc"
