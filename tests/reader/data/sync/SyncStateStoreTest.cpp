/*
 * Exercises SyncStateStore against real files in a temporary directory, with a real
 * PreferenceStore beside it. Each test gets a new set from init and drives the store's coroutine
 * tasks to their end with test::await. Larger changes go through mutate: inside it a table is
 * taken, edited and handed back with writeTable. What reached the disk is checked by reading the
 * file directly or by opening a second store on the same preferences, which shares no memory with
 * the first. The rest covers the move from the older preference and damaged state, which must
 * throw and be backed up before work goes on.
 */
#include <QtTest>

#include <QTemporaryDir>

#include "account/cloud/engine/SyncRules.h"
#include "platform/PreferenceStore.h"
#include "reader/data/sync/SyncStateStore.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

// A file that cannot be opened reads as empty bytes, so a missing file shows up in the caller as a
// failed comparison or a parse error.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening with WriteOnly replaces earlier content, and QFile closes when the function returns, so
// a store reading the path afterwards finds the full bytes.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class SyncStateStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void localChangesRaiseRevisionAndTime();
    void tombstoneAndForgetKeepWhatTheyMust();
    void unreadableValueIsBackedUpAndFailsClosed_data();
    void unreadableValueIsBackedUpAndFailsClosed();
    void earlierPreferenceMovesIntoTheFileWhole();
    void changesOutliveTheStore();
    void readersWaitForOneRead();
    void unreadableFileIsBackedUpAndFailsClosed_data();
    void unreadableFileIsBackedUpAndFailsClosed();

private:
    // Members are destroyed in reverse order: the store goes first, while the preferences it
    // points to and the directory still exist. Keep this order of declaration.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<SyncStateStore> m_state;
};

// Qt Test calls this before every test function and every data row, so no row sees the state of
// another.
void SyncStateStoreTest::init()
{
    // The old store must go before the preferences it holds a pointer to, and both before their
    // directory is replaced: a store still writes its pending changes when it is destroyed.
    m_state.reset();
    m_prefs.reset();
    m_dir = std::make_unique<QTemporaryDir>();
    m_prefs = std::make_unique<PreferenceStore>(m_dir->filePath(QStringLiteral("preferences.json")));
    m_state = std::make_unique<SyncStateStore>(m_prefs.get());
}

void SyncStateStoreTest::localChangesRaiseRevisionAndTime()
{
    // Two changes started back to back, one stamped far ahead by another device's clock before.
    const QString ahead = syncTimeText((QDateTime::currentMSecsSinceEpoch() + 3600000) * 1000);
    // Entry b is written through writeTable because markLocalChange stamps a time of its own. Its
    // time lies 3,600,000 ms, one hour, ahead; syncTimeText takes microseconds, hence the factor
    // of 1000.
    std::function<QCoro::Task<>()> seed = [this, ahead]() -> QCoro::Task<> {
        SyncStateTable table;
        SyncStateEntry entry;
        entry.status = SyncStateEntry::synced;
        entry.revision = 4;
        entry.updatedAt = ahead;
        entry.etag = QStringLiteral("\"e1\"");
        table.put(QStringLiteral("b"), entry);
        co_await m_state->writeTable(SyncTable::books, table);
    };
    test::await(m_state->mutate<void>(std::move(seed)));
    // Both tasks exist before either is awaited. If they worked on the same old table, both would
    // return revision 1 and one change would be lost; the second has to build on the first.
    auto first = m_state->markLocalChange(SyncTable::books, QStringLiteral("a"));
    auto second = m_state->markLocalChange(SyncTable::books, QStringLiteral("a"));
    const SyncStateEntry one = test::await(std::move(first));
    const SyncStateEntry two = test::await(std::move(second));
    QCOMPARE(one.revision, 1);
    QCOMPARE(two.revision, 2);
    // Strictly later, even when both changes fall within the same clock tick.
    QVERIFY(*syncTimeMicros(two.updatedAt) > *syncTimeMicros(one.updatedAt));
    // Seeded at revision 4, so one local change gives 5. The entity tag has to survive it.
    const SyncStateEntry b = test::await(m_state->markLocalChange(SyncTable::books, QStringLiteral("b")));
    QCOMPARE(b.revision, 5);
    QCOMPARE(b.etag, std::optional<QString>(QStringLiteral("\"e1\"")));
    QVERIFY(*syncTimeMicros(b.updatedAt) > *syncTimeMicros(ahead)); // later than the clock ahead

    // Stored as the other installations read it; other tables untouched.
    test::await(m_state->markLocalChange(SyncTable::sessions, QStringLiteral("s")));
    // The file is read past the store next, so pending writes have to be on disk first.
    QVERIFY(m_state->flush());
    const Json stored = Json::parse(readFile(m_state->filePath()).toStdString());
    const Json& a = stored["books"]["a"];
    // The tag comes first in an entry and is written as null when there is none, not left out.
    QCOMPARE(QString::fromStdString(a.begin().key()), QStringLiteral("etag"));
    QVERIFY(a["etag"].is_null());
    QCOMPARE(a["status"], "pending");
    QCOMPARE(a["rev"], 2);
    QVERIFY(stored["sessions"].contains("s"));
    // Only a and b: the change to s went into its own table.
    QCOMPARE(stored["books"].size(), 2u);
}

