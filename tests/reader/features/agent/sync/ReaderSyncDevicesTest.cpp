/*
 * Runs one or two complete reader devices against one shared drive and checks that books,
 * highlights and sessions end up alike on them. The tests change a device's library, apply a
 * credential, which gives the device its engines and starts a first run, and then ask for more
 * runs. The drive is either a local WebDAV server, reached directly or through a proxy that
 * injects faults, or files held in memory, whose backends record the calls made on them. After a
 * run has been started by a credential or a timer, a test has to wait until sync is no longer busy
 * before it compares records or reads the status.
 */
#include <QtTest>

#include <QRandomGenerator>

#include "ReaderSyncTestSupport.h"
#include "account/cloud/engine/CloudSyncEngine.h"
#include "platform/Clock.h"
#include "reader/features/reader/KernelCalls.h"
#include "support/FaultProxy.h"
#include "support/WebDavServer.h"

using namespace veskly;
using test::Device;
using test::FaultProxy;
using test::highlight;
using test::WebDavServer;

namespace {

// Used when VESKLY_SYNC_SEED is unset or is not a valid int, so that a plain run picks the same
// faults each time.
constexpr quint32 kDefaultSeed = 20261216;
// 10 * 60 * 1000 = 600000 ms. The product stays within int range, so widening to qint64 afterwards
// loses nothing.
constexpr qint64 kSkewMs = 10 * 60 * 1000;
const QString kStarter = QStringLiteral("bundled-0123456789abcdef");
const QString kHostile = QStringLiteral("'); DROP TABLE highlights; -- \"</script>\\u2028`${x}`");

// Puts a device's engines on a drive held in memory, without pacing.
void onMemoryDrive(Device& device, const std::shared_ptr<test::MemoryDrive>& drive)
{
    // The lambda holds its own shared_ptr, so the drive lives as long as the factory. Each backend
    // it makes works on the same files, and the credential is ignored, so its address is never
    // contacted.
    device.sync->setBackendFactory(
        [drive](const CloudCredential&) { return std::make_unique<test::MemoryBackend>(drive); });
    device.sync->setThrottleFactory([] { return std::make_shared<SyncThrottle>(0); });
}

void putFile(test::MemoryDrive& drive, const QString& path, const QByteArray& bytes)
{
    // Each write takes a fresh version, also when the path already exists: with nextVersion at 7
    // the file gets 7 and the next write gets 8. Reusing a version would make a replaced file look
    // unchanged.
    drive.files[path] = test::MemoryDrive::File { bytes, drive.nextVersion++ };
}

} // namespace

// Each slot builds its own devices and drive, so the tests share no state and can be run singly or
// in any order.
class ReaderSyncDevicesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void changesAreMarkedWithoutEngines();
    void twoDevicesConverge();
    void manyChangesTravelInOneRun();
    void wronglyTypedRecordsSkipOnlyThemselves();
    void oneChangeMakesOneRun();
};

