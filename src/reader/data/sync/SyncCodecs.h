#pragma once

#include <QString>

#include <optional>

#include "account/cloud/engine/SyncRecordStore.h"
#include "reader/data/Book.h"
#include "reader/data/Highlight.h"
#include "reader/data/ReadingSession.h"
#include "reader/data/sync/SyncStateEntry.h"

namespace veskly {

// One local record joined with its sync state.
template <typename T> struct SyncRow {
    QString id;
    T value;
    SyncStateEntry state;
};

using BookSyncRow = SyncRow<Book>;
using HighlightSyncRow = SyncRow<Highlight>;
using SessionSyncRow = SyncRow<ReadingSession>;

// A row that only carries a record's present content, for a wire snapshot.
template <typename T> SyncRow<T> snapshotRow(const QString& id, T value, bool removed = false)
{
    SyncRow<T> row { id, std::move(value), SyncStateEntry() };
    row.state.status = SyncStateEntry::synced;
    row.state.removed = removed;
    return row;
}

// Books on the drive. The record carries no file path, cover or highlights; a decoded book's
// file path points into the local books folder.
class BookSyncCodec : public WireCodec<BookSyncRow> {
public:
    explicit BookSyncCodec(QString booksFolder)
        : m_booksFolder(std::move(booksFolder))
    {
    }
    Json encode(const BookSyncRow& row) const override;
    // Throws RecordReadError for a member of the wrong type.
    std::optional<BookSyncRow> decode(const Json& object, std::optional<QString> etag) const override;
    // The book standing for a deleted record: the id and nothing else.
    Book placeholder(const QString& id) const;

private:
    QString m_booksFolder;
};

// Highlights with their thoughts and AI threads.
class HighlightSyncCodec : public WireCodec<HighlightSyncRow> {
public:
    Json encode(const HighlightSyncRow& row) const override;
    std::optional<HighlightSyncRow> decode(const Json& object, std::optional<QString> etag) const override;
};

// Reading-session rows; they are never deleted, so there is no tombstone form.
class ReadingSessionSyncCodec : public WireCodec<SessionSyncRow> {
public:
    Json encode(const SessionSyncRow& row) const override;
    std::optional<SessionSyncRow> decode(const Json& object, std::optional<QString> etag) const override;
};

// The content of a book that a metadata or bookmark edit changes (not its reading progress), in
// the record's form: compared to tell an edit from a save that changed nothing on the drive.
Json bookEditFields(const Book& book);

} // namespace veskly
