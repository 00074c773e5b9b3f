/*
 * Exercises the stores that sit between the reader's tables and the sync engine, for books,
 * highlights and reading sessions. A typical test changes data on a Device, encodes it as the
 * drive would hold it, alters a few fields and hands the result to persistRemote, then reads both
 * the data and the state table back. Changes are conditional on a revision: the caller passes the
 * one it last read, or nullopt for a record with no entry yet, and a mismatch stores nothing. An
 * entry is synced, pending or orphan, and may be marked removed as well.
 */
#include <QtTest>

#include <QFile>

#include "reader/features/agent/sync/ReaderSyncTestSupport.h"
#include "account/cloud/engine/SyncRules.h"

using namespace veskly;
using test::await;
using test::Device;
using test::highlight;

namespace {

const QString kBook = QStringLiteral("1700000000001");

std::optional<QString> etag(const char* text)
{
    return QString::fromLatin1(text);
}

// Counts from the real clock, as these tests set no fake one. The sum is multiplied by 1000
// because syncTimeText takes microseconds. later(60000) is one minute ahead, so it beats an edit
// the test has just made.
QString later(qint64 ms)
{
    return syncTimeText((QDateTime::currentMSecsSinceEpoch() + ms) * 1000);
}

// A record as the drive holds it, decoded as the engine would.
BookSyncRow remoteBook(const Device& d, Json record)
{
    // The codec gets this device's books directory, from which the book's filePath is built; the
    // encoding side passes an empty one. The result is used unchecked, so the record must be one
    // that decodes.
    return *BookSyncCodec(d.dir.filePath(QStringLiteral("books"))).decode(record, etag("\"r1\""));
}

} // namespace

class ReaderSyncStoresTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pulledBookKeepsLocalOnlyFields();
    void progressAndEditsMergeBothWays();
    void remoteBookDeletionCascades();
    void orphanHighlightWaitsForItsBook();
    void samePassageKeepsOneEverywhere_data();
    void samePassageKeepsOneEverywhere();
    void staleRevisionChangesNothing();
    void sessionsMergeAndNeverDelete();
    void syncFieldsAloneAgreeWithWholeRecords();
};

// Title and format come from the drive, while the cover path and the highlight kept inside the
// book row stay as this device has them.
void ReaderSyncStoresTest::pulledBookKeepsLocalOnlyFields()
{
    Device d(QStringLiteral("A"));
    d.addBook(kBook, QStringLiteral("旧名"));
    const QString cover = d.dir.filePath(QStringLiteral("covers/") + kBook + QStringLiteral(".jpg"));
    d.editRaw(kBook, [&](Book& b) {
        b.coverPath = cover;
        b.highlights.append(highlight(QStringLiteral("hl-legacy"), kBook, QStringLiteral("r"), 1700000000000));
    });
    auto highlights = std::make_shared<HighlightsSyncStore>(d.sync->environment());
    QList<Book> arrived;
    // Called when a book from the drive is stored. The list is declared first so that it outlives
    // the callback.
    BooksSyncStore store(d.sync->environment(), highlights, [&](const Book& b) { arrived.append(b); });
    // Read after the edits above, because persistRemote only stores against the revision the entry
    // has now.
    const qint64 revision = await(d.state->readTable(SyncTable::books)).value(kBook).revision;

    Json record = BookSyncCodec(QString()).encode(snapshotRow(kBook, d.book(kBook)));
    record["title"] = "新名";
    record["format"] = "PDF";
    // updatedAt speaks for the record as a whole, editedAt for the title and other edits; both are
    // a minute ahead, so the new title wins.
    record["updatedAt"] = later(60000).toStdString();
    record["editedAt"] = later(60000).toStdString();
    record["revision"] = 7;
    QVERIFY(await(store.persistRemote(remoteBook(d, record), revision)).stored);
    const Book stored = d.book(kBook);
    QCOMPARE(stored.title, QStringLiteral("新名"));
    QCOMPARE(stored.coverPath, std::optional<QString>(cover));
    QCOMPARE(stored.highlights.size(), 1);
    // The path is this device's own: its books directory, the id, and the format in lower case, so
    // PDF gives .pdf.
    QCOMPARE(stored.filePath, d.dir.filePath(QStringLiteral("books/") + kBook + QStringLiteral(".pdf")));
    QCOMPARE(arrived.size(), 1);
    const SyncStateEntry entry = await(d.state->readTable(SyncTable::books)).value(kBook);
    QCOMPARE(entry.status, SyncStateEntry::synced);
    QCOMPARE(entry.revision, 7);
    QCOMPARE(entry.etag, etag("\"r1\""));

    // A save that changes nothing the drive holds (a repaired cover) is no change to send.
    d.editRaw(kBook, [](Book& b) { b.coverPath = QStringLiteral("/elsewhere.png"); });
    // The change is announced by hand and not awaited, so settle() has to come before the entry is
    // read.
    d.sync->bookChanged(kBook);
    d.settle();
    QCOMPARE(await(d.state->readTable(SyncTable::books)).value(kBook).status, SyncStateEntry::synced);
}

