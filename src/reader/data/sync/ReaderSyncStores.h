#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "account/cloud/engine/SyncRecordStore.h"
#include "reader/data/sync/SyncCodecs.h"
#include "reader/data/sync/SyncStateStore.h"

namespace veskly {

class AppDatabase;
class BooksStorage;
class HighlightRepository;
class PreferenceStore;

// The local data one installation syncs: the process's own, or a second set in a test.
struct ReaderSyncEnvironment {
    SyncStateStore* state = nullptr;
    PreferenceStore* preferences = nullptr;
    BooksStorage* books = nullptr;
    HighlightRepository* highlights = nullptr;
    AppDatabase* database = nullptr;
    QString dataDir;

    // The process's data, in its data folder.
    static ReaderSyncEnvironment process();
    QString booksDir() const;
};

class HighlightsSyncStore;

// A store of rows: the sync fields are those of the row's state.
template <typename T> class SyncRowStore : public SyncRecordStore<SyncRow<T>> {
public:
    QString idOf(const SyncRow<T>& row) const override { return row.id; }
    std::optional<QString> etagOf(const SyncRow<T>& row) const override { return row.state.etag; }
    QString syncStatusOf(const SyncRow<T>& row) const override { return row.state.status; }
    bool isRemovedOf(const SyncRow<T>& row) const override { return row.state.removed; }
    QString updatedAtOf(const SyncRow<T>& row) const override { return row.state.updatedAt; }
    qint64 revisionOf(const SyncRow<T>& row) const override { return row.state.revision; }
};

// Books of the books preference, joined with their sync state. Writes never fire the library's
// change callbacks, so what comes from the drive is not marked as a local change again.
class BooksSyncStore : public SyncRowStore<Book> {
public:
    BooksSyncStore(ReaderSyncEnvironment env, std::shared_ptr<HighlightsSyncStore> highlights,
        std::function<void(const Book&)> onRemoteBook);

    QCoro::Task<std::vector<BookSyncRow>> getAllIncludingRemoved() override;
    QCoro::Task<std::optional<BookSyncRow>> getById(QString id) override;
    QCoro::Task<PersistResult> persistRemote(BookSyncRow row, std::optional<qint64> expectedRevision) override;
    QCoro::Task<bool> markSynced(QString id, std::optional<QString> etag, qint64 revision) override;
    QCoro::Task<bool> markLocalRemoved(QString id, qint64 revision) override;
    QCoro::Task<> forgetEntityTags() override;
    // Takes a reading position or an edit that the drive's older copy made later than this
    // device's into the pending local book.
    QCoro::Task<std::optional<BookSyncRow>> mergeOlderRemote(BookSyncRow local, BookSyncRow remote) override;

    const BookSyncCodec& codec() const { return m_codec; }

private:
    QCoro::Task<> removeLocally(QString id);
    BookSyncRow liveRow(Book book, const SyncStateEntry* entry) const;
    BookSyncRow removedRow(const QString& id, const SyncStateEntry& entry) const;

    ReaderSyncEnvironment m_env;
    std::shared_ptr<HighlightsSyncStore> m_highlights;
    std::function<void(const Book&)> m_onRemoteBook;
    BookSyncCodec m_codec;
};

class HighlightsSyncStore : public SyncRowStore<Highlight> {
public:
    explicit HighlightsSyncStore(ReaderSyncEnvironment env);

    QCoro::Task<std::vector<HighlightSyncRow>> getAllIncludingRemoved() override;
    QCoro::Task<std::optional<std::vector<LocalSyncState>>> getSyncStates() override;
    QCoro::Task<std::optional<HighlightSyncRow>> getById(QString id) override;
    QCoro::Task<PersistResult> persistRemote(HighlightSyncRow row, std::optional<qint64> expectedRevision) override;
    QCoro::Task<bool> markSynced(QString id, std::optional<QString> etag, qint64 revision) override;
    QCoro::Task<bool> markLocalRemoved(QString id, qint64 revision) override;
    QCoro::Task<> forgetEntityTags() override;
    // Takes what the drive's older copy changed since the merge base into the pending local one.
    QCoro::Task<std::optional<HighlightSyncRow>> mergeOlderRemote(
        HighlightSyncRow local, HighlightSyncRow remote) override;

    // Removes every highlight of the book and records a deletion for each. The second form runs
    // inside a change of the sync state that already holds the highlights table.
    QCoro::Task<> cascadeBookRemoval(QString bookId);
    QCoro::Task<> cascadeBookRemovalInChange(QString bookId, SyncTableEdit& entries);
    // Stores the highlights that arrived before their book.
    QCoro::Task<> placeOrphansFor(QString bookId);

    static QString updatedAtWithoutEntry(const Highlight& highlight);

private:
    QCoro::Task<bool> bookIsPresent(QString bookId) const;
    // The deleted highlight or the early arrival an entry holds, when its record can be read.
    std::optional<HighlightSyncRow> heldRow(const QString& id, const SyncStateEntry& entry) const;

    ReaderSyncEnvironment m_env;
    HighlightSyncCodec m_codec;
};

class ReadingSessionsSyncStore : public SyncRowStore<ReadingSession> {
public:
    explicit ReadingSessionsSyncStore(ReaderSyncEnvironment env);

    QCoro::Task<std::vector<SessionSyncRow>> getAllIncludingRemoved() override;
    QCoro::Task<std::optional<std::vector<LocalSyncState>>> getSyncStates() override;
    QCoro::Task<std::optional<SessionSyncRow>> getById(QString id) override;
    QCoro::Task<PersistResult> persistRemote(SessionSyncRow row, std::optional<qint64> expectedRevision) override;
    QCoro::Task<bool> markSynced(QString id, std::optional<QString> etag, qint64 revision) override;
    // Sessions are never removed for a missing file: their engine uploads them again.
    QCoro::Task<bool> markLocalRemoved(QString id, qint64 revision) override;
    QCoro::Task<> forgetEntityTags() override;

private:
    ReaderSyncEnvironment m_env;
};

} // namespace veskly
