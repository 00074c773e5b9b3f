/*
 * Describes the reader's SQLite tables and indexes as data and brings the file on disk to that
 * layout before a query reaches it. The first statement makes ensureOpening start the worker and
 * queue the opening, which leaves either a connection or an error in the WorkerState that later
 * jobs share. New files are built from the table descriptions, and upgrades take their new tables
 * and column from the same ones, so a layout change needs both an edited description and a step in
 * migrate.
 */
#include "AppDatabase.h"

#include <QDir>

#include "AppStoragePaths.h"

namespace veskly {

using db::ColumnDef;
using db::SqlType;
using db::TableDef;

namespace {

// The strings are read as Latin-1, one character per byte, so UTF-8 text passed here would be
// garbled. Text defaults carry their SQL quotes inside the string, as in "'wavy'"; numbers do not,
// as in "0".
ColumnDef col(const char* name, const char* field, SqlType type, bool nullable = false, const char* def = "",
    const char* constraint = "")
{
    return ColumnDef { QString::fromLatin1(name), QString::fromLatin1(field), type, nullable, QString::fromLatin1(def),
        QString::fromLatin1(constraint) };
}

constexpr bool nullable = true;
// SQLite acts on this clause only while foreign_keys is on for the connection, which migrate sees
// to as it finishes.
const char* const referencesHighlights = "REFERENCES highlights (id) ON DELETE CASCADE";

int userVersion(sqlite::Database& db)
{
    sqlite::Statement st(db, QStringLiteral("PRAGMA user_version"));
    st.step();
    return int(std::get<qint64>(st.column(0)));
}

// table_info gives one row per column with its name in field 1. A table that does not exist gives
// no rows, hence false. The table name is pasted into the SQL, so pass only names from the
// definitions below.
bool hasColumn(sqlite::Database& db, const QString& table, const QString& column)
{
    sqlite::Statement st(db, QStringLiteral("PRAGMA table_info(") + table + QLatin1Char(')'));
    while (st.step())
        if (std::get<QString>(st.column(1)) == column)
            return true;
    return false;
}

} // namespace

const TableDef& AppDatabase::readingSessions()
{
    static const TableDef t { QStringLiteral("reading_sessions"), QStringLiteral("ReadingSession"),
        QStringLiteral("ReadingSessionsCompanion"),
        {
            col("id", "id", SqlType::text),
            col("book_id", "bookId", SqlType::text),
            col("book_title", "bookTitle", SqlType::text),
            col("date", "date", SqlType::text),
            col("start_ms", "startMs", SqlType::integer),
            col("end_ms", "endMs", SqlType::integer),
            col("duration_seconds", "durationSeconds", SqlType::integer),
            col("start_cfi", "startCfi", SqlType::text, nullable),
            col("end_cfi", "endCfi", SqlType::text, nullable),
            col("start_percentage", "startPercentage", SqlType::real, nullable),
            col("end_percentage", "endPercentage", SqlType::real, nullable),
            col("pages_turned", "pagesTurned", SqlType::integer, false, "0"),
        } };
    return t;
}

// An edit here reaches new files and upgrades from version 1. Files already at version 2 or later
// have the table and need a step of their own in migrate.
const TableDef& AppDatabase::userActivities()
{
    static const TableDef t { QStringLiteral("user_activities"), QStringLiteral("UserActivity"),
        QStringLiteral("UserActivitiesCompanion"),
        {
            col("id", "id", SqlType::text),
            col("type", "type", SqlType::text),
            col("book_id", "bookId", SqlType::text, nullable),
            col("book_title", "bookTitle", SqlType::text, nullable),
            col("date", "date", SqlType::text),
            col("timestamp_ms", "timestampMs", SqlType::integer),
            col("summary", "summary", SqlType::text),
            col("payload_json", "payloadJson", SqlType::text, nullable),
        } };
    return t;
}

// origin stands last because that is where ALTER TABLE puts it in an upgraded file. Its default is
// needed there too: SQLite refuses to add a NOT NULL column without one, and the rows already
// stored read as 'manual'.
const TableDef& AppDatabase::highlights()
{
    static const TableDef t { QStringLiteral("highlights"), QStringLiteral("HighlightRow"),
        QStringLiteral("HighlightsCompanion"),
        {
            col("chapter_title", "chapterTitle", SqlType::text),
            col("percentage", "percentage", SqlType::real),
            col("type", "type", SqlType::text, false, "'wavy'"),
            col("color", "color", SqlType::text, false, "'red'"),
            col("created_at_ms", "createdAtMs", SqlType::integer),
            col("updated_at_ms", "updatedAtMs", SqlType::integer, nullable),
            col("anchor_status", "anchorStatus", SqlType::text, false, "'ok'"),
            col("error_count", "errorCount", SqlType::integer, false, "0"),
            col("prefix", "prefix", SqlType::text, nullable),
            col("suffix", "suffix", SqlType::text, nullable),
            col("text_payload", "textPayload", SqlType::text),
            col("cfi_range", "cfiRange", SqlType::text),
            col("book_id", "bookId", SqlType::text),
            col("id", "id", SqlType::text),
            col("origin", "origin", SqlType::text, false, "'manual'"),
        } };
    return t;
}

const TableDef& AppDatabase::highlightNotes()
{
    static const TableDef t { QStringLiteral("highlight_notes"), QStringLiteral("HighlightNoteRow"),
        QStringLiteral("HighlightNotesCompanion"),
        {
            col("content", "content", SqlType::text),
            col("created_at_ms", "createdAtMs", SqlType::integer),
            col("updated_at_ms", "updatedAtMs", SqlType::integer, nullable),
            col("highlight_id", "highlightId", SqlType::text, false, "", referencesHighlights),
            col("id", "id", SqlType::text),
        } };
    return t;
}

const TableDef& AppDatabase::highlightAiThreads()
{
    static const TableDef t { QStringLiteral("highlight_ai_threads"), QStringLiteral("HighlightAiThreadRow"),
        QStringLiteral("HighlightAiThreadsCompanion"),
        {
            col("id", "id", SqlType::text),
            col("highlight_id", "highlightId", SqlType::text, false, "", referencesHighlights),
            col("created_at_ms", "createdAtMs", SqlType::integer),
            col("updated_at_ms", "updatedAtMs", SqlType::integer, nullable),
            col("model", "model", SqlType::text, nullable),
            col("status", "status", SqlType::text, false, "'complete'"),
            col("messages_json", "messagesJson", SqlType::text),
        } };
    return t;
}

// A macro because QStringLiteral accepts only literals; #accessor also keeps the stored name equal
// to the method's name.
#define VESKLY_INDEX(accessor, statement)                                                                              \
    const AppDatabase::IndexDef& AppDatabase::accessor()                                                               \
    {                                                                                                                  \
        static const IndexDef i { QStringLiteral(#accessor), QStringLiteral(statement) };                              \
        return i;                                                                                                      \
    }

VESKLY_INDEX(idxReadingSessionsDate, "CREATE INDEX idx_reading_sessions_date ON reading_sessions (date)")
VESKLY_INDEX(idxReadingSessionsBook, "CREATE INDEX idx_reading_sessions_book ON reading_sessions (book_id)")
VESKLY_INDEX(idxActivitiesDate, "CREATE INDEX idx_activities_date ON user_activities (date)")
VESKLY_INDEX(idxActivitiesType, "CREATE INDEX idx_activities_type ON user_activities (type)")
VESKLY_INDEX(idxActivitiesBook, "CREATE INDEX idx_activities_book ON user_activities (book_id)")
VESKLY_INDEX(idxHighlightsBook, "CREATE INDEX idx_highlights_book ON highlights (book_id)")
VESKLY_INDEX(idxHighlightNotesHl, "CREATE INDEX idx_highlight_notes_hl ON highlight_notes (highlight_id)")
VESKLY_INDEX(idxHighlightAiThreadsHl, "CREATE INDEX idx_highlight_ai_threads_hl ON highlight_ai_threads (highlight_id)")
#undef VESKLY_INDEX

const std::vector<const TableDef*>& AppDatabase::tables()
{
    // highlights comes before the two tables that refer to it. A table left out of this list would
    // be absent from new files.
    static const std::vector<const TableDef*> all { &readingSessions(), &userActivities(), &highlights(),
        &highlightNotes(), &highlightAiThreads() };
    return all;
}

const std::vector<const AppDatabase::IndexDef*>& AppDatabase::indexes()
{
    static const std::vector<const IndexDef*> all { &idxReadingSessionsDate(), &idxReadingSessionsBook(),
        &idxActivitiesDate(), &idxActivitiesType(), &idxActivitiesBook(), &idxHighlightsBook(), &idxHighlightNotesHl(),
        &idxHighlightAiThreadsHl() };
    return all;
}

AppDatabase::AppDatabase(std::function<QString()> opener)
    : m_opener(std::move(opener))
    , m_state(std::make_shared<WorkerState>())
{
}

AppDatabase::~AppDatabase()
{
    // The connection is released on the worker that opened it, after the jobs queued earlier.
    // Without any statement there is no worker and nothing to release.
    if (m_worker)
        m_worker->post([state = m_state] { state->db.reset(); });
    m_worker.reset();
}

// The flag is a plain bool without a lock, so statements have to be started from one thread.
void AppDatabase::ensureOpening()
{
    if (m_openingStarted)
        return;
    // Never cleared again: a failed opening is not retried during this object's life.
    m_openingStarted = true;
    m_worker = std::make_unique<DatabaseWorker>();
    // The path is resolved here, at the first statement; the opening itself is the worker's first
    // job, so every statement queued after it sees an open connection or the opening's error.
    QString path;
    // An exception from the opener is carried to the worker instead of leaving this method, so
    // callers get it from the awaited future, just like a failure to open the file.
    std::exception_ptr resolveError;
    try {
        path = m_opener();
    } catch (...) {
        resolveError = std::current_exception();
    }
    m_worker->post([state = m_state, path, resolveError] {
        if (resolveError) {
            state->openError = resolveError;
            return;
        }
        openOnWorker(*state, path);
    });
}

// state.db is filled only after migrate succeeds, so later jobs find either a fully upgraded
// connection or openError, not a half-prepared one.
void AppDatabase::openOnWorker(WorkerState& state, const QString& path)
{
    try {
        auto db = std::make_unique<sqlite::Database>(path);
        migrate(*db);
        state.db = std::move(db);
    } catch (...) {
        state.openError = std::current_exception();
    }
}

// The steps add up. Version 1 runs all three upgrade blocks, version 3 only the last, and version
// 4 goes straight to the connection settings. Version 0 skips them and creates everything in its
// current form.
void AppDatabase::migrate(sqlite::Database& db)
{
    const int version = userVersion(db);
    if (version > schemaVersion)
        throw SchemaVersionError(QStringLiteral(
            "数据库版本过新：reader.sqlite 的版本是 %1，本程序只支持到版本 %2。请更新程序后再打开，文件未做任何改动。")
                                     .arg(version)
                                     .arg(schemaVersion)
                                     .toStdString());

    if (version != schemaVersion) {
        // Creation and upgrade are one transaction with the new version number, so a failure or
        // an interrupted start leaves the file exactly as it was.
        db.exec(QStringLiteral("BEGIN IMMEDIATE"));
        // BEGIN stays outside this try: if it fails, there is no transaction to roll back.
        try {
            if (version == 0) {
                for (const TableDef* t : tables())
                    db.exec(t->createSql());
                for (const IndexDef* i : indexes())
                    db.exec(i->statement);
            } else {
                if (version < 2)
                    db.exec(userActivities().createSql());
                if (version < 3) {
                    db.exec(highlights().createSql());
                    db.exec(highlightNotes().createSql());
                }
                if (version < 4) {
                    db.exec(highlightAiThreads().createSql());
                    // Below version 3 the highlights table was created a moment ago from the
                    // current definition and already has origin. Adding a column twice is an error
                    // that would undo the whole upgrade, hence the second check.
                    if (version >= 3 && !hasColumn(db, highlights().name, QStringLiteral("origin")))
                        db.exec(QStringLiteral("ALTER TABLE highlights ADD COLUMN ")
                            + highlights().column(QStringLiteral("origin")).definition());
                    // Turning foreign_keys on does not examine rows already stored, so notes whose
                    // highlight is gone would stay for good unless removed here.
                    db.exec(QStringLiteral(
                        "DELETE FROM highlight_notes WHERE highlight_id NOT IN (SELECT id FROM highlights)"));
                }
            }
            db.exec(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion));
            db.exec(QStringLiteral("COMMIT"));
        } catch (...) {
            // SQLite may already have ended the transaction after a serious error, and ROLLBACK
            // then fails. That second error is dropped so that the throw below passes on the first
            // one.
            try {
                db.exec(QStringLiteral("ROLLBACK"));
            } catch (...) {
            }
            throw;
        }
    }
    db.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    // Room for the whole working set of a large library (the default is 2 MiB), so the
    // statistics and highlight loads read from memory instead of the file each time.
    db.exec(QStringLiteral("PRAGMA cache_size = -65536"));
    // Pages are read from a mapping of the file rather than copied into that cache: the first
    // scans after a start (the shelf's day summary reads every highlight row) would otherwise
    // allocate tens of megabytes of cache while the reader waits.
    db.exec(QStringLiteral("PRAGMA mmap_size = 268435456"));
}

// The query is taken by value and moved into the job, which runs later on the worker when the
// caller's own copy may be gone.
QCoro::Task<sqlite::Result> AppDatabase::select(db::Query query)
{
    std::function<sqlite::Result(db::Connection&)> job
        = [query = std::move(query)](db::Connection& c) { return c.select(query); };
    co_return co_await run<sqlite::Result>(std::move(job));
}

AppDatabase& sharedDatabase()
{
    // Allocated and not deleted, so no destructor runs during static teardown at exit. Resolving
    // the directory also creates it, which SQLite would not do when opening the file.
    static AppDatabase* database = new AppDatabase(
        [] { return QDir(AppStoragePaths::resolveDataDirectory()).filePath(QStringLiteral("reader.sqlite")); });
    return *database;
}

} // namespace veskly