// Progress saved on one device never undoes a bookmark or title edited on another, whichever of
// the two records is newer as a whole.
void ReaderSyncStoresTest::progressAndEditsMergeBothWays()
{
    Device d(QStringLiteral("A"));
    d.addBook(kBook, QStringLiteral("书"));
    auto highlights = std::make_shared<HighlightsSyncStore>(d.sync->environment());
    BooksSyncStore store(d.sync->environment(), highlights, {});
    const auto syncedNow = [&] {
        const SyncStateEntry e = await(d.state->readTable(SyncTable::books)).value(kBook);
        QVERIFY(await(store.markSynced(kBook, etag("\"s\""), e.revision)));
    };
    // From here on, a pending state can only come from the changes below.
    syncedNow();

    // Here: a bookmark. Drive: newer record with progress only.
    d.editBook(kBook, [](Book& b) {
        b.bookmarks.append(
            Bookmark { QStringLiteral("bm"), QStringLiteral("c"), QString(), 0.1, QDateTime::fromMSecsSinceEpoch(5) });
    });
    const SyncStateEntry mine = await(d.state->readTable(SyncTable::books)).value(kBook);
    Json record = BookSyncCodec(QString()).encode(snapshotRow(kBook, d.book(kBook)));
    // As a whole this record is newer, and its bookmark list is empty. editedAt at time 0 makes
    // its edits the older ones, so the empty list must not wipe the local bookmark, while
    // progressAt a minute ahead makes its reading position win.
    record["bookmarks"] = Json::array();
    record["lastCfi"] = "epubcfi(/6/20)";
    record["lastPercentage"] = 0.8;
    record["updatedAt"] = record["progressAt"] = later(60000).toStdString();
    record["editedAt"] = syncTimeText(0).toStdString();
    record["revision"] = 9;
    QVERIFY(await(store.persistRemote(remoteBook(d, record), mine.revision)).stored);
    Book merged = d.book(kBook);
    QCOMPARE(merged.bookmarks.size(), 1);
    QCOMPARE(merged.lastCfi, std::optional<QString>(QStringLiteral("epubcfi(/6/20)")));
    SyncStateEntry entry = await(d.state->readTable(SyncTable::books)).value(kBook);
    QVERIFY(entry.isPending()); // the bookmark still has to reach the drive
    // The merged entry must be later than the record it came from, which lies a minute ahead, so
    // the current time wouldn't be enough.
    QVERIFY(*syncTimeMicros(entry.updatedAt)
        > *syncTimeMicros(QString::fromStdString(record["updatedAt"].get<std::string>())));

    // Here: newer progress. Drive: an older record whose title edit is later than this device's.
    d.saveProgress(kBook, QStringLiteral("epubcfi(/6/30)"), 0.9);
    // rows.front() is the only book, listed as the engine would get it, with the revision that the
    // end of this test compares against.
    const std::vector<BookSyncRow> rows = await(store.getAllIncludingRemoved());
    Json older = BookSyncCodec(QString()).encode(rows.front());
    older["title"] = "改过的书名";
    older["lastCfi"] = "epubcfi(/6/2)";
    // Thirty seconds ahead is later than the bookmark edit above, so the title is taken; progress
    // at time 0 loses to the 0.9 just saved.
    older["editedAt"] = later(30000).toStdString();
    older["progressAt"] = syncTimeText(0).toStdString();
    // Gives back the merged row to push, and saves the merge on this device as well.
    const std::optional<BookSyncRow> pushed = await(store.mergeOlderRemote(rows.front(), remoteBook(d, older)));
    QVERIFY(pushed);
    QCOMPARE(pushed->value.title, QStringLiteral("改过的书名"));
    QCOMPARE(pushed->value.lastCfi, std::optional<QString>(QStringLiteral("epubcfi(/6/30)")));
    merged = d.book(kBook);
    QCOMPARE(merged.title, QStringLiteral("改过的书名"));
    QCOMPARE(merged.bookmarks.size(), 1);
    entry = await(d.state->readTable(SyncTable::books)).value(kBook);
    QCOMPARE(entry.revision, rows.front().state.revision); // still the revision the engine pushes
}

