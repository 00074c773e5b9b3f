/*
 * A Device joins real stores in a temporary folder to a sync controller, so tests can act as
 * several users on separate machines. Each change helper writes to storage first, then notifies
 * the controller, then calls settle() to wait until the change is recorded, so that the next round
 * can pick it up. syncOnce() runs a round and checks the history against the shown status. The
 * three map snapshots turn a device's contents into text keyed by id, so two devices can be
 * compared by plain equality.
 */
#pragma once

// Shared by the reader sync tests: one installation with its own data folder, preferences,
// database, sync state, history and controller, and the local changes a user makes there.

#include <QtTest>

#include "account/cloud/CloudTestSupport.h"
#include "account/cloud/engine/SyncThrottle.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/RowReader.h"
#include "reader/data/BooksStorage.h"
#include "reader/data/HighlightRepository.h"
#include "reader/features/agent/sync/ReaderSyncController.h"
#include "reader/features/agent/sync/SyncSessionLog.h"

namespace veskly::test {

// One installation: its own data folder, preferences, database, sync state and history.
struct Device {
    // Member order matters. Members are destroyed in reverse, so the controller goes before the
    // stores whose raw pointers it was given, and the folder outlives everything that keeps files
    // in it.
    QString name;
    QTemporaryDir dir;
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<BooksStorage> books;
    std::unique_ptr<HighlightRepository> highlights;
    std::unique_ptr<SyncStateStore> state;
    std::unique_ptr<SyncSessionLog> history;
    std::unique_ptr<ReaderSyncController> sync;

    explicit Device(QString deviceName)
        : name(std::move(deviceName))
    {
        prefs = std::make_unique<PreferenceStore>(dir.filePath(QStringLiteral("preferences.json")));
        db = std::make_unique<AppDatabase>([p = dir.filePath(QStringLiteral("reader.sqlite"))] { return p; });
        books = std::make_unique<BooksStorage>(*prefs);
        highlights = std::make_unique<HighlightRepository>(*db);
        state = std::make_unique<SyncStateStore>(prefs.get());
        history = std::make_unique<SyncSessionLog>(prefs.get());
        // The environment holds plain pointers, so none of these stores may be reset or replaced
        // while the controller exists.
        ReaderSyncEnvironment env { state.get(), prefs.get(), books.get(), highlights.get(), db.get(), dir.path() };
        sync = std::make_unique<ReaderSyncController>(env, history.get());
        // The credential plays no part in the choice: whatever is applied, the device talks
        // through a WebDavBackend.
        sync->setBackendFactory([](const CloudCredential&) { return std::make_unique<WebDavBackend>(quickWebDav()); });
        sync->setThrottleFactory([] { return std::make_shared<SyncThrottle>(2); });
        // Rounds should start only from applyCredential() and syncNow(). One starting by itself
        // could add history entries in the middle of syncOnce(), which counts them.
        sync->setAutomaticRuns(false);
    }

    void settle() { await(sync->changesRecorded()); }

    // Rewrites the stored entry through a Book and back. An unknown id changes nothing and reports
    // nothing. The controller isn't told, so callers must notify it themselves with the call that
    // fits the change.
    void editRaw(const QString& id, const std::function<void(Book&)>& change)
    {
        // Capturing by reference works because the await below doesn't return before the mutation
        // is done.
        std::function<std::vector<Json>(std::vector<Json>)> fn = [&](std::vector<Json> list) {
            for (Json& map : list) {
                if (jsonTextForm(jsonField(map, "id")) == id) {
                    Book book = Book::fromJson(map);
                    change(book);
                    map = book.toJson();
                }
            }
            return list;
        };
        await(books->mutateRaw(std::move(fn)));
    }

    void addBook(const QString& id, const QString& title)
    {
        Book book;
        book.id = id;
        book.title = title;
        book.author = QStringLiteral("佚名");
        book.filePath = dir.filePath(QStringLiteral("books/") + id + QStringLiteral(".epub"));
        book.addedAt = QDateTime::currentDateTime();
        const Json json = book.toJson();
        // Appends without looking for the same id. Adding an id twice leaves two entries, of which
        // book() finds only the first.
        std::function<std::vector<Json>(std::vector<Json>)> fn = [json](std::vector<Json> list) {
            list.push_back(json);
            return list;
        };
        await(books->mutateRaw(std::move(fn)));
        sync->bookAdded(book);
        settle();
    }
    void editBook(const QString& id, const std::function<void(Book&)>& change)
    {
        editRaw(id, change);
        // The controller gets just the id, so the new values have to be in storage by now.
        sync->bookChanged(id);
        settle();
    }
    void saveProgress(const QString& id, const QString& cfi, double percentage)
    {
        editRaw(id, [&](Book& b) {
            b.lastCfi = cfi;
            b.lastPercentage = percentage;
            b.lastReadAt = QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch());
        });
        // A reading position is announced by its own call, not by bookChanged().
        sync->onBookProgressChanged(id);
        settle();
    }
    void deleteBook(const QString& id)
    {
        // The copy must be taken before the removal, because bookDeleted() wants the whole book.
        // For an unknown id book() returns a default one, and the check then leaves this helper
        // before anything is removed; the calling test function still goes on.
        const Book gone = book(id);
        QCOMPARE(gone.id, id);
        std::function<std::vector<Json>(std::vector<Json>)> fn = [id](std::vector<Json> list) {
            std::erase_if(list, [&](const Json& map) { return jsonTextForm(jsonField(map, "id")) == id; });
            return list;
        };
        await(books->mutateRaw(std::move(fn)));
        sync->bookDeleted(gone);
        settle();
    }
    void putHighlight(const Highlight& h)
    {
        await(highlights->upsertSilent(h.bookId, h));
        sync->highlightUpserted(h.bookId, h);
        settle();
    }
    void writeSession(const QString& id, const QString& bookId, qint64 seconds)
    {
        ReadingSession s;
        s.id = id;
        s.bookId = bookId;
        s.bookTitle = QStringLiteral("书");
        s.date = QStringLiteral("2026-12-16");
        // The start is counted back from now: 90 seconds puts it 90000 ms earlier. The clock is
        // read again for the end, so the two may lie slightly further apart than the duration.
        s.startMs = QDateTime::currentMSecsSinceEpoch() - seconds * 1000;
        s.endMs = QDateTime::currentMSecsSinceEpoch();
        s.durationSeconds = seconds;
        s.pagesTurned = 3;
        // The row is built here and captured by value, so the job doesn't depend on this
        // function's locals.
        std::function<void(db::Connection&)> job = [c = s.toCompanion()](db::Connection& con) { con.upsert(c); };
        await(db->run<void>(std::move(job)));
        sync->sessionWritten(id);
        settle();
    }

