/*
 * Tests SyncStateStore on a real PreferenceStore kept in a temporary file. The tests cover how a
 * local change moves an entry's revision and time, what a deleted entry keeps, and what happens to
 * a stored value that cannot be read. Changes to a whole table run inside mutate, and test::await
 * drives each coroutine to its end.
 */
#include <QtTest>

#include <QTemporaryDir>

#include "account/cloud/engine/SyncRules.h"
#include "platform/PreferenceStore.h"
#include "reader/features/agent/sync/SyncStateStore.h"
#include "support/TestSupport.h"

using namespace veskly;

class SyncStateStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void localChangesRaiseRevisionAndTime();
    void tombstoneAndForgetKeepWhatTheyMust();
    void unreadableValueIsBackedUpAndFailsClosed_data();
    void unreadableValueIsBackedUpAndFailsClosed();

private:
    // Declared in order of dependence: members are destroyed in reverse, so the state store goes
    // before the preferences it points to, and those before their folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<SyncStateStore> m_state;
};

// QtTest runs this before each test function and each data row, so no row sees another's backups.
// The old objects are released from the user down to the used.
void SyncStateStoreTest::init()
{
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
    // The captures of a coroutine lambda live in the closure, not in the coroutine's frame, so the
    // closure must outlive the run; it is handed to mutate rather than called here.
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
    // Both are started before either is awaited. If they did not take turns, both could read the
    // missing entry and return revision 1.
    auto first = m_state->markLocalChange(SyncTable::books, QStringLiteral("a"));
    auto second = m_state->markLocalChange(SyncTable::books, QStringLiteral("a"));
    const SyncStateEntry one = test::await(std::move(first));
    const SyncStateEntry two = test::await(std::move(second));
    QCOMPARE(one.revision, 1);
    QCOMPARE(two.revision, 2);
    // Strictly later, even when both changes read the same clock value.
    QVERIFY(*syncTimeMicros(two.updatedAt) > *syncTimeMicros(one.updatedAt));
    const SyncStateEntry b = test::await(m_state->markLocalChange(SyncTable::books, QStringLiteral("b")));
    // The seeded revision 4 goes up by one, and the etag survives the local change.
    QCOMPARE(b.revision, 5);
    QCOMPARE(b.etag, std::optional<QString>(QStringLiteral("\"e1\"")));
    QVERIFY(*syncTimeMicros(b.updatedAt) > *syncTimeMicros(ahead)); // later than the clock ahead

    // Stored as the other installations read it; other tables untouched.
    test::await(m_state->markLocalChange(SyncTable::sessions, QStringLiteral("s")));
    const Json stored = Json::parse(m_prefs->getString(SyncStateStore::prefsKey)->toStdString());
    const Json& a = stored["books"]["a"];
    // A missing etag is written as null in first place, not left out.
    QCOMPARE(QString::fromStdString(a.begin().key()), QStringLiteral("etag"));
    QVERIFY(a["etag"].is_null());
    QCOMPARE(a["status"], "pending");
    QCOMPARE(a["rev"], 2);
    QVERIFY(stored["sessions"].contains("s"));
    // Only a and b: the change to the sessions table added nothing here.
    QCOMPARE(stored["books"].size(), 2u);
}

void SyncStateStoreTest::tombstoneAndForgetKeepWhatTheyMust()
{
    const Json wire = Json { { "id", "h1" }, { "bookId", "b1" } };
    test::await(m_state->recordTombstone(SyncTable::highlights, QStringLiteral("h1"), wire));
    // A local change to a deleted entry does not bring it back: the mark and the stored wire copy
    // stay, and the revision goes from the tombstone's 1 to 2.
    SyncStateEntry entry = test::await(m_state->markLocalChange(SyncTable::highlights, QStringLiteral("h1")));
    QVERIFY(entry.removed);
    QCOMPARE(entry.wire, std::optional<Json>(wire));
    QCOMPARE(entry.revision, 2);

    // Gives the entry all three server-side marks and the synced status, so the checks below can
    // tell what forgetting clears from what it leaves.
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
    test::await(m_state->forgetEntityTags(SyncTable::highlights));
    entry = test::await(m_state->readTable(SyncTable::highlights)).value(QStringLiteral("h1"));
    // Only the etag and the file's hash and size are dropped; status, revision and the deletion
    // mark must stay.
    QVERIFY(!entry.etag && !entry.fileSha256 && !entry.fileSize);
    QCOMPARE(entry.status, SyncStateEntry::synced);
    QCOMPARE(entry.revision, 2);
    QVERIFY(entry.removed);
}

void SyncStateStoreTest::unreadableValueIsBackedUpAndFailsClosed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("booksSurvive");
    // The rows are JSON cut off midway, valid JSON of the wrong kind, and a good books table
    // beside a highlight entry whose removed is a string. The last also has the revision as 3.0,
    // which must read as 3.
    QTest::newRow("not JSON") << QStringLiteral("{\"books\": {") << false;
    QTest::newRow("a list") << QStringLiteral("[]") << false;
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
    bool threw = false;
    try {
        // The first read has to throw, not return an empty table that would pass for "nothing
        // synced yet". Only this exception type is caught, so another one still fails the test.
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
    // One backup, holding the unreadable text unchanged.
    QCOMPARE(backups.size(), 1);
    QCOMPARE(m_prefs->getString(backups.first()), std::optional<QString>(text));
    // The next run reads the rebuilt table; a readable table beside it was never rewritten empty.
    QVERIFY(test::await(m_state->readTable(SyncTable::highlights)).isEmpty());
    // Damage in one table must not cost the other its revisions and etags.
    if (booksSurvive) {
        const SyncStateTable books = test::await(m_state->readTable(SyncTable::books));
        QCOMPARE(books.value(QStringLiteral("b1")).revision, 3);
        QCOMPARE(books.value(QStringLiteral("b1")).etag, std::optional<QString>(QStringLiteral("t")));
    }
}

// No widgets are used, so a core application without a display is enough.
QTEST_GUILESS_MAIN(SyncStateStoreTest)
#include "test_sync_state_store.moc"