// A book deleted on the drive takes its row, files and highlights here with it. The highlights
// leave removal marks of their own.
void ReaderSyncStoresTest::remoteBookDeletionCascades()
{
    Device d(QStringLiteral("A"));
    d.addBook(kBook, QStringLiteral("书"));
    d.putHighlight(highlight(QStringLiteral("hl-1"), kBook, QStringLiteral("r1"), 1700000000001));
    d.putHighlight(highlight(QStringLiteral("hl-2"), kBook, QStringLiteral("r2"), 1700000000002));
    QDir(d.dir.path()).mkpath(QStringLiteral("books"));
    QDir(d.dir.path()).mkpath(QStringLiteral("covers"));
    const QStringList files { d.dir.filePath(QStringLiteral("books/%1.pdf").arg(kBook)),
        d.dir.filePath(QStringLiteral("covers/%1.png").arg(kBook)) };
    for (const QString& path : files) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    auto highlights = std::make_shared<HighlightsSyncStore>(d.sync->environment());
    BooksSyncStore store(d.sync->environment(), highlights, {});
    const qint64 revision = await(d.state->readTable(SyncTable::books)).value(kBook).revision;
    // An empty Book with the removed flag: it carries no path or format, so the files have to be
    // found through the id or the local row.
    BookSyncRow tombstone = snapshotRow(kBook, Book(), true);
    tombstone.state.updatedAt = later(1000);
    tombstone.state.revision = 4;
    const Json record = BookSyncCodec(QString()).encode(tombstone);
    QVERIFY(await(store.persistRemote(remoteBook(d, record), revision)).stored);
    QVERIFY(d.bookFields().isEmpty());
    QVERIFY(d.highlightRecords().isEmpty());
    for (const QString& path : files)
        QVERIFY2(!QFile::exists(path), qPrintable(path));
    const SyncStateTable marks = await(d.state->readTable(SyncTable::highlights));
    for (const QString& id : { QStringLiteral("hl-1"), QStringLiteral("hl-2") }) {
        // The drive sent only the book's deletion, so the removals of its highlights still have to
        // go up. The highlights themselves are gone by now, so the book id is kept in the entry's
        // wire copy.
        QVERIFY(marks.value(id).removed);
        QVERIFY(marks.value(id).isPending());
        QCOMPARE(QString::fromStdString(marks.value(id).wire->at("bookId").get<std::string>()), kBook);
    }
    const std::vector<BookSyncRow> rows = await(store.getAllIncludingRemoved());
    QCOMPARE(rows.size(), size_t(1));
    // The book stays listed as removed but synced, since the drive already knows.
    QVERIFY(rows.front().state.removed);
    QCOMPARE(rows.front().state.status, SyncStateEntry::synced);
}

// A highlight may arrive before its book. It is then kept whole in the wire copy of its state
// entry, out of the highlights table, until placeOrphansFor is called for the book.
void ReaderSyncStoresTest::orphanHighlightWaitsForItsBook()
{
    Device d(QStringLiteral("A"));
    HighlightsSyncStore store(d.sync->environment());
    Highlight h = highlight(QStringLiteral("hl-9"), kBook, QStringLiteral("r9"), 1700000000009);
    h.notes.append(HighlightNote { QStringLiteral("note-9"), QStringLiteral("想法"), h.createdAt, std::nullopt });
    HighlightSyncRow row = snapshotRow(h.id, h);
    row.state.updatedAt = later(0);
    row.state.revision = 2;
    row.state.etag = etag("\"h9\"");
    QVERIFY(await(store.persistRemote(row, std::nullopt)).stored);
    QVERIFY(d.highlightRecords().isEmpty());
    SyncStateEntry entry = await(d.state->readTable(SyncTable::highlights)).value(h.id);
    QCOMPARE(entry.status, SyncStateEntry::orphan);
    QCOMPARE(QString::fromStdString(entry.wire->at("notes")[0]["content"].get<std::string>()), QStringLiteral("想法"));
    // Listed as it came, so the engine neither pulls it again nor pushes it.
    const std::vector<HighlightSyncRow> rows = await(store.getAllIncludingRemoved());
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows.front().state.etag, etag("\"h9\""));

    d.addBook(kBook, QStringLiteral("书"));
    // Placing comes after the book exists. The entry ends up synced, not pending, as nothing in it
    // is new to the drive.
    await(store.placeOrphansFor(kBook));
    QVERIFY(d.highlightRecords().contains(h.id));
    entry = await(d.state->readTable(SyncTable::highlights)).value(h.id);
    QCOMPARE(entry.status, SyncStateEntry::synced);
}