    Book book(const QString& id) const
    {
        for (const Json& map : books->readList()) {
            if (jsonTextForm(jsonField(map, "id")) == id)
                return Book::fromJson(map);
        }
        // Not found gives a default Book rather than an error, so callers that care compare the
        // id.
        return Book();
    }

    // What another device must hold alike: every book's synced fields, every highlight's record
    // and every session, by id.
    QMap<QString, QString> bookFields() const
    {
        QMap<QString, QString> out;
        for (const Json& map : books->readList()) {
            const Book b = Book::fromJson(map);
            // The reading position is added to the edit fields so that one comparison covers both
            // edits and progress. A missing position becomes null, which stays distinct from an
            // empty one.
            Json j = bookEditFields(b);
            j["lastCfi"] = b.lastCfi ? Json(b.lastCfi->toStdString()) : Json(nullptr);
            j["lastPercentage"] = b.lastPercentage;
            out.insert(b.id, QString::fromStdString(j.dump()));
        }
        return out;
    }
    QMap<QString, QString> highlightRecords() const
    {
        QMap<QString, QString> out;
        const HighlightsByBook all = await(highlights->loadAllGroupedByBook());
        const HighlightSyncCodec codec;
        for (const QString& bookId : all.bookIds()) {
            // Encoding with the sync codec compares highlights in the form in which they are
            // exchanged, not as local rows.
            for (const Highlight& h : all.value(bookId))
                out.insert(h.id, QString::fromStdString(codec.encode(snapshotRow(h.id, h)).dump()));
        }
        return out;
    }
    QMap<QString, QString> sessionRows() const
    {
        std::function<QMap<QString, QString>(db::Connection&)> job = [](db::Connection& c) {
            QMap<QString, QString> out;
            const auto result = c.select(db::Query(AppDatabase::readingSessions()));
            db::RowReader reader(result, AppDatabase::readingSessions());
            for (const auto& row : result.rows) {
                reader.setRow(row);
                const ReadingSession s = ReadingSession::fromReader(reader);
                // Only these three values are compared: book b1, 60 seconds, end 5000 gives "b1 60
                // 5000". A difference in title, pages or start time goes unnoticed.
                out.insert(s.id, QStringLiteral("%1 %2 %3").arg(s.bookId).arg(s.durationSeconds).arg(s.endMs));
            }
            return out;
        };
        return await(db->run<QMap<QString, QString>>(std::move(job)));
    }

    // One manual sync; checks that a round in which any engine failed shows failed.
    bool syncOnce()
    {
        const size_t before = history->recent().size();
        await(sync->syncNow(), 120000);
        const std::vector<Json> entries = history->recent();
        bool failed = false;
        // New entries stand at the front. With 3 entries before and 5 after, indexes 0 and 1
        // belong to this round. If the list didn't grow, nothing is examined and the round counts
        // as not failed.
        for (size_t i = 0; i < entries.size() - before; ++i)
            failed = failed || !jsonField(entries[i], "ok").get<bool>();
        const bool shown = sync->status().phase == SyncPhase::failed;
        if (failed != shown)
            qWarning("%s: a round with failed=%d shows phase %d", qPrintable(name), failed, int(sync->status().phase));
        // True means that history and status agree, not that the sync worked: a failed round shown
        // as failed also returns true. Tests that need success must check for errors separately.
        return failed == shown;
    }
};

// The id is part of the text, so highlights with different ids also differ in content. The
// creation time comes from the caller, which lets a test fix the order of highlights.
inline Highlight highlight(const QString& id, const QString& bookId, const QString& range, qint64 createdMs)
{
    Highlight h;
    h.id = id;
    h.bookId = bookId;
    h.cfiRange = range;
    h.text = QStringLiteral("一段文字 ") + id;
    h.chapterTitle = QStringLiteral("第一章");
    h.percentage = 0.25;
    h.createdAt = QDateTime::fromMSecsSinceEpoch(createdMs);
    return h;
}

} // namespace veskly::test