void SyncStateStoreTest::tombstoneAndForgetKeepWhatTheyMust()
{
    const Json wire = Json { { "id", "h1" }, { "bookId", "b1" } };
    test::await(m_state->recordTombstone(SyncTable::highlights, QStringLiteral("h1"), wire));
    // The tombstone took revision 1, so this change makes it 2. It must leave the removed mark and
    // the stored record alone, or the deletion would be forgotten.
    SyncStateEntry entry = test::await(m_state->markLocalChange(SyncTable::highlights, QStringLiteral("h1")));
    QVERIFY(entry.removed);
    QCOMPARE(entry.wire, std::optional<Json>(wire));
    QCOMPARE(entry.revision, 2);

    // value is assigned to a separate entry, so the edit counts only once put returns it to the
    // table and writeTable hands the table to the store.
    std::function<QCoro::Task<>()> tag = [this]() -> QCoro::Task<> {
        SyncStateTable table = co_await m_state->tableForChange(SyncTable::highlights);
        SyncStateEntry e = table.value(QStringLiteral("h1"));
        e.etag = QStringLiteral("t");
        e.fileSha256 = QStringLiteral("ab");
        e.fileSize = 12;
        e.status = SyncStateEntry::synced;
        table.put(QStringLiteral("h1"), e);
        co_await m_state->writeTable(SyncTable::highlights, table);
    };
    test::await(m_state->mutate<void>(std::move(tag)));
    // Forgetting drops the tag and the file facts only. It is no local change, so the revision
    // stays at 2, the status stays synced and the tombstone remains.
    test::await(m_state->forgetEntityTags(SyncTable::highlights));
    entry = test::await(m_state->readTable(SyncTable::highlights)).value(QStringLiteral("h1"));
    QVERIFY(!entry.etag && !entry.fileSha256 && !entry.fileSize);
    QCOMPARE(entry.status, SyncStateEntry::synced);
    QCOMPARE(entry.revision, 2);
    QVERIFY(entry.removed);
}

void SyncStateStoreTest::unreadableValueIsBackedUpAndFailsClosed_data()
{
    QTest::addColumn<QString>("text");
    // Tells whether the books table can still be read although highlights cannot.
    QTest::addColumn<bool>("booksSurvive");
    QTest::newRow("not JSON") << QStringLiteral("{\"books\": {") << false;
    QTest::newRow("a list") << QStringLiteral("[]") << false;
    // In h1 the removed mark is a string instead of a boolean, which spoils highlights alone. The
    // revision 3.0 in books is accepted and reads as 3.
    QTest::newRow("one bad entry") << QStringLiteral(
        R"({"books":{"b1":{"etag":"t","status":"synced","rev":3.0,"updatedAt":"","removed":false}},)"
        R"("highlights":{"h1":{"removed":"true"}}})")
                                   << true;
}