void ReaderSyncStoresTest::samePassageKeepsOneEverywhere_data()
{
    QTest::addColumn<qint64>("localCreated");
    QTest::addColumn<qint64>("remoteCreated");
    QTest::addColumn<QString>("survivor");
    // The highlight created later survives, whichever side it is on: 2000 beats 1000, then 3000
    // beats 2000.
    QTest::newRow("the drive's is later") << qint64(1000) << qint64(2000) << QStringLiteral("hl-remote");
    QTest::newRow("this device's is later") << qint64(3000) << qint64(2000) << QStringLiteral("hl-local");
}

void ReaderSyncStoresTest::samePassageKeepsOneEverywhere()
{
    QFETCH(qint64, localCreated);
    QFETCH(qint64, remoteCreated);
    QFETCH(QString, survivor);
    Device d(QStringLiteral("A"));
    d.addBook(kBook, QStringLiteral("书"));
    // Same book and same range as the remote one below, but another id; that makes the two one
    // passage.
    Highlight mine = highlight(QStringLiteral("hl-local"), kBook, QStringLiteral("same"), localCreated);
    mine.notes.append(HighlightNote { QStringLiteral("note-1"), QStringLiteral("本机的想法"), mine.createdAt, {} });
    d.putHighlight(mine);
    HighlightsSyncStore store(d.sync->environment());
    Highlight theirs = highlight(QStringLiteral("hl-remote"), kBook, QStringLiteral("same"), remoteCreated);
    theirs.notes.append(
        HighlightNote { QStringLiteral("note-2"), QStringLiteral("另一台的想法"), theirs.createdAt, {} });
    HighlightSyncRow row = snapshotRow(QStringLiteral("hl-remote"), theirs);
    row.state.updatedAt = later(0);
    row.state.revision = 1;
    const PersistResult result = await(store.persistRemote(row, std::nullopt));
    QVERIFY(result.stored);
    QCOMPARE(d.highlightRecords().keys(), QStringList { survivor });
    const QString loser
        = survivor == QStringLiteral("hl-local") ? QStringLiteral("hl-remote") : QStringLiteral("hl-local");
    const SyncStateTable entries = await(d.state->readTable(SyncTable::highlights));
    const SyncStateEntry gone = entries.value(loser);
    QVERIFY(gone.removed);
    QVERIFY(gone.isPending()); // every other device hears of it
    // No thought goes with the highlight that goes: both are on the one that stays, which goes up
    // in the same run.
    const std::optional<Highlight> kept = await(d.highlights->loadById(survivor));
    QStringList thoughts = kept->noteContents();
    thoughts.sort();
    QStringList expected { QStringLiteral("本机的想法"), QStringLiteral("另一台的想法") };
    expected.sort();
    QCOMPARE(thoughts, expected);
    // The survivor has gained the other's note, so it must go up even when it came from the drive
    // a moment ago.
    QVERIFY(entries.value(survivor).isPending());
    QStringList merged;
    for (const LocalSyncState& state : result.merged)
        merged << state.id;
    QVERIFY2(merged.contains(survivor) && merged.contains(loser), qPrintable(merged.join(u',')));
    const std::vector<HighlightSyncRow> rows = await(store.getAllIncludingRemoved());
    QCOMPARE(rows.size(), size_t(2));
}