// Changes made before a drive is set up are uploaded later, and a deletion made then is not pulled
// back.
void ReaderSyncDevicesTest::changesAreMarkedWithoutEngines()
{
    Device a(QStringLiteral("A"));
    a.addBook(QStringLiteral("1700000000001"), QStringLiteral("早先导入"));
    a.putHighlight(highlight(QStringLiteral("hl-1"), QStringLiteral("1700000000001"),
        QStringLiteral("epubcfi(/6/4!/4/2,/1:0,/1:5)"), 1700000000100));
    a.putHighlight(highlight(QStringLiteral("hl-2"), QStringLiteral("1700000000001"),
        QStringLiteral("epubcfi(/6/4!/4/4,/1:0,/1:5)"), 1700000000200));
    // Guards the premise: if engines already existed, the pending mark checked below would say
    // nothing about changes made without a drive.
    QVERIFY(!a.sync->hasEngines());
    const SyncStateTable books = test::await(a.state->readTable(SyncTable::books));
    // The first find has to come before the dereference: a missing row then fails the check
    // instead of crashing the test.
    QVERIFY(books.find(QStringLiteral("1700000000001")) && books.find(QStringLiteral("1700000000001"))->isPending());

    WebDavServer server(WebDavServer::Kind::Apache);
    const CloudCredential credential = test::webdavCredential(server.baseUrl(), server.user(), server.password());
    Device b(QStringLiteral("B"));
    // B connects while the drive is still empty, so the highlights it holds later can only have
    // come from A.
    test::await(b.sync->applyCredential(credential));
    QVERIFY(test::waitUntil([&] { return !b.sync->isBusy(); }, 60000));

    // B, once connected, gets the highlight; then disconnects and deletes it meanwhile.
    test::await(a.sync->applyCredential(credential));
    QVERIFY(test::waitUntil([&] { return !a.sync->isBusy(); }, 60000));
    QVERIFY(b.syncOnce());
    QCOMPARE(b.highlightRecords(), a.highlightRecords());
    test::await(b.sync->applyCredential(std::nullopt));
    QVERIFY(!b.sync->hasEngines());
    // The full highlight is loaded before the delete because highlightRemoved takes the record
    // itself, which can no longer be read from the store afterwards.
    const Highlight gone = *test::await(b.highlights->loadById(QStringLiteral("hl-2")));
    // Deleting from the store and telling sync are two separate calls. Both are needed here: the
    // first changes the library, the second reports the deletion while B has no engines.
    test::await(b.highlights->removeSilent(gone.bookId, gone.id));
    b.sync->highlightRemoved(gone.bookId, gone);
    b.settle();

    // The drive still holds hl-2 at this point, and B no longer does. The run has to treat that as
    // a deletion to send, not as a new record to fetch.
    test::await(b.sync->applyCredential(credential));
    QVERIFY(test::waitUntil([&] { return !b.sync->isBusy(); }, 60000));
    // A goes first to take the deletion. B then runs once more, to show that A did not put the
    // highlight back on the drive.
    QVERIFY(a.syncOnce());
    QVERIFY(b.syncOnce());
    // Both devices are checked by name because the comparison below would also pass if both had
    // kept hl-2.
    QVERIFY(!b.highlightRecords().contains(QStringLiteral("hl-2")));
    QVERIFY(!a.highlightRecords().contains(QStringLiteral("hl-2")));
    QCOMPARE(b.highlightRecords(), a.highlightRecords());
}

