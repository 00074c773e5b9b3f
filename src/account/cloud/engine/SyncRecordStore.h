#pragma once

#include <QString>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "account/network/JsonReaders.h"

namespace veskly {

// What the engine does with a synced local record whose file has disappeared from the drive.
enum class MissingRemotePolicy {
    tombstone, // the remote deletion wins: the local record is removed (books, highlights)
    selfHeal, // the local record wins: it is uploaded again (reading sessions)
};

// A local record's sync fields, as the engine reads them.
struct LocalSyncState {
    QString id;
    std::optional<QString> etag;
    QString status;
    bool removed = false;
    QString updatedAt;
    qint64 revision = 0;

    bool isPending() const { return status == QLatin1String("pending"); }
};

// What a store did with a record from the drive.
struct PersistResult {
    PersistResult(bool stored = false)
        : stored(stored)
    {
    }

    bool stored = false; // false: the local record changed meanwhile, and nothing was done
    // Records the store changed so that they hold what both sides made (the local record, or
    // another one the rules merge it with): pending at these revisions, they go up in the same run.
    std::vector<LocalSyncState> merged;
};

// The local records of one kind, as the sync engine sees them. The engine never looks inside a
// record; it reads its sync fields here.
//
// Every change a store makes for the engine is a compare-and-set on the record's revision, so a
// local change made while a run is under way is never overwritten by the run or marked synced
// with older content: such a change stays pending for the next run.
//
// A local change must raise the revision by one and stamp an update time later than the record's
// current one (the greater of now and the current time plus one microsecond), so an edit made
// after pulling a copy from a device whose clock runs ahead still counts as the later change.
template <typename R> class SyncRecordStore {
public:
    virtual ~SyncRecordStore() = default;

    // Every record of the kind, tombstones included; the engine considers them in this order.
    virtual QCoro::Task<std::vector<R>> getAllIncludingRemoved() = 0;
    // A store of many records may read their sync fields alone, in the same order, and give the
    // few records a run sends or compares one by one through getById. None: the store reads whole
    // records only.
    virtual QCoro::Task<std::optional<std::vector<LocalSyncState>>> getSyncStates() { co_return std::nullopt; }
    // One record as getAllIncludingRemoved gives it, tombstone included; none when there is none.
    virtual QCoro::Task<std::optional<R>> getById(QString id)
    {
        Q_UNUSED(id);
        co_return std::nullopt;
    }

    virtual QString idOf(const R& record) const = 0;
    // The tag recorded at the last push or pull; none when the record never reached this drive.
    virtual std::optional<QString> etagOf(const R& record) const = 0;
    // "pending" while local changes (or a local deletion) are not yet on the drive.
    virtual QString syncStatusOf(const R& record) const = 0;
    virtual bool isRemovedOf(const R& record) const = 0;
    // UTC ISO-8601 text; empty when the record has no time.
    virtual QString updatedAtOf(const R& record) const = 0;
    virtual qint64 revisionOf(const R& record) const = 0;

    // Stores a record that came from the drive (a tombstone deletes the local one) as synced with
    // the tag the codec put into it, without firing the local change callbacks - only while the
    // local record is still at expectedRevision (none: while there is no local record at all,
    // tombstone included). Returns false, changing nothing, otherwise. A store whose records have
    // parts that change apart keeps a pending local record's own changes in it and reports it as
    // merged.
    virtual QCoro::Task<PersistResult> persistRemote(R record, std::optional<qint64> expectedRevision) = 0;
    // The record's content at this revision is on the drive with this tag: mark it synced, only
    // while the record is still at that revision. Returns false, changing nothing, otherwise.
    virtual QCoro::Task<bool> markSynced(QString id, std::optional<QString> etag, qint64 revision) = 0;
    // The drive no longer has this synced record: delete it locally and record the deletion, only
    // while it is still at that revision. Never deletes a book's file from the drive.
    virtual QCoro::Task<bool> markLocalRemoved(QString id, qint64 revision) = 0;
    // The drive changed: forget every record's tag, keeping statuses, revisions and times, so the
    // next run compares every record with the new drive's copy instead of overwriting it.
    virtual QCoro::Task<> forgetEntityTags() = 0;
    // The drive holds an older version of a record changed here. A store whose records have parts
    // that change apart may take the drive's later parts into the local record (only while it is
    // still at the record's revision) and return the merged record to upload instead; none keeps
    // the local record as it is.
    virtual QCoro::Task<std::optional<R>> mergeOlderRemote(R local, R remote)
    {
        Q_UNUSED(local);
        Q_UNUSED(remote);
        co_return std::nullopt;
    }
};

// Turns one kind's records into their file content and back.
template <typename R> class WireCodec {
public:
    virtual ~WireCodec() = default;

    // The record's file: "id", "updatedAt", "revision" and "removed" beside the record's own fields.
    virtual Json encode(const R& record) const = 0;
    // The record carrying the given tag, or none when the object cannot be used.
    virtual std::optional<R> decode(const Json& object, std::optional<QString> etag) const = 0;
};

} // namespace veskly
