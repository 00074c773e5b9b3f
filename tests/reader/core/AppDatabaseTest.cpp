/*
 * Checks how the SQLite database creates, upgrades and refuses files, and how records get in and
 * out of it. The database opens lazily, so a schema test runs a first statement before it looks at
 * the file. It then reads the file through separate raw helpers, which see what was committed,
 * while the record tests work inside run() on the database's own connection. Old files are written
 * by hand from the SQL of their version, and the number in user_version decides how the database
 * treats them.
 */
#include <QTest>

#include "reader/support/DataTestSupport.h"
#include "support/TestSupport.h"

#include "reader/data/HighlightRows.h"
#include "reader/data/ReadingSession.h"
#include "reader/data/UserActivity.h"

using namespace veskly;
using veskly::test::await;
using veskly::test::rawInt;
using veskly::test::rawTexts;

namespace {

// Older schemas as earlier versions of the program wrote them.
const char* const v1Sql = R"(
CREATE TABLE reading_sessions (id TEXT NOT NULL, book_id TEXT NOT NULL, book_title TEXT NOT NULL, date TEXT NOT NULL,
  start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL, duration_seconds INTEGER NOT NULL, start_cfi TEXT NULL,
  end_cfi TEXT NULL, start_percentage REAL NULL, end_percentage REAL NULL, pages_turned INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (id));
INSERT INTO reading_sessions (id, book_id, book_title, date, start_ms, end_ms, duration_seconds)
  VALUES ('rs_1_0', 'b1', 'Old', '2024-01-01', 1, 2, 60);
)";
const char* const v2Sql = R"(
CREATE TABLE user_activities (id TEXT NOT NULL, type TEXT NOT NULL, book_id TEXT NULL, book_title TEXT NULL,
  date TEXT NOT NULL, timestamp_ms INTEGER NOT NULL, summary TEXT NOT NULL, payload_json TEXT NULL, PRIMARY KEY (id));
)";
// Has no origin column, which the step to version 4 adds. Its one row lets the upgrade test see
// the value that old highlights receive.
const char* const v3HighlightsSql = R"(
CREATE TABLE highlights (chapter_title TEXT NOT NULL, percentage REAL NOT NULL, type TEXT NOT NULL DEFAULT 'wavy',
  color TEXT NOT NULL DEFAULT 'red', created_at_ms INTEGER NOT NULL, updated_at_ms INTEGER NULL,
  anchor_status TEXT NOT NULL DEFAULT 'ok', error_count INTEGER NOT NULL DEFAULT 0, prefix TEXT NULL, suffix TEXT NULL,
  text_payload TEXT NOT NULL, cfi_range TEXT NOT NULL, book_id TEXT NOT NULL, id TEXT NOT NULL, PRIMARY KEY (id));
INSERT INTO highlights (chapter_title, percentage, created_at_ms, text_payload, cfi_range, book_id, id)
  VALUES ('c', 0.1, 5, 'text', 'r1', 'b1', 'hl-1');
)";
// note-2 points at a highlight that does not exist. It can be inserted only while the writing
// connection does not enforce foreign keys, and the upgrade is expected to drop it and keep
// note-1.
const char* const v3NotesSql = R"(
CREATE TABLE highlight_notes (content TEXT NOT NULL, created_at_ms INTEGER NOT NULL, updated_at_ms INTEGER NULL,
  highlight_id TEXT NOT NULL REFERENCES highlights (id) ON DELETE CASCADE, id TEXT NOT NULL, PRIMARY KEY (id));
INSERT INTO highlight_notes (content, created_at_ms, highlight_id, id) VALUES ('kept', 6, 'hl-1', 'note-1');
INSERT INTO highlight_notes (content, created_at_ms, highlight_id, id) VALUES ('orphan', 7, 'hl-gone', 'note-2');
)";