// Two installations (one ten minutes ahead) on one WebDAV folder through a proxy that injects
// faults: books, highlights with thoughts and AI threads, bookmarks, progress, sessions, a book
// deletion and the same starter book on both.
void ReaderSyncDevicesTest::twoDevicesConverge()
{
    bool given = false;
    // The value is read as an int, so a number above 2147483647 counts as not given and the
    // default seed is used.
    const quint32 seed = quint32(qEnvironmentVariableIntValue("VESKLY_SYNC_SEED", &given));
    const quint32 used = given ? seed : kDefaultSeed;
    qInfo("reader sync seed %u (replay with VESKLY_SYNC_SEED=%u)", used, used);

    WebDavServer server(WebDavServer::Kind::Apache);
    FaultProxy proxy(server.origin());
    // The proxy's address is joined with the server's own base path, so the devices' requests pass
    // through the proxy and can be failed and counted there.
    const CloudCredential credential
        = test::webdavCredential(proxy.baseUrl() + server.basePath(), server.user(), server.password());
    Device a(QStringLiteral("A"));
    Device b(QStringLiteral("B"));
    b.state->setClockSkewMs(kSkewMs);

    // Before the drive: both import the starter book.
    a.addBook(kStarter, QStringLiteral("菜根谭"));
    // Neither device got this book from the other, yet both records have the same id, so
    // connecting has to join them into one book.
    b.addBook(kStarter, QStringLiteral("菜根谭"));
    // The devices connect one after the other: A's run is over before B's starts, so B meets the
    // starter book A has already sent.
    for (Device* d : { &a, &b }) {
        test::await(d->sync->applyCredential(credential));
        QVERIFY(test::waitUntil([&] { return !d->sync->isBusy(); }, 60000));
    }

    // Work on both, synced through faults.
    const QString doomed = QStringLiteral("1700000000002");
    a.addBook(doomed, QStringLiteral("要删的书"));
    Highlight h1
        = highlight(QStringLiteral("hl-a1"), kStarter, QStringLiteral("epubcfi(/6/2!/4/2,/1:0,/1:9)"), 1700000001000);
    h1.notes.append(HighlightNote { QStringLiteral("note-1"), QStringLiteral("想法一"), h1.createdAt, std::nullopt });
    AiThread thread;
    thread.id = QStringLiteral("ait-1");
    thread.createdAt = h1.createdAt;
    thread.messages.append(
        AiMessage { AiRole::user, QStringLiteral("这是什么意思？"), h1.createdAt, QStringLiteral("explain") });
    thread.messages.append(AiMessage { AiRole::assistant, QStringLiteral("意思是……"), h1.createdAt, std::nullopt });
    h1.aiThreads.append(thread);
    a.putHighlight(h1);
    // This highlight belongs to the book that B deletes later. It has to vanish together with the
    // book, which the check on hl-a3 near the end confirms.
    a.putHighlight(
        highlight(QStringLiteral("hl-a3"), doomed, QStringLiteral("epubcfi(/6/2!/4/8,/1:0,/1:3)"), 1700000003000));
    // The hostile text goes into the position as well as the text and chapter title, so it travels
    // through storage, the drive and the script call in several fields.
    Highlight hostile = highlight(
        QStringLiteral("hl-b2"), kStarter, QStringLiteral("epubcfi(/6/2!/4/4,/1:0,/1:4)") + kHostile, 1700000002000);
    hostile.text = kHostile;
    hostile.chapterTitle = kHostile;
    b.putHighlight(hostile);
    // The same passage marked on both: one of the two survives everywhere.
    a.putHighlight(
        highlight(QStringLiteral("hl-a5"), kStarter, QStringLiteral("epubcfi(/6/2!/4/6,/1:0,/1:2)"), 1700000005000));
    b.putHighlight(
        highlight(QStringLiteral("hl-b5"), kStarter, QStringLiteral("epubcfi(/6/2!/4/6,/1:0,/1:2)"), 1700000006000));
    a.writeSession(QStringLiteral("a-s1"), kStarter, 120);
    b.writeSession(QStringLiteral("b-s1"), kStarter, 300);
    // B changes the bookmarks and A, just below, the progress of the same book. Taking either
    // whole record over the other would lose one of the changes, so the merge has to work by
    // field.
    b.editBook(kStarter, [](Book& book) {
        book.bookmarks.prepend(Bookmark { QStringLiteral("bm-1"), QStringLiteral("epubcfi(/6/8)"),
            QStringLiteral("第三章"), 0.4, QDateTime::fromMSecsSinceEpoch(1700000007000) });
    });
    a.saveProgress(kStarter, QStringLiteral("epubcfi(/6/10!/4/2)"), 0.55);

    // Each rule is built by a lambda called on the spot, so only the fields that matter are set
    // and the others keep their defaults. The faults are two server errors, a connection reset
    // before the answer and a body cut short.
    proxy.setRandomFaults(used, 0.08,
        { [] {
             FaultProxy::Rule r;
             r.fault = FaultProxy::Fault::Status;
             r.status = 500;
             return r;
         }(),
            [] {
                FaultProxy::Rule r;
                r.fault = FaultProxy::Fault::Status;
                r.status = 502;
                return r;
            }(),
            [] {
                FaultProxy::Rule r;
                r.fault = FaultProxy::Fault::ResetBeforeAnswer;
                return r;
            }(),
            [] {
                FaultProxy::Rule r;
                r.fault = FaultProxy::Fault::CutBody;
                return r;
            }() });
    // A runs before B, so what A sends can reach B in the same round, while what B sends reaches A
    // in the next round at the earliest. One round would not be enough even without faults.
    for (int round = 0; round < 4; ++round) {
        QVERIFY(a.syncOnce());
        QVERIFY(b.syncOnce());
    }

    // Later changes, still through faults: a thought edited, the doomed book deleted elsewhere.
    h1.notes[0] = h1.notes[0].copyWith(QStringLiteral("想法一（改）"), QDateTime::fromMSecsSinceEpoch(1700000009000));
    // h1 is still the full highlight, AI thread included, so writing it again under the same id
    // changes the thought without dropping the conversation.
    a.putHighlight(h1);
    for (int round = 0; round < 2; ++round) {
        QVERIFY(a.syncOnce());
        QVERIFY(b.syncOnce());
    }
    // Without this check a seed that happened to pick no fault would let the test pass without
    // having tried any.
    QVERIFY(!proxy.injected().isEmpty());
    proxy.clearFaults();
    QVERIFY(a.syncOnce());
    QVERIFY(b.syncOnce());
    // B must really hold the book before deleting it; otherwise its absence at the end would prove
    // nothing.
    QVERIFY(b.bookFields().contains(doomed));
    b.deleteBook(doomed);

    // Quiet again: rounds until nothing moves.
    int rounds = 0;
    // Starts as true so that at least one round runs. If B sends its deletion in round 1, A, which
    // went before it, takes it in round 2, and round 3 can be the quiet one. The fourth is slack.
    bool moved = true;
    while (moved && rounds < 4) {
        ++rounds;
        moved = false;
        for (Device* d : { &a, &b }) {
            QVERIFY(d->syncOnce());
            QCOMPARE(d->sync->status().phase == SyncPhase::failed, false);
            // Phase ok stands for a run that moved something; a quiet run ends as idle. The value
            // is accumulated, so a quiet B cannot hide that A still moved records.
            moved = moved || d->sync->status().phase == SyncPhase::ok;
        }
    }
    QVERIFY2(!moved, "the devices still moved records after four quiet rounds");

    // Nothing lost, nothing back, field by field alike.
    QCOMPARE(a.bookFields(), b.bookFields());
    QCOMPARE(a.highlightRecords(), b.highlightRecords());
    QCOMPARE(a.sessionRows(), b.sessionRows());
    const Book starter = a.book(kStarter);
    QCOMPARE(starter.bookmarks.size(), 1); // B's bookmark
    QCOMPARE(starter.lastCfi, std::optional<QString>(QStringLiteral("epubcfi(/6/10!/4/2)"))); // A's progress
    QVERIFY(!a.bookFields().contains(doomed));
    const QMap<QString, QString> marks = a.highlightRecords();
    QVERIFY(!marks.contains(QStringLiteral("hl-a3")));
    // Comparing two bools with != is true when exactly one holds, so both marks surviving fails,
    // and so does losing both. Which one wins is left open.
    QVERIFY(marks.contains(QStringLiteral("hl-b5")) != marks.contains(QStringLiteral("hl-a5")));
    // value() gives an empty string for a missing highlight, so a lost record fails the check
    // instead of crashing.
    QVERIFY(marks.value(QStringLiteral("hl-a1")).contains(QStringLiteral("想法一（改）")));
    QVERIFY(marks.value(QStringLiteral("hl-a1")).contains(QStringLiteral("意思是")));
    const std::optional<Highlight> stored = test::await(b.highlights->loadById(QStringLiteral("hl-b2")));
    QVERIFY(stored);
    QCOMPARE(stored->text, kHostile);
    // Cloud text reaches the reading page only as a JSON argument.
    const Json::array_t args { Json::array({ KernelCalls::highlightEntry(*stored) }) };
    const QString call = KernelCalls::call(QStringLiteral("addHighlights"), args);
    // Cuts off the 14 characters of "addHighlights(" and the last two characters of the call,
    // leaving the bare argument. That argument is the inner array, so parsed[0] is the single
    // highlight.
    const Json parsed = Json::parse(call.mid(QStringLiteral("addHighlights(").size()).chopped(2).toStdString());
    QCOMPARE(QString::fromStdString(parsed[0]["cfiRange"].get<std::string>()), stored->cfiRange);
    QCOMPARE(QString::fromStdString(parsed[0]["text"].get<std::string>()), kHostile);
    QCOMPARE(a.sessionRows().size(), 2);

    // A further round moves nothing and costs one listing per engine.
    proxy.clearRequests();
    for (Device* d : { &a, &b }) {
        QVERIFY(d->syncOnce());
        QCOMPARE(d->sync->status().phase, SyncPhase::idle);
    }
    QCOMPARE(proxy.countOf("PUT"), 0);
    QCOMPARE(proxy.countOf("GET"), 0);
    // Three engines (books, highlights, sessions) on two devices: 3 * 2 = 6.
    QCOMPARE(proxy.countOf("PROPFIND"), 6);
}

