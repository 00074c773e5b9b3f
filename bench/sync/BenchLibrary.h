/*
 * Puts a library of a chosen size on a test device and makes that device's state say that the
 * records have been synced before. Filling, marking the tables and recording the drive's
 * fingerprint are separate writes, held together only by the record ids and the counts. A table
 * therefore has to be marked with the same count it was filled with. The writes go through the
 * device's own preferences, database and sync state, and each one is awaited before the next
 * begins.
 */
#pragma once

// A large library for the sync benchmarks, written in bulk: books in the books preference,
// highlights and reading sessions in the database, and every record marked synced in the state.

#include <QString>

#include <functional>

#include "reader/features/agent/sync/ReaderSyncTestSupport.h"

namespace veskly::bench {

constexpr qint64 kBase = 1700000000000;

// The library's size and the rounds to run, from the arguments [books] [highlights] [sessions]
// [rounds].
struct LibrarySize {
    int books = 2000;
    int highlights = 50000;
    int sessions = 0;
    int rounds = 3;

    // Index 0 is skipped as the program name. A missing argument keeps its default, while text
    // that is no number becomes 0.
    LibrarySize(const QStringList& args, int defaultSessions)
    {
        const auto at = [&](int i, int fallback) { return args.size() > i ? args[i].toInt() : fallback; };
        books = at(1, books);
        highlights = at(2, highlights);
        sessions = at(3, defaultSessions);
        rounds = at(4, rounds);
    }
    int of(SyncTable table) const
    {
        return table == SyncTable::books ? books : table == SyncTable::highlights ? highlights : sessions;
    }
};

// Book 5 is 1700000000005, highlight 5 is hl-5 and session 5 is s-5. Filling and marking both take
// their ids from here; if they differed, the state would describe records that do not exist.
inline QString recordId(SyncTable table, int i)
{
    switch (table) {
    case SyncTable::books:
        return QString::number(kBase + i);
    case SyncTable::highlights:
        return QStringLiteral("hl-%1").arg(i);
    case SyncTable::sessions:
        return QStringLiteral("s-%1").arg(i);
    }
    return {};
}

// There must be at least one book when there are highlights or sessions, since both are dealt out
// by a remainder over the book count.
inline void fillLibrary(test::Device& device, int books, int highlights, int sessions)
{
    Json list = Json::array();
    for (int b = 0; b < books; ++b) {
        Book book;
        book.id = recordId(SyncTable::books, b);
        book.title = QStringLiteral("书 %1").arg(b);
        book.author = QStringLiteral("作者");
        book.filePath = device.dir.filePath(QStringLiteral("books/%1.epub").arg(book.id));
        book.addedAt = QDateTime::fromMSecsSinceEpoch(kBase + b);
        list.push_back(book.toJson());
    }
    test::await(device.prefs->setString(BooksStorage::prefsKey, QString::fromStdString(list.dump())));
    std::function<void(db::Connection&)> fill = [&](db::Connection& c) {
        // One explicit transaction around all the inserts spares a commit per row.
        c.execute(QStringLiteral("BEGIN"));
        for (int h = 0; h < highlights; ++h) {
            c.execute(QStringLiteral("INSERT INTO highlights (id, book_id, cfi_range, text_payload, chapter_title, "
                                     "percentage, type, color, created_at_ms, anchor_status, error_count, origin) "
                                     "VALUES (?, ?, ?, ?, ?, 0.5, 'marker', 'yellow', ?, 'ok', 0, 'manual')"),
                { recordId(SyncTable::highlights, h), recordId(SyncTable::books, h % books),
                    QStringLiteral("epubcfi(/6/%1!/4/2,/1:0,/1:9)").arg(h),
                    QStringLiteral("一段被划下来的文字 %1").arg(h), QStringLiteral("第一章"), qint64(kBase + h) });
        }
        for (int s = 0; s < sessions; ++s) {
            ReadingSession row;
            row.id = recordId(SyncTable::sessions, s);
            row.bookId = recordId(SyncTable::books, s % books);
            row.bookTitle = QStringLiteral("书");
            row.date = QStringLiteral("2026-12-16");
            row.startMs = kBase + s * 1000LL;
            // The end and durationSeconds have to agree: 600,000 ms are 600 seconds.
            row.endMs = row.startMs + 600000;
            row.durationSeconds = 600;
            c.insert(row.toCompanion());
        }
        c.execute(QStringLiteral("COMMIT"));
    };
    test::await(device.db->run<void>(std::move(fill)), 600000);
}

// Every record of the table synced at revision 1, with the tag the drive lists for it.
inline void markSynced(
    test::Device& device, SyncTable table, int count, const std::function<QString(const QString&)>& tagOf)
{
    SyncStateTable entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString id = recordId(table, i);
        SyncStateEntry entry;
        entry.status = SyncStateEntry::synced;
        entry.revision = 1;
        // The base is in milliseconds, so the factor passes microseconds.
        entry.updatedAt = syncTimeText((kBase + i) * 1000);
        entry.etag = tagOf(id);
        entries.put(id, entry);
    }
    ReaderSyncEnvironment env = device.sync->environment();
    // The environment is captured by reference, so it has to live until the await below returns;
    // the entries are copied.
    std::function<QCoro::Task<>()> write
        = [&env, table, entries]() -> QCoro::Task<> { co_await env.state->writeTable(table, entries); };
    test::await(env.state->mutate<void>(std::move(write)), 600000);
}

// The drive counts as reconciled with before, so a run compares tags rather than reconciling.
inline void markDriveKnown(test::Device& device, const CloudCredential& credential, const QString& workDir)
{
    // The same value goes under each prefix, in the form type|address|account|||workDir. The join
    // keeps the two empty fields, so the work folder stays in sixth place.
    for (const QString& prefix :
        { QStringLiteral("books_"), QStringLiteral("highlights_"), QStringLiteral("sessions_") })
        test::await(device.prefs->setString(prefix + QStringLiteral("sync_backend_fp"),
            QStringList { credential.type(), CloudCredential::normalizedAddress(credential.host()),
                credential.account(), QString(), QString(), workDir }
                .join(QLatin1Char('|'))));
}

} // namespace veskly::bench