void ReaderSyncStoresTest::staleRevisionChangesNothing()
{
    Device d(QStringLiteral("A"));
    d.addBook(kBook, QStringLiteral("本地"));
    auto highlights = std::make_shared<HighlightsSyncStore>(d.sync->environment());
    BooksSyncStore store(d.sync->environment(), highlights, {});
    const SyncStateEntry before = await(d.state->readTable(SyncTable::books)).value(kBook);
    Json record = BookSyncCodec(QString()).encode(snapshotRow(kBook, d.book(kBook)));
    record["title"] = "远端";
    // The record is newer by a minute, so time can't be the reason for refusing it; only the
    // revision is.
    record["updatedAt"] = later(60000).toStdString();
    // One behind, then nullopt as if there were no entry, then one ahead for both kinds of mark:
    // each must be refused.
    QVERIFY(!await(store.persistRemote(remoteBook(d, record), before.revision - 1)).stored);
    QVERIFY(!await(store.persistRemote(remoteBook(d, record), std::nullopt)).stored);
    QVERIFY(!await(store.markSynced(kBook, etag("x"), before.revision + 1)));
    QVERIFY(!await(store.markLocalRemoved(kBook, before.revision + 1)));
    QCOMPARE(d.book(kBook).title, QStringLiteral("本地"));
    const SyncStateEntry after = await(d.state->readTable(SyncTable::books)).value(kBook);
    // The whole entry is compared, so a refused call may not touch its status or times either.
    QCOMPARE(after.toJson(), before.toJson());
}

void ReaderSyncStoresTest::sessionsMergeAndNeverDelete()
{
    Device d(QStringLiteral("A"));
    d.writeSession(QStringLiteral("s1"), kBook, 100);
    ReadingSessionsSyncStore store(d.sync->environment());
    std::vector<SessionSyncRow> rows = await(store.getAllIncludingRemoved());
    QCOMPARE(rows.size(), size_t(1));
    SessionSyncRow remote = rows.front();
    // The newer copy has a longer duration but ends five seconds earlier. The merge takes its 150
    // seconds and still keeps the later end.
    remote.value.durationSeconds = 150;
    remote.value.endMs -= 5000;
    remote.state.updatedAt = later(1000);
    remote.state.revision = 5;
    QVERIFY(await(store.persistRemote(remote, rows.front().state.revision)).stored);
    rows = await(store.getAllIncludingRemoved());
    QCOMPARE(rows.front().value.durationSeconds, 150);
    QCOMPARE(rows.front().value.endMs, remote.value.endMs + 5000); // the later local end stays
    // A removal is accepted against the stored revision 5, yet the session is still listed
    // afterwards, as synced.
    remote.state.removed = true;
    remote.state.revision = 6;
    QVERIFY(await(store.persistRemote(remote, 5)).stored);
    rows = await(store.getAllIncludingRemoved());
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows.front().state.status, SyncStateEntry::synced);
}

namespace {

// What a store's whole read and its read of sync fields alone must agree on: the same records with
// the same fields, and each record given alone as the whole read gives it.
template <typename T>
void compareReads(SyncRowStore<T>& store, const WireCodec<SyncRow<T>>& codec, const QStringList& expected)
{
    const std::vector<SyncRow<T>> rows = await(store.getAllIncludingRemoved());
    const std::optional<std::vector<LocalSyncState>> states = await(store.getSyncStates());
    QVERIFY(states);
    QCOMPARE(states->size(), rows.size());
    QStringList ids;
    for (const LocalSyncState& state : *states) {
        ids.append(state.id);
        // Matched by id, since the two reads may list the records in different orders.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == state.id; });
        QVERIFY2(row != rows.end(), qPrintable(state.id));
        QCOMPARE(state.etag, row->state.etag);
        QCOMPARE(state.status, row->state.status);
        QCOMPARE(state.removed, row->state.removed);
        QCOMPARE(state.updatedAt, row->state.updatedAt);
        QCOMPARE(state.revision, row->state.revision);
        const std::optional<SyncRow<T>> alone = await(store.getById(state.id));
        QVERIFY2(alone, qPrintable(state.id));
        // Comparing the encoded text covers the fields that would go to the drive, without naming
        // them for each type.
        QCOMPARE(codec.encode(*alone).dump(), codec.encode(*row).dump());
    }
    // The ids are sorted here, so callers have to give expected in sorted order. A record that
    // both reads wrongly leave out or let in shows up only in this comparison.
    ids.sort();
    QCOMPARE(ids, expected);
    QVERIFY(!await(store.getById(QStringLiteral("nowhere"))));
}

} // namespace