// A run that sends hundreds of highlights and sessions reads the first records one by one and
// the rest in one read: every record reaches the other device as it was written.
void ReaderSyncDevicesTest::manyChangesTravelInOneRun()
{
    auto drive = std::make_shared<test::MemoryDrive>();
    // The factories below capture this vector and the drive by reference, so both are declared
    // before the devices and outlive them. The pointers are only for looking at calls: ownership
    // goes to the device, and they hold only while it keeps its backends.
    std::vector<test::MemoryBackend*> backends;
    Device a(QStringLiteral("A"));
    Device b(QStringLiteral("B"));
    for (Device* d : { &a, &b }) {
        d->sync->setBackendFactory([&](const CloudCredential&) {
            auto backend = std::make_unique<test::MemoryBackend>(drive);
            backends.push_back(backend.get());
            return backend;
        });
        d->sync->setThrottleFactory([] { return std::make_shared<SyncThrottle>(0); });
        d->sync->setAutomaticRuns(false);
    }
    a.addBook(kStarter, QStringLiteral("菜根谭"));
    b.addBook(kStarter, QStringLiteral("菜根谭"));
    const int count = 260;
    for (int i = 0; i < count; ++i) {
        // Each highlight gets its own position and creation time. Marks on the same passage could
        // be merged into one, and the counts below would no longer be 260.
        Highlight h = highlight(QStringLiteral("hl-%1").arg(i), kStarter,
            QStringLiteral("epubcfi(/6/2!/4/%1,/1:0,/1:5)").arg(i), 1700000000000 + i);
        h.notes.append(HighlightNote {
            QStringLiteral("note-%1").arg(i), QStringLiteral("想法 %1").arg(i), h.createdAt, std::nullopt });
        // Stores and reports each highlight directly; one settle after the loop serves all 260.
        test::await(a.highlights->upsertSilent(kStarter, h));
        a.sync->highlightUpserted(kStarter, h);
        a.writeSession(QStringLiteral("s-%1").arg(i), kStarter, 60 + i);
    }
    a.settle();

    const CloudCredential credential = test::webdavCredential(QStringLiteral("http://127.0.0.1:1/dav"));
    // The slash is part of the prefix, so a folder whose name merely begins the same way is not
    // counted.
    const auto filesIn = [&](const QString& folder) {
        return std::count_if(drive->files.begin(), drive->files.end(),
            [&](const auto& file) { return file.first.startsWith(folder + QLatin1Char('/')); });
    };
    // The run that starts with the drive sends everything at once.
    test::await(a.sync->applyCredential(credential));
    QVERIFY(test::waitUntil([&] { return !a.sync->isBusy(); }, 60000));
    QCOMPARE(a.sync->status().phase, SyncPhase::ok);
    QCOMPARE(filesIn(QStringLiteral("highlights")), count);
    QCOMPARE(filesIn(QStringLiteral("sessions")), count);
    test::await(b.sync->applyCredential(credential));
    QVERIFY(test::waitUntil([&] { return !b.sync->isBusy(); }, 60000));
    QCOMPARE(b.highlightRecords().size(), count);
    // What B added to the starter book's record reaches A.
    QVERIFY(a.syncOnce());
    QCOMPARE(a.highlightRecords(), b.highlightRecords());
    QCOMPARE(a.sessionRows(), b.sessionRows());

    // Quiet: a further round on each lists and moves nothing.
    for (Device* d : { &a, &b }) {
        for (test::MemoryBackend* backend : backends)
            backend->calls.clear();
        QVERIFY(d->syncOnce());
        QCOMPARE(d->sync->status().phase, SyncPhase::idle);
        // Counts the calls that are not listings: a backend with one listing and one upload adds 2
        // - 1 = 1. The sum covers the other device's backends too, which were cleared just before.
        int others = 0;
        for (test::MemoryBackend* backend : backends)
            others += int(backend->calls.size()) - backend->count(QStringLiteral("list"));
        QCOMPARE(others, 0);
    }
}