void SyncStateStoreTest::unreadableValueIsBackedUpAndFailsClosed()
{
    QFETCH(QString, text);
    QFETCH(bool, booksSurvive);
    test::await(m_prefs->setString(SyncStateStore::prefsKey, text));
    // The first read has to throw: an empty table in its place would look like a state without any
    // records or tombstones.
    bool threw = false;
    try {
        test::await(m_state->readTable(SyncTable::highlights));
    } catch (const SyncStateUnreadable&) {
        threw = true;
    }
    QVERIFY(threw);
    QStringList backups;
    for (const QString& key : m_prefs->keys()) {
        if (key.startsWith(SyncStateStore::unreadableBackupPrefix))
            backups << key;
    }
    // One backup, holding the unreadable text unchanged under its own key.
    QCOMPARE(backups.size(), 1);
    QCOMPARE(m_prefs->getString(backups.first()), std::optional<QString>(text));
    // The next run reads the rebuilt table; a readable table beside it was never rewritten empty.
    QVERIFY(test::await(m_state->readTable(SyncTable::highlights)).isEmpty());
    if (booksSurvive) {
        const SyncStateTable books = test::await(m_state->readTable(SyncTable::books));
        QCOMPARE(books.value(QStringLiteral("b1")).revision, 3);
        QCOMPARE(books.value(QStringLiteral("b1")).etag, std::optional<QString>(QStringLiteral("t")));
    }
}

void SyncStateStoreTest::earlierPreferenceMovesIntoTheFileWhole()
{
    // As earlier versions stored it: ids out of sorted order, a tombstone with its record, file facts.
    const QByteArray legacy
        = R"({"books":{"b9":{"etag":"t9","status":"synced","rev":2,"updatedAt":"2026-01-02T03:04:05.006Z",)"
          R"("removed":false,"fileSha256":"ab","fileSize":12},"b1":{"etag":null,"status":"pending",)"
          R"("rev":1,"updatedAt":"","removed":true,"wire":{"id":"b1","title":"旧书"}}},)"
          R"("sessions":{"s2":{"etag":"x","status":"synced","rev":1,"updatedAt":"","removed":false}}})";
    test::await(m_prefs->setString(SyncStateStore::prefsKey, QString::fromUtf8(legacy)));
    // Reading a table is enough to start the move; no change or flush is needed.
    const SyncStateTable books = test::await(m_state->readTable(SyncTable::books));
    // Stored order is kept: sorting would put b1 before b9.
    QCOMPARE(books.ids(), QStringList({ QStringLiteral("b9"), QStringLiteral("b1") }));
    QCOMPARE(books.value(QStringLiteral("b9")).fileSize, std::optional<qint64>(12));
    QCOMPARE(books.value(QStringLiteral("b1")).wire, std::optional<Json>(Json { { "id", "b1" }, { "title", "旧书" } }));
    // A table the preference never had reads as empty, not as unreadable.
    QVERIFY(test::await(m_state->readTable(SyncTable::highlights)).isEmpty());

    // The file holds exactly what the preference held, and only then is the preference gone.
    QCOMPARE(Json::parse(readFile(m_state->filePath()).toStdString()), Json::parse(legacy.toStdString()));
    QVERIFY(!m_prefs->containsKey(SyncStateStore::prefsKey));
    // With the preference gone, this store can have the sessions tag only from the file.
    SyncStateStore again(m_prefs.get());
    QCOMPARE(test::await(again.readTable(SyncTable::sessions)).value(QStringLiteral("s2")).etag,
        std::optional<QString>(QStringLiteral("x")));
}

