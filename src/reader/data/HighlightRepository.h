#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "Highlight.h"

namespace veskly {

class AppDatabase;

// Highlights grouped by book id; books in the order of their newest highlight, each list newest
// first.
class HighlightsByBook {
public:
    const QStringList& bookIds() const { return m_order; }
    bool contains(const QString& bookId) const { return m_lists.contains(bookId); }
    QList<Highlight> value(const QString& bookId) const { return m_lists.value(bookId); }
    int size() const { return int(m_order.size()); }
    bool isEmpty() const { return m_order.isEmpty(); }
    void reserveBooks(qsizetype n)
    {
        m_order.reserve(n);
        m_lists.reserve(n);
    }
    // Adds the list of a book not listed yet.
    void add(const QString& bookId, QList<Highlight> list)
    {
        m_order.append(bookId);
        m_lists.insert(bookId, std::move(list));
    }

private:
    QStringList m_order;
    QHash<QString, QList<Highlight>> m_lists;
};

// What a book's highlights add up to, as the statistics page counts them.
struct BookNoteCounts {
    int highlights = 0; // of origin manual
    int thoughts = 0; // on all its highlights
};

// The only writer of the highlight, thought and AI-thread tables.
class HighlightRepository {
public:
    using Callback = std::function<void(const QString& bookId, const Highlight& highlight)>;
    // Set by cloud sync; nothing happens while unset.
    static inline Callback onHighlightUpserted;
    static inline Callback onHighlightRemoved;
    // When each highlight last had an anchor check accepted (memory only).
    static inline QHash<QString, QDateTime> _recentChecks;

    static inline const QString migratedFlagKey = QStringLiteral("reader_vesk.highlights_migrated_v1");
    static inline const QString migrationBackupKey
        = QStringLiteral("reader_vesk.books.v1.backup_before_highlight_migration");

    // The process's repository over sharedDatabase.
    static HighlightRepository& instance();
    explicit HighlightRepository(AppDatabase& database);

    struct AnchorCheck {
        QString id;
        bool ok = true;
        QString reason;
    };

    // Writes the highlight with its thoughts and AI threads in one transaction, replacing its
    // earlier version and any other highlight of the book over the same range. upsert tells the
    // callbacks (a replaced highlight counts as removed) and logs "highlight.add".
    QCoro::Task<> upsert(QString bookId, Highlight highlight);
    QCoro::Task<> upsertSilent(QString bookId, Highlight highlight);
    // key: a highlight id or a position range of the book.
    QCoro::Task<> remove(QString bookId, QString key);
    QCoro::Task<> removeSilent(QString bookId, QString key);
    QCoro::Task<QList<Highlight>> removeByBook(QString bookId);

    QCoro::Task<HighlightsByBook> loadAllGroupedByBook();
    // The highlights made or changed at or after since, or with a thought made or changed then,
    // with all their children: what today's sparks are made from, without reading every highlight.
    QCoro::Task<HighlightsByBook> loadChangedSince(QDateTime since);
    QCoro::Task<QList<Highlight>> loadByBook(QString bookId);
    QCoro::Task<std::optional<Highlight>> loadById(QString id);
    // Every highlight's id with the time its own row last changed (its update time, else its
    // creation time), newest made first: what a sync compares without reading the highlights.
    QCoro::Task<std::vector<std::pair<QString, qint64>>> loadChangeTimes();

    QCoro::Task<> recordAnchorChecks(QString bookId, QList<AnchorCheck> results);
    // Copies the highlights still held in the books preference into the database, once; from then
    // on the book records keep empty highlight lists (emptied here when an earlier version filled them).
    QCoro::Task<> ensureMigratedFromPrefs();
    QCoro::Task<qint64> countNotes();
    // Counted by SQLite, for every book with highlights: no highlight leaves the worker.
    QCoro::Task<QHash<QString, BookNoteCounts>> noteCountsByBook();

private:
    QCoro::Task<QList<Highlight>> write(QString bookId, Highlight highlight);
    QCoro::Task<QList<Highlight>> removeMatching(QString bookId, QString key);

    AppDatabase& m_db;
};

} // namespace veskly