// Highlight files whose members have the wrong types (another program wrote them) skip only
// themselves: the files after them are read, a highlight made here goes up, and the run's summary
// counts what it skipped, run after run, until the files are mended.
void ReaderSyncDevicesTest::wronglyTypedRecordsSkipOnlyThemselves()
{
    auto drive = std::make_shared<test::MemoryDrive>();
    Device a(QStringLiteral("A"));
    onMemoryDrive(a, drive);
    a.addBook(kStarter, QStringLiteral("菜根谭"));
    a.putHighlight(
        highlight(QStringLiteral("hl-mine"), kStarter, QStringLiteral("epubcfi(/6/2!/4/2,/1:0,/1:5)"), 1700000000100));

    const HighlightSyncCodec codec;
    Highlight good
        = highlight(QStringLiteral("hl-good"), kStarter, QStringLiteral("epubcfi(/6/2!/4/4,/1:0,/1:5)"), 1700000000200);
    // One valid row is the base for all three files, so each bad file differs from a good one only
    // in its id and a single member: a number as bookId, or a string as notes.
    HighlightSyncRow row = snapshotRow(good.id, good);
    row.state.updatedAt = QStringLiteral("2026-01-01T00:00:00.000Z");
    row.state.revision = 1;
    Json badBook = codec.encode(row);
    badBook["id"] = "hl-bad-book";
    badBook["bookId"] = 5;
    Json badNotes = codec.encode(row);
    badNotes["id"] = "hl-bad-notes";
    badNotes["notes"] = "x";
    // The names of both bad files sort before hl-good, and each file name matches the id inside
    // it.
    putFile(*drive, QStringLiteral("highlights/hl-bad-book.json"), QByteArray::fromStdString(badBook.dump()));
    putFile(*drive, QStringLiteral("highlights/hl-bad-notes.json"), QByteArray::fromStdString(badNotes.dump()));
    putFile(*drive, QStringLiteral("highlights/hl-good.json"), QByteArray::fromStdString(codec.encode(row).dump()));

    const CloudCredential credential = test::webdavCredential(QStringLiteral("http://127.0.0.1:1/dav"));
    test::await(a.sync->applyCredential(credential));
    QVERIFY(test::waitUntil([&] { return !a.sync->isBusy(); }, 60000));
    // The first pass checks the run started by the credential, the second the run made at the end
    // of the first pass.
    for (int round = 0; round < 2; ++round) {
        const QMap<QString, QString> marks = a.highlightRecords();
        // QMap returns its keys in ascending order, so the expected list has to be sorted too.
        QCOMPARE(marks.keys(), QStringList({ QStringLiteral("hl-good"), QStringLiteral("hl-mine") }));
        QVERIFY(drive->files.count(QStringLiteral("highlights/hl-mine.json")));
        // A failed phase here means that some records were skipped, not that the run stopped: the
        // good highlight has come in and the local one has gone up.
        QCOMPARE(a.sync->status().phase, SyncPhase::failed);
        const QString error = a.sync->status().result->error.value_or(QString());
        // The count has to be 2 in both passes, so skipped records are neither added up over runs
        // nor forgotten after the first.
        QVERIFY2(error.startsWith(QStringLiteral("2 条记录未能同步")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("hl-bad-book")), qPrintable(error));
        // The result is ignored on purpose, as this run is expected to end as failed again.
        a.syncOnce();
    }
}

