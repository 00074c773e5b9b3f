#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "DatabaseWorker.h"
#include "SqlTable.h"

namespace veskly {

// The stored file is newer than this program understands; nothing in it was changed.
class SchemaVersionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program's SQLite database ("reader.sqlite"): highlights with thoughts and AI threads,
// reading sessions and the activity feed. The connection lives on one worker thread and is opened
// at the first statement; creation and upgrades run then, once.
class AppDatabase {
public:
    static constexpr int schemaVersion = 4;

    struct IndexDef {
        QString accessor;
        QString statement;
    };

    // opener gives the file's path; it is called once, at the first statement.
    explicit AppDatabase(std::function<QString()> opener);
    ~AppDatabase();
    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    static const db::TableDef& readingSessions();
    static const db::TableDef& userActivities();
    static const db::TableDef& highlights();
    static const db::TableDef& highlightNotes();
    static const db::TableDef& highlightAiThreads();
    static const IndexDef& idxReadingSessionsDate();
    static const IndexDef& idxReadingSessionsBook();
    static const IndexDef& idxActivitiesDate();
    static const IndexDef& idxActivitiesType();
    static const IndexDef& idxActivitiesBook();
    static const IndexDef& idxHighlightsBook();
    static const IndexDef& idxHighlightNotesHl();
    static const IndexDef& idxHighlightAiThreadsHl();
    static const std::vector<const db::TableDef*>& tables();
    static const std::vector<const IndexDef*>& indexes();

    // Runs job on the worker with the connection and hands its result back to the caller's loop.
    // An opening failure fails this and every later statement with the same error.
    //
    // The result travels in a slot of its own and is moved out, not through the future's result
    // store: the store would keep a second owner of it alive until the future's watcher is
    // deleted later, so a large result (every highlight of the library) would be freed at some
    // unrelated moment on the caller's loop.
    template <typename T> QCoro::Task<T> run(std::function<T(db::Connection&)> job)
    {
        auto promise = std::make_shared<QPromise<void>>();
        QFuture<void> future = promise->future();
        promise->start();
        ensureOpening();
        using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
        auto slot = std::make_shared<std::optional<Stored>>();
        m_worker->post([state = m_state, promise, slot, job = std::move(job)] {
            try {
                if (state->openError)
                    std::rethrow_exception(state->openError);
                db::Connection connection(*state->db);
                if constexpr (std::is_void_v<T>)
                    job(connection);
                else
                    slot->emplace(job(connection));
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        co_await future; // rethrows the job's failure
        if constexpr (std::is_void_v<T>) {
            co_return;
        } else {
            T result = std::move(**slot);
            slot->reset();
            co_return result;
        }
    }

    // As run, inside one transaction: everything the job did is rolled back when it throws.
    template <typename T> QCoro::Task<T> transaction(std::function<T(db::Connection&)> job)
    {
        return run<T>([job = std::move(job)](db::Connection& c) -> T {
            c.raw().exec(QStringLiteral("BEGIN IMMEDIATE"));
            try {
                if constexpr (std::is_void_v<T>) {
                    job(c);
                    c.raw().exec(QStringLiteral("COMMIT"));
                } else {
                    T result = job(c);
                    c.raw().exec(QStringLiteral("COMMIT"));
                    return result;
                }
            } catch (...) {
                try {
                    c.raw().exec(QStringLiteral("ROLLBACK"));
                } catch (...) {
                }
                throw;
            }
        });
    }

    QCoro::Task<sqlite::Result> select(db::Query query);

private:
    struct WorkerState {
        std::unique_ptr<sqlite::Database> db;
        std::exception_ptr openError;
    };

    void ensureOpening();
    static void openOnWorker(WorkerState& state, const QString& path);
    static void migrate(sqlite::Database& db);

    std::function<QString()> m_opener;
    std::shared_ptr<WorkerState> m_state;
    std::unique_ptr<DatabaseWorker> m_worker;
    bool m_openingStarted = false;
};

// The process's one database over "reader.sqlite" in the data folder; created at the first call,
// opened at the first statement, never closed.
AppDatabase& sharedDatabase();

} // namespace veskly