// A large library's sync reads each record's sync fields alone and fetches the few records it
// sends one by one: both reads see the same library.
void ReaderSyncStoresTest::syncFieldsAloneAgreeWithWholeRecords()
{
    Device d(QStringLiteral("A"));
    d.addBook(kBook, QStringLiteral("书"));
    HighlightsSyncStore highlights(d.sync->environment());
    // Synced, pending, never marked, deleted after syncing, and one that arrived before its book.
    d.putHighlight(highlight(QStringLiteral("hl-synced"), kBook, QStringLiteral("r1"), 1700000000001));
    d.putHighlight(highlight(QStringLiteral("hl-pending"), kBook, QStringLiteral("r2"), 1700000000002));
    d.putHighlight(highlight(QStringLiteral("hl-gone"), kBook, QStringLiteral("r3"), 1700000000003));
    Highlight unmarked = highlight(QStringLiteral("hl-unmarked"), kBook, QStringLiteral("r4"), 1700000000004);
    unmarked.updatedAt = QDateTime::fromMSecsSinceEpoch(1700000009999);
    // Stored without marking it, so both reads have to take its sync fields from the highlight
    // itself. Its update time differs from its creation time, so a read that used the wrong one
    // would show.
    await(d.highlights->upsertSilent(kBook, unmarked));
    // One read serves both steps below: hl-gone is removed with the same revision it was synced
    // with, so markSynced must leave the revision alone.
    const SyncStateTable marks = await(d.state->readTable(SyncTable::highlights));
    for (const QString& id : { QStringLiteral("hl-synced"), QStringLiteral("hl-gone") })
        QVERIFY(await(highlights.markSynced(id, etag("\"t\""), marks.value(id).revision)));
    QVERIFY(
        await(highlights.markLocalRemoved(QStringLiteral("hl-gone"), marks.value(QStringLiteral("hl-gone")).revision)));
    // Its book was never added here, so persistRemote keeps it as an orphan.
    HighlightSyncRow early = snapshotRow(QStringLiteral("hl-early"),
        highlight(QStringLiteral("hl-early"), QStringLiteral("1700000000099"), QStringLiteral("r5"), 1700000000005));
    early.state.updatedAt = later(0);
    early.state.revision = 3;
    QVERIFY(await(highlights.persistRemote(early, std::nullopt)).stored);
    // A deletion whose record cannot be read is in neither read.
    std::function<QCoro::Task<>()> unreadable = [&]() -> QCoro::Task<> {
        SyncTableEdit entries = co_await d.state->tableForChange(SyncTable::highlights);
        SyncStateEntry entry;
        entry.removed = true;
        // An array where the record's object should be, so it can't be decoded.
        entry.wire = Json::array();
        entries.put(QStringLiteral("hl-unreadable"), entry);
        co_await d.state->writeTable(SyncTable::highlights, entries);
    };
    await(d.state->mutate<void>(std::move(unreadable)));
    compareReads<Highlight>(highlights, HighlightSyncCodec(),
        { QStringLiteral("hl-early"), QStringLiteral("hl-gone"), QStringLiteral("hl-pending"),
            QStringLiteral("hl-synced"), QStringLiteral("hl-unmarked") });

    // Sessions: one synced, one pending, one that never lasted a second.
    d.writeSession(QStringLiteral("s-synced"), kBook, 100);
    d.writeSession(QStringLiteral("s-pending"), kBook, 50);
    // With a duration of 0 it is missing from the expected list, so neither read may offer it.
    d.writeSession(QStringLiteral("s-empty"), kBook, 0);
    ReadingSessionsSyncStore sessions(d.sync->environment());
    const SyncStateTable sessionMarks = await(d.state->readTable(SyncTable::sessions));
    QVERIFY(await(sessions.markSynced(
        QStringLiteral("s-synced"), etag("\"s\""), sessionMarks.value(QStringLiteral("s-synced")).revision)));
    compareReads<ReadingSession>(
        sessions, ReadingSessionSyncCodec(), { QStringLiteral("s-pending"), QStringLiteral("s-synced") });
}

QTEST_GUILESS_MAIN(ReaderSyncStoresTest)
#include "ReaderSyncStoresTest.moc"