// One change sets off one automatic run, of its own kind; leaving the window afterwards sends
// nothing more, while a change still unsent goes up when the window is left.
void ReaderSyncDevicesTest::oneChangeMakesOneRun()
{
    FakeClock clock;
    Clock::setCurrent(&clock);
    // Locals are destroyed in reverse order: the device goes first, then this guard resets the
    // clock, and the FakeClock goes last. Moving the guard below the device would switch clocks
    // while the device still exists.
    const auto restore = qScopeGuard([] { Clock::setCurrent(nullptr); });
    auto drive = std::make_shared<test::MemoryDrive>();
    std::vector<test::MemoryBackend*> backends;
    Device a(QStringLiteral("A"));
    a.sync->setBackendFactory([&](const CloudCredential&) {
        auto backend = std::make_unique<test::MemoryBackend>(drive);
        backends.push_back(backend.get());
        return backend;
    });
    a.sync->setThrottleFactory([] { return std::make_shared<SyncThrottle>(0); });
    a.addBook(kStarter, QStringLiteral("菜根谭"));
    test::await(a.sync->applyCredential(test::webdavCredential(QStringLiteral("http://127.0.0.1:1/dav"))));
    QVERIFY(test::waitUntil([&] { return !a.sync->isBusy(); }, 60000));
    // Turned on only after the first run has ended, so the runs counted below are those set off by
    // changes and by leaving the window.
    a.sync->setAutomaticRuns(true);

    // Matches a whole call or its leading words: "list" counts "list books" and "list highlights"
    // alike, while "list books" counts that folder alone. The added space keeps a longer word from
    // matching.
    const auto calls = [&](const QString& call) {
        int n = 0;
        for (test::MemoryBackend* backend : backends)
            n += int(std::count_if(backend->calls.begin(), backend->calls.end(),
                [&](const QString& c) { return c == call || c.startsWith(call + QLatin1Char(' ')); }));
        return n;
    };
    // Moves the fake clock by 4 * 60000 ms, four minutes in all. The wait after each step lets a
    // run finish before time goes on, so that a follow-up it schedules comes due in a later step.
    // Returns false if a run hangs.
    const auto quiet = [&] {
        for (int i = 0; i < 4; ++i) {
            clock.advance(60000); // past every debounce and rerun
            if (!test::waitUntil([&] { return !a.sync->isBusy(); }, 60000))
                return false;
        }
        return true;
    };
    const auto clearCalls = [&] {
        for (test::MemoryBackend* backend : backends)
            backend->calls.clear();
    };
    // Lets runs still due from the setup happen now, before counting begins.
    QVERIFY(quiet());

    clearCalls();
    a.putHighlight(
        highlight(QStringLiteral("hl-1"), kStarter, QStringLiteral("epubcfi(/6/2!/4/2,/1:0,/1:5)"), 1700000000100));
    QVERIFY(quiet());
    QCOMPARE(calls(QStringLiteral("list highlights")), 1);
    QCOMPARE(calls(QStringLiteral("list books")) + calls(QStringLiteral("list sessions")), 0);
    QCOMPARE(calls(QStringLiteral("upload highlights/hl-1.json")), 1);

    clearCalls();
    a.sync->scheduleStructural(); // the window is left
    QVERIFY(quiet());
    // A quiet run still lists its folder, so no listing at all shows that no engine ran.
    QCOMPARE(calls(QStringLiteral("list")), 0);

    // A change whose run failed is still unsent: leaving the window sends it.
    for (test::MemoryBackend* backend : backends)
        backend->before = [](const QString& op, const QString&) {
            // Only listings fail, which is enough to keep the session from being sent.
            if (op == QLatin1String("list"))
                throw CloudError(QStringLiteral("云盘服务器出错（HTTP 500）"), 500);
        };
    a.writeSession(QStringLiteral("s-1"), kStarter, 60);
    QVERIFY(quiet());
    QCOMPARE(a.sync->status().phase, SyncPhase::failed);
    // The hook has to be gone before the window is left, or the new run would fail in the same
    // way.
    for (test::MemoryBackend* backend : backends)
        backend->before = nullptr;
    // Clears the calls of the failed attempts, so the single listing expected below belongs to the
    // run set off by leaving the window.
    clearCalls();
    a.sync->scheduleStructural();
    QVERIFY(quiet());
    QCOMPARE(calls(QStringLiteral("list sessions")), 1);
    QCOMPARE(calls(QStringLiteral("list books")) + calls(QStringLiteral("list highlights")), 0);
    QVERIFY(drive->files.count(QStringLiteral("sessions/s-1.json")));

    // Reading progress waits for its delayed full sync; leaving the window before that sends it.
    clearCalls();
    a.saveProgress(kStarter, QStringLiteral("epubcfi(/6/8!/4/2)"), 0.4);
    a.sync->scheduleStructural();
    // Advances by the short delay only, not by the minutes of quiet(), which could also bring on
    // the delayed full sync. A full sync would list highlights and sessions too, and the last
    // check rules that out.
    clock.advance(CloudSyncEngine::autoSyncDelayMs);
    QVERIFY(test::waitUntil([&] { return !a.sync->isBusy(); }, 60000));
    QCOMPARE(calls(QStringLiteral("upload books/") + kStarter + QStringLiteral(".json")), 1);
    QCOMPARE(calls(QStringLiteral("list highlights")) + calls(QStringLiteral("list sessions")), 0);
}

// The guiless main creates a QCoreApplication, which gives an event loop for timers and network
// without needing a display.
QTEST_GUILESS_MAIN(ReaderSyncDevicesTest)
#include "ReaderSyncDevicesTest.moc"