void SyncStateStoreTest::changesOutliveTheStore()
{
    // A reader's own change is on disk at once, with the store still open: a program killed right
    // after a deletion does not forget its tombstone.
    test::await(m_state->recordTombstone(SyncTable::highlights, QStringLiteral("h-gone"), Json { { "id", "h-gone" } }));
    QCoreApplication::processEvents(); // one turn of the loop, far less than a round's write delay
    // Exactly one write so far, made without a call to flush.
    QCOMPARE(m_state->writeCount(), 1);
    {
        // Reads the file while the first store is still open, so the tombstone cannot come from
        // that store's shutdown.
        SyncStateStore other(m_prefs.get());
        QVERIFY(test::await(other.readTable(SyncTable::highlights)).value(QStringLiteral("h-gone")).removed);
    }

    // A round's bookkeeping is written together, not once per record, and what is not yet on disk
    // is written when the program quits.
    const int before = m_state->writeCount();
    for (int i = 0; i < 300; ++i)
        test::await(m_state->recordFileMeta(QStringLiteral("b%1").arg(i), QStringLiteral("cd"), 7));
    // Rules out one write per record without fixing the number of writes, which hangs on timing.
    QVERIFY(m_state->writeCount() - before < 300);
    // Destroying the store stands for quitting. No flush was called, so whatever is still pending
    // has to be written here.
    m_state.reset();

    SyncStateStore again(m_prefs.get());
    const SyncStateTable books = test::await(again.readTable(SyncTable::books));
    QCOMPARE(books.size(), 300);
    // Order of insertion is kept: sorted as text, b99 would come last instead of b299.
    QCOMPARE(books.ids().last(), QStringLiteral("b299"));
    QCOMPARE(books.value(QStringLiteral("b7")).fileSha256, std::optional<QString>(QStringLiteral("cd")));
    QVERIFY(test::await(again.readTable(SyncTable::highlights)).value(QStringLiteral("h-gone")).removed);
    QVERIFY(!m_prefs->containsKey(SyncStateStore::prefsKey));
}

// The state is read once, off the window's thread; what asks for it meanwhile waits for that read.
void SyncStateStoreTest::readersWaitForOneRead()
{
    // m_state only supplies the path here; it has not been asked for a table, so the store created
    // next is the one that reads this content.
    writeFile(m_state->filePath(),
        R"({"books":{"b1":{"etag":"t","status":"synced","rev":3,"updatedAt":"","removed":false}},)"
        R"("highlights":{"h1":{"etag":"u","status":"pending","rev":1,"updatedAt":"","removed":true}}})");
    SyncStateStore fresh(m_prefs.get());
    // Two reads and one change are started before anything is awaited, so the later ones can
    // arrive while the first read is still under way.
    QCoro::Task<SyncStateTable> books = fresh.readTable(SyncTable::books);
    QCoro::Task<SyncStateTable> highlights = fresh.readTable(SyncTable::highlights);
    // The lambda refers to fresh, so the task has to end before fresh goes out of scope; it is
    // awaited below. The file has no sessions table, so the change starts from an empty one.
    std::function<QCoro::Task<>()> change = [&fresh]() -> QCoro::Task<> {
        SyncTableEdit entries = co_await fresh.tableForChange(SyncTable::sessions);
        SyncStateEntry entry;
        entry.revision = 2;
        entries.put(QStringLiteral("s1"), entry);
        co_await fresh.writeTable(SyncTable::sessions, entries);
    };
    QCoro::Task<> written = fresh.mutate<void>(std::move(change));
    QCOMPARE(test::await(std::move(books)).value(QStringLiteral("b1")).revision, 3);
    QVERIFY(test::await(std::move(highlights)).value(QStringLiteral("h1")).removed);
    test::await(std::move(written));
    QVERIFY(fresh.flush());

    // Had the change been applied before the read was complete, the write would have dropped b1
    // and h1; both have to be in the file beside s1.
    SyncStateStore again(m_prefs.get());
    QCOMPARE(test::await(again.readTable(SyncTable::books)).value(QStringLiteral("b1")).etag,
        std::optional<QString>(QStringLiteral("t")));
    QCOMPARE(test::await(again.readTable(SyncTable::sessions)).value(QStringLiteral("s1")).revision, 2);
    QCOMPARE(test::await(again.readTable(SyncTable::highlights)).size(), 1);
}