void writeFile(const QString& path, int version, const QStringList& sql)
{
    sqlite::Database db(path);
    for (const QString& s : sql)
        db.exec(s);
    db.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

// The pattern leaves out the indexes SQLite makes by itself for primary keys, whose names start
// with sqlite_autoindex_.
QStringList indexNames(const QString& path)
{
    return rawTexts(path,
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"));
}

// Rows are in order of creation here, so a test that compares the whole list also fixes the order
// in which tables are made.
QStringList tableNames(const QString& path)
{
    return rawTexts(path, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"));
}

// Also serves as the statement that opens the database. The coroutine keeps both parameters as
// references, so the database and the table definition must live until the task ends. The lambda
// is a named local and so lasts across the await.
QCoro::Task<qint64> countOf(AppDatabase& db, const db::TableDef& table)
{
    auto count = [&table](db::Connection& c) { return c.count(table); };
    co_return co_await db.run<qint64>(count);
}

} // namespace

class AppDatabaseTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newFileGetsTheWholeSchema()
    {
        test::TempDatabase t;
        QCOMPARE(await(countOf(*t, AppDatabase::highlights())), qint64(0));
        QCOMPARE(rawInt(t.path, "PRAGMA user_version"), qint64(4));
        QCOMPARE(tableNames(t.path),
            QStringList(
                { "reading_sessions", "user_activities", "highlights", "highlight_notes", "highlight_ai_threads" }));
        // A new file gets eight named indexes, an upgraded one none, as the next test checks.
        QCOMPARE(indexNames(t.path).size(), 8);
        QCOMPARE(rawTexts(t.path, "SELECT name FROM pragma_table_info('highlights')"),
            QStringList(
                { "chapter_title", "percentage", "type", "color", "created_at_ms", "updated_at_ms", "anchor_status",
                    "error_count", "prefix", "suffix", "text_payload", "cfi_range", "book_id", "id", "origin" }));
        // foreign_keys belongs to a connection and is not stored in the file. A raw helper would
        // report the value of its own connection, so the question is asked inside run().
        const auto fk = await((*t).run<qint64>([](db::Connection& c) {
            return std::get<qint64>(c.query(QStringLiteral("PRAGMA foreign_keys")).rows.front().front());
        }));
        QCOMPARE(fk, qint64(1));
    }

    // The scripts add up: a version 3 file holds the tables of versions 1 and 2 as well. The
    // single reading session of v1Sql is in all three rows, so a count of 1 shows that old data
    // survived.
    void upgradesKeepDataAndAddNoIndex_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QStringList>("sql");
        QTest::newRow("1") << 1 << QStringList { v1Sql };
        QTest::newRow("2") << 2 << QStringList { v1Sql, v2Sql };
        QTest::newRow("3") << 3 << QStringList { v1Sql, v2Sql, v3HighlightsSql, v3NotesSql };
    }
    void upgradesKeepDataAndAddNoIndex()
    {
        QFETCH(int, version);
        QFETCH(QStringList, sql);
        test::TempDatabase t;
        writeFile(t.path, version, sql);

        QCOMPARE(await(countOf(*t, AppDatabase::readingSessions())), qint64(1));
        QCOMPARE(rawInt(t.path, "PRAGMA user_version"), qint64(4));
        QCOMPARE(tableNames(t.path).size(), 5);
        QVERIFY(indexNames(t.path).isEmpty());
        QVERIFY(rawTexts(t.path, "SELECT name FROM pragma_table_info('highlights')").contains("origin"));
        // Of the three old files, this one alone has highlights and notes before the upgrade. Its
        // highlight gets the origin manual, and the orphaned note is gone.
        if (version == 3) {
            QCOMPARE(rawTexts(t.path, "SELECT origin FROM highlights"), QStringList({ "manual" }));
            QCOMPARE(rawTexts(t.path, "SELECT id FROM highlight_notes"), QStringList({ "note-1" }));
        }
    }

    void upgradeThatFailsChangesNothing()
    {
        test::TempDatabase t;
        // Version 3 claims a highlights table it does not have: adding the origin column fails.
        writeFile(t.path, 3, { v1Sql, v2Sql });
        QVERIFY_THROWS_EXCEPTION(sqlite::Error, await(countOf(*t, AppDatabase::readingSessions())));
        // Later statements fail with the same error instead of running on a half-made schema.
        QVERIFY_THROWS_EXCEPTION(sqlite::Error, await(countOf(*t, AppDatabase::userActivities())));
        // Destroying the database gives up its connection before the file is read. A version still
        // at 3 and no highlight_ai_threads table show that a failed upgrade leaves no partial
        // result.
        t.db.reset();
        QCOMPARE(rawInt(t.path, "PRAGMA user_version"), qint64(3));
        QVERIFY(!tableNames(t.path).contains("highlight_ai_threads"));
    }

    // Version 7 is above the 4 that this code writes. Opening must fail with its own exception
    // type and keep failing for later statements, while the file keeps its version and its single
    // table.
    void newerFileIsRefusedUntouched()
    {
        test::TempDatabase t;
        writeFile(t.path, 7, { v1Sql });
        // A try block stands in for the throws macro because the message is checked too, for the
        // version that was found. Reaching QFAIL means nothing was thrown.
        try {
            await(countOf(*t, AppDatabase::readingSessions()));
            QFAIL("a newer file was opened");
        } catch (const SchemaVersionError& e) {
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("版本是 7")));
        }
        QVERIFY_THROWS_EXCEPTION(SchemaVersionError, await(countOf(*t, AppDatabase::readingSessions())));
        t.db.reset();
        QCOMPARE(rawInt(t.path, "PRAGMA user_version"), qint64(7));
        QCOMPARE(tableNames(t.path), QStringList({ "reading_sessions" }));
    }

    void concurrentFirstStatementsOpenOnce()
    {
        QTemporaryDir dir;
        // The path callback uses opened and dir by reference, so both are declared before db and
        // outlive it.
        int opened = 0;
        AppDatabase db([&] {
            ++opened;
            return dir.filePath("reader.sqlite");
        });
        // QCoro tasks start when they are called, so both statements are under way before either
        // is awaited. Awaiting them in reverse shows that the result does not hang on the order,
        // and one call of the callback means that they shared a single open.
        auto a = countOf(db, AppDatabase::highlights());
        auto b = countOf(db, AppDatabase::readingSessions());
        QCOMPARE(await(std::move(b)), qint64(0));
        QCOMPARE(await(std::move(a)), qint64(0));
        QCOMPARE(opened, 1);
    }

    void deletingAHighlightDeletesItsChildren()
    {
        test::TempDatabase t;
        // The highlight goes in first, since this connection enforces foreign keys and the other
        // two rows refer to it. Only the highlight is removed by name; its note and AI thread must
        // go with it.
        await((*t).run<void>([](db::Connection& c) {
            c.insert(HighlightsCompanion::insert("c", 0.5, 1, "text", "r", "b", "hl-1").toCompanion());
            c.insert(HighlightNotesCompanion::insert("n", 2, "hl-1", "note-1").toCompanion());
            c.insert(HighlightAiThreadsCompanion::insert("ait-1", "hl-1", 3, "[]").toCompanion());
            c.remove(AppDatabase::highlights(), db::Filter::equals("id", QStringLiteral("hl-1")));
        }));
        QCOMPARE(await(countOf(*t, AppDatabase::highlightNotes())), qint64(0));
        QCOMPARE(await(countOf(*t, AppDatabase::highlightAiThreads())), qint64(0));
    }

    // The insert helper takes just the values given here, and the other fields stay absent so that
    // the schema fills them: type becomes wavy and errorCount 0. updatedAtMs is nullable and reads
    // back as nullopt.
    void insertLeavesAbsentColumnsToTheirDefaults()
    {
        test::TempDatabase t;
        const auto rows = await((*t).run<std::vector<HighlightRow>>([](db::Connection& c) {
            c.insert(HighlightsCompanion::insert("c", 0.5, 1, "text", "r", "b", "hl-1").toCompanion());
            return db::readRows<HighlightRow>(c.select(db::Query(AppDatabase::highlights())));
        }));
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].type, QStringLiteral("wavy"));
        QCOMPARE(rows[0].color, QStringLiteral("red"));
        QCOMPARE(rows[0].anchorStatus, QStringLiteral("ok"));
        QCOMPARE(rows[0].errorCount, qint64(0));
        QCOMPARE(rows[0].origin, QStringLiteral("manual"));
        QCOMPARE(rows[0].updatedAtMs, std::nullopt);
        QVERIFY(
            rows[0].toString().startsWith(QLatin1String("HighlightRow(chapterTitle: c, percentage: 0.5, type: wavy")));
        QVERIFY(rows[0] == rows[0]);
        // Equal rows must hash alike, so a row is compared with its own copy.
        QCOMPARE(std::hash<HighlightRow> {}(rows[0]), std::hash<HighlightRow> {}(HighlightRow(rows[0])));
    }

    void invalidRecordsFailBeforeSql_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("expectedLine");
        QTest::newRow("missing required") << 0 << "• durationSeconds: This value was required, but isn't present\n";
        QTest::newRow("null in defaulted column") << 1
                                                  << "• type: This column is not nullable and doesn't have a default "
                                                     "value. Null fields thus can't be inserted.\n";
    }
    // Both records must be turned away with a DataError, not an SQLite error. Row 0 leaves
    // durationSeconds absent; row 1 has the required values but a null in type. endsWith also
    // proves that no further problem is listed after the expected one.
    void invalidRecordsFailBeforeSql()
    {
        QFETCH(int, which);
        QFETCH(QString, expectedLine);
        test::TempDatabase t;
        try {
            await((*t).run<void>([which](db::Connection& c) {
                if (which == 0) {
                    ReadingSessionsCompanion r;
                    r.id = QStringLiteral("rs");
                    r.bookId = QStringLiteral("b");
                    r.bookTitle = QStringLiteral("t");
                    r.date = QStringLiteral("2024-01-01");
                    r.startMs = qint64(1);
                    r.endMs = qint64(2);
                    c.insert(r.toCompanion());
                } else {
                    db::Companion row = HighlightsCompanion::insert("c", 0.5, 1, "text", "r", "b", "hl").toCompanion();
                    // Cells follow the column order of the table, counted from 0: chapter_title,
                    // percentage, type. The empty value is an explicit null, unlike an absent
                    // cell, which would have taken the default wavy.
                    row.cells[2] = db::SqlValue {};
                    c.insert(row);
                }
            }));
            QFAIL("invalid record was accepted");
        } catch (const db::DataError& e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.startsWith(QLatin1String("Sorry, ")), qPrintable(message));
            QVERIFY2(message.contains(QLatin1String(" cannot be used for that because: \n")), qPrintable(message));
            QVERIFY2(message.endsWith(expectedLine), qPrintable(message));
        }
        // The exception alone would not show that nothing was written, so both tables are counted
        // afterwards.
        QCOMPARE(await(countOf(*t, AppDatabase::readingSessions())), qint64(0));
        QCOMPARE(await(countOf(*t, AppDatabase::highlights())), qint64(0));
    }

    void updateChangesOnlyPresentColumns()
    {
        test::TempDatabase t;
        const auto rows = await((*t).run<std::vector<ReadingSession>>([](db::Connection& c) {
            auto r = ReadingSessionsCompanion::insert("rs_1", "b", "Old", "2024-01-01", 1, 2, 60);
            r.pagesTurned = qint64(4);
            // The extra optional keeps two cases of a nullable column apart: a field never
            // assigned is absent, while an assigned one is present and may still hold null.
            r.startCfi = std::optional<QString>(QStringLiteral("cfi"));
            c.upsert(r.toCompanion());
            // An update writes the fields set in this companion and no others. With just bookTitle
            // set, Old becomes New while the 60 seconds, 4 pages and the start cfi stay.
            ReadingSessionsCompanion change;
            change.bookTitle = QStringLiteral("New");
            c.update(change.toCompanion(), db::Filter::equals("book_id", QStringLiteral("b")));
            return db::readRows<ReadingSession>(c.select(db::Query(AppDatabase::readingSessions())));
        }));
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].bookTitle, QStringLiteral("New"));
        QCOMPARE(rows[0].durationSeconds, qint64(60));
        QCOMPARE(rows[0].pagesTurned, qint64(4));
        QCOMPARE(rows[0].startCfi, std::optional<QString>("cfi"));
        // A fresh companion has every field absent, rowid included; that state is what lets the
        // update above leave columns alone.
        QCOMPARE(ReadingSessionsCompanion().toString(),
            QStringLiteral("ReadingSessionsCompanion(id: absent, bookId: absent, bookTitle: absent, date: absent, "
                           "startMs: absent, endMs: absent, durationSeconds: absent, startCfi: absent, endCfi: absent, "
                           "startPercentage: absent, endPercentage: absent, pagesTurned: absent, rowid: absent)"));
    }

    // The insert helper is given no book here, so both book fields must come back as nullopt and
    // not as empty strings.
    void activityWithoutBookReadsBackUnset()
    {
        test::TempDatabase t;
        const auto rows = await((*t).run<std::vector<UserActivity>>([](db::Connection& c) {
            c.insert(UserActivitiesCompanion::insert("act_1_quote_shared", "quote_shared", "2024-01-01", 1, "s")
                         .toCompanion());
            return db::readRows<UserActivity>(c.select(db::Query(AppDatabase::userActivities())));
        }));
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].bookId, std::nullopt);
        QCOMPARE(rows[0].bookTitle, std::nullopt);
    }
};

QTEST_GUILESS_MAIN(AppDatabaseTest)
#include "AppDatabaseTest.moc"