void SyncStateStoreTest::unreadableFileIsBackedUpAndFailsClosed_data()
{
    QTest::addColumn<QByteArray>("text");
    // Keys of the tables whose first read must throw. When the file as a whole is no usable
    // object, that is all three.
    QTest::addColumn<QStringList>("broken");
    const QStringList all { QStringLiteral("books"), QStringLiteral("highlights"), QStringLiteral("sessions") };
    QTest::newRow("cut short") << QByteArray(R"({"books":{"b1":{"etag":"t","sta)") << all;
    QTest::newRow("a list") << QByteArray("[1,2]") << all;
    // Only highlights has the wrong shape. Sessions is absent, which reads as empty and is no
    // damage.
    QTest::newRow("a table that is a list") << QByteArray(
        R"({"books":{"b1":{"etag":"t","status":"synced","rev":3,"updatedAt":"","removed":false}},)"
        R"("highlights":["h1"]})") << QStringList { QStringLiteral("highlights") };
    QTest::newRow("a table that is a list of entries")
        << QByteArray(R"({"books":[{}]})") << QStringList { QStringLiteral("books") };
    // The brackets and braces balance, so only the depth is wrong: 100,000 nested lists could
    // exhaust the stack of code that recurses into them.
    QTest::newRow("nested too deep") << QByteArray(R"({"books":{"b1":{"wire":{"a":)") + QByteArray(100000, '[')
            + QByteArray(100000, ']')
            + QByteArray("}}}}") << all;
    // One tag that is a number makes the whole sessions table unreadable, s1 included, but leaves
    // books alone.
    QTest::newRow("one entry of the wrong type")
        << QByteArray(R"({"books":{"b1":{"etag":"t","status":"synced","rev":3,"updatedAt":"","removed":false}},)"
                      R"("sessions":{"s1":{"rev":1},"s2":{"etag":5}}})")
        << QStringList { QStringLiteral("sessions") };
}

void SyncStateStoreTest::unreadableFileIsBackedUpAndFailsClosed()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, broken);
    writeFile(m_state->filePath(), text);
    // All three tables are read from one store. A broken table has to throw on its own first read,
    // even after another table has already reported the damage and caused the backup.
    for (SyncTable table : { SyncTable::books, SyncTable::highlights, SyncTable::sessions }) {
        bool threw = false;
        try {
            test::await(m_state->readTable(table));
        } catch (const SyncStateUnreadable&) {
            threw = true;
        }
        QCOMPARE(threw, broken.contains(syncTableKey(table)));
    }
    const QStringList backups
        = QDir(m_dir->path()).entryList({ SyncStateStore::fileName + QStringLiteral(".unreadable-*") }, QDir::Files);
    // Up to three reads threw, yet the file is backed up once, byte for byte.
    QCOMPARE(backups.size(), 1);
    QCOMPARE(readFile(m_dir->filePath(backups.first())), text);

    // The next runs go on from the rebuilt tables; a readable table beside them is kept.
    test::await(m_state->markLocalChange(SyncTable::highlights, QStringLiteral("h2")));
    // Writes the rebuilt state over the damaged file, so that the second store reads the new
    // content.
    QVERIFY(m_state->flush());
    SyncStateStore again(m_prefs.get());
    QCOMPARE(test::await(again.readTable(SyncTable::highlights)).ids(), QStringList { QStringLiteral("h2") });
    // Each row that leaves books readable holds b1 at revision 3.
    if (!broken.contains(QStringLiteral("books")))
        QCOMPARE(test::await(again.readTable(SyncTable::books)).value(QStringLiteral("b1")).revision, 3);
    // The later write must not have touched the backup.
    QCOMPARE(readFile(m_dir->filePath(backups.first())), text);
}

// Starts a QCoreApplication without a window system; the event loop is still there for the tasks.
QTEST_GUILESS_MAIN(SyncStateStoreTest)
#include "SyncStateStoreTest.moc"
