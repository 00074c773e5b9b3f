/*
 * Keeps the reader's local books, highlights and reading sessions in step with the copies held on
 * the drive. Each store joins a record from local storage with its entry in a sync state table,
 * hands the pair out as a row, and writes incoming rows back through persistRemote. Those writes
 * run inside SyncStateStore::mutate and first compare the record's current revision with the one
 * the caller saw, so a local change made in between makes them return false instead of being
 * overwritten. Entries of deleted records stay behind as tombstones with their last content. Books
 * and highlights are tied together: removing a book turns its highlights into tombstones in the
 * same change, and a highlight that arrives before its book waits as an orphan until
 * placeOrphansFor is called.
 */
#include "reader/data/sync/ReaderSyncStores.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include "account/cloud/engine/SyncRules.h"
#include "platform/PreferenceStore.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/AppStoragePaths.h"
#include "reader/core/RowReader.h"
#include "reader/data/BookRepository.h"
#include "reader/data/BooksStorage.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/sync/SyncMerge.h"

namespace veskly {

namespace {

// Sync times are counted in microseconds while QDateTime gives milliseconds, hence the factor:
// 1,500 ms becomes 1,500,000.
QString utcText(const QDateTime& time)
{
    return syncTimeText(time.toMSecsSinceEpoch() * 1000);
}

// Reads the id from the raw map, so a record that does not parse as a whole can still be matched,
// replaced or removed. A numeric id 7 and the string "7" are meant to meet as text; a missing id
// or one of another kind gives an empty string.
QString idText(const Json& map)
{
    const Json& id = jsonField(map, "id");
    return id.is_string() || id.is_number() ? jsonTextForm(id) : QString();
}

// An unreadable time counts as 0, so it loses a strict comparison to a later time and ties with
// another unreadable one.
qint64 microsOf(const QString& time)
{
    return syncTimeMicros(time).value_or(0);
}

// The record's revision as the engine saw it: its entry's, 0 for a live record without one, none
// when there is no local record at all.
std::optional<qint64> currentRevision(const SyncTableEdit& entries, const QString& id, bool live)
{
    // The entry comes first, whether the record is live or deleted, so a tombstone answers with
    // its own revision.
    if (const SyncStateEntry* entry = entries.find(id))
        return entry->revision;
    if (live)
        return qint64(0);
    // Absent must stay distinct from 0: a caller that saw no record expects none, and the check
    // then fails if one has been created here meanwhile, since that one reports 0.
    return std::nullopt;
}

// The state of a live record: its entry, or without one a pending entry at the record's own time.
SyncStateEntry liveState(const SyncStateEntry* entry, const std::function<QString()>& ownTime)
{
    SyncStateEntry state = entry ? *entry : SyncStateEntry();
    // ownTime is called just for a record without an entry, so the time conversion is skipped for
    // the rest.
    if (!entry)
        state.updatedAt = ownTime();
    // The record exists in local storage, and that outweighs an entry still marked as removed.
    state.removed = false;
    return state;
}

// Leaves out the content, base and digest, which a comparison of versions does not need.
LocalSyncState fieldsOf(const QString& id, const SyncStateEntry& entry)
{
    return LocalSyncState { id, entry.etag, entry.status, entry.removed, entry.updatedAt, entry.revision };
}

// The same rule as liveState, as the sync fields alone.
LocalSyncState liveFields(const QString& id, const SyncStateEntry* entry, qint64 ownMicros)
{
    // Must give the same answer as liveState with fieldsOf applied to it, otherwise the short
    // listing and the full rows would disagree about the same record.
    LocalSyncState fields = fieldsOf(id, entry ? *entry : SyncStateEntry());
    if (!entry)
        fields.updatedAt = syncTimeText(ownMicros);
    fields.removed = false;
    return fields;
}

// The state of a record stored as the drive has it.
SyncStateEntry syncedFrom(const SyncStateEntry& remote, const SyncStateEntry& before)
{
    // Starts from the old entry so that what is not assigned below survives, such as base, file
    // hash and wire. Callers that store a live record therefore have to reset wire themselves.
    SyncStateEntry entry = before;
    entry.status = SyncStateEntry::synced;
    // A remote row without a tag does not erase the tag already known.
    entry.etag = remote.etag ? remote.etag : before.etag;
    entry.revision = remote.revision;
    entry.updatedAt = remote.updatedAt;
    entry.removed = remote.removed;
    return entry;
}

// A local deletion to send: pending, removed, the next revision and time, the record's last content.
void becomeTombstone(SyncStateEntry& entry, Json wire, const SyncStateStore& state)
{
    // Works on the caller's copy; nothing is stored until the caller puts the entry back and
    // writes the table. The raised revision, for example 4 to 5, makes a markSynced call for the
    // upload of revision 4 return false, so the deletion stays pending. Without an earlier entry
    // the count goes from 0 to 1.
    entry.status = SyncStateEntry::pending;
    entry.removed = true;
    entry.revision += 1;
    entry.updatedAt = state.nextChangeTime(entry.updatedAt);
    entry.wire = std::move(wire);
}

// A change the store makes to a live record to hold what both sides made: pending, the next
// revision and time, like a change made here.
LocalSyncState changedHere(
    SyncTableEdit& entries, const QString& id, const QString& ownTime, const SyncStateStore& state)
{
    // value() gives a copy to work on, and the find() below tells a real entry from a default one.
    SyncStateEntry entry = entries.value(id);
    // The next change time is derived from the entry's time, so a record without an entry has to
    // bring its own first.
    if (!entries.find(id))
        entry.updatedAt = ownTime;
    entry.status = SyncStateEntry::pending;
    entry.removed = false;
    // The content of a live record is read from local storage, so a stored copy from a deletion or
    // an orphan must not linger.
    entry.wire.reset();
    entry.revision += 1;
    entry.updatedAt = state.nextChangeTime(entry.updatedAt);
    // Changes the edit in memory; the caller still has to write the table.
    entries.put(id, entry);
    return fieldsOf(id, entry);
}

// The tail of markSynced: the entry is synced, with the new tag when there is one.
QCoro::Task<bool> storeSynced(SyncStateStore& state, SyncTable table, SyncTableEdit& entries, QString id,
    SyncStateEntry entry, std::optional<QString> etag)
{
    // An orphan must keep its status after an upload. placeOrphansFor looks for that status alone,
    // and heldRow would no longer report the entry if it became synced, so the waiting highlight
    // would be lost from view.
    if (entry.status != SyncStateEntry::orphan)
        entry.status = SyncStateEntry::synced;
    // Without a new tag the old one stays.
    if (etag)
        entry.etag = etag;
    entries.put(id, std::move(entry));
    // Meant to run inside the caller's mutate, after its revision check; the table is written
    // here, so the caller has nothing left to store.
    co_await state.writeTable(table, entries);
    co_return true;
}

// A missing file is no failure, and the result of the removal is ignored, so a file that cannot be
// deleted does not stop the removal of its book.
void removeFileQuietly(const QString& path)
{
    if (QFile::exists(path))
        QFile::remove(path);
}

} // namespace

// Points at the process-wide instances without owning them; the data directory is resolved once,
// at this call, and kept as a copy.
ReaderSyncEnvironment ReaderSyncEnvironment::process()
{
    ReaderSyncEnvironment env;
    env.state = &SyncStateStore::instance();
    env.preferences = &PreferenceStore::instance();
    env.books = &BooksStorage::instance();
    env.highlights = &HighlightRepository::instance();
    env.database = &sharedDatabase();
    env.dataDir = AppStoragePaths::resolveDataDirectory();
    return env;
}

QString ReaderSyncEnvironment::booksDir() const
{
    return QDir(dataDir).filePath(QStringLiteral("books"));
}

// ---- books

BooksSyncStore::BooksSyncStore(ReaderSyncEnvironment env, std::shared_ptr<HighlightsSyncStore> highlights,
    std::function<void(const Book&)> onRemoteBook)
    : m_env(std::move(env))
    , m_highlights(std::move(highlights))
    , m_onRemoteBook(std::move(onRemoteBook))
    , m_codec(m_env.booksDir())
{
}

// Walks the raw book list for live rows, then the state entries for tombstones. An entry that is
// neither removed nor matched by a book in the list yields no row.
QCoro::Task<std::vector<BookSyncRow>> BooksSyncStore::getAllIncludingRemoved()
{
    const SyncStateTable entries = co_await m_env.state->readTable(SyncTable::books);
    const std::vector<Json> raw = m_env.books->readList();
    std::vector<BookSyncRow> rows;
    rows.reserve(raw.size());
    // Serves two purposes: it drops repeated ids in the list, and it keeps a tombstone from being
    // reported beside a live book of the same id.
    QSet<QString> live;
    for (const Json& map : raw) {
        Book book;
        try {
            book = Book::fromJson(map);
        } catch (const std::exception&) {
            continue; // neither pushed nor removed
        }
        // With duplicates in the list the first one counts, which agrees with getById.
        if (live.contains(book.id))
            continue;
        live.insert(book.id);
        // Looked up before the book is moved into the row, because the lookup needs its id.
        const SyncStateEntry* entry = entries.find(book.id);
        rows.push_back(liveRow(std::move(book), entry));
    }
    // A removed entry is reported just when no live book has its id, so an id appears at most once
    // in the result.
    for (const QString& id : entries.ids()) {
        const SyncStateEntry* entry = entries.find(id);
        if (entry->removed && !live.contains(id))
            rows.push_back(removedRow(id, *entry));
    }
    co_return rows;
}

BookSyncRow BooksSyncStore::liveRow(Book book, const SyncStateEntry* entry) const
{
    // Has to run before the book is moved below: the lambda reads addedAt from it by reference.
    SyncStateEntry state = liveState(entry, [&] { return utcText(book.addedAt); });
    const QString id = book.id;
    return BookSyncRow { id, std::move(book), std::move(state) };
}

// Gives a row in every case, unlike heldRow for highlights: if the stored content does not decode,
// a placeholder book stands in, so the deletion can still be passed on.
BookSyncRow BooksSyncStore::removedRow(const QString& id, const SyncStateEntry& entry) const
{
    std::optional<BookSyncRow> decoded;
    try {
        // An entry without stored content is decoded from a map holding just its id.
        decoded = m_codec.decode(entry.wire.value_or(Json { { "id", toStd(id) } }), std::nullopt);
    } catch (const std::exception&) {
    }
    BookSyncRow row { id, decoded ? decoded->value : m_codec.placeholder(id), entry };
    // The row of a deleted book carries no file hash or size; this changes the row's copy of the
    // state, not the stored entry.
    row.state.fileSha256.reset();
    row.state.fileSize.reset();
    return row;
}

// Finds a live book first and falls back to its tombstone. Yields nothing for an unknown id, and
// also for an entry that is not removed but has no book in the list.
QCoro::Task<std::optional<BookSyncRow>> BooksSyncStore::getById(QString id)
{
    const SyncStateTable entries = co_await m_env.state->readTable(SyncTable::books);
    for (const Json& map : m_env.books->readList()) {
        if (idText(map) != id)
            continue;
        std::optional<Book> book;
        try {
            book = Book::fromJson(map);
        } catch (const std::exception&) {
            // The book is in the list but unreadable, so it must not fall through to the tombstone
            // below and be reported as deleted.
            co_return std::nullopt;
        }
        co_return liveRow(std::move(*book), entries.find(id));
    }
    const SyncStateEntry* entry = entries.find(id);
    if (entry && entry->removed)
        co_return removedRow(id, *entry);
    co_return std::nullopt;
}

// Removes the book's files and its place in the list but leaves the sync entry alone; callers
// write the tombstone afterwards. It runs inside their change, since they hold the table edit open
// around it.
QCoro::Task<> BooksSyncStore::removeLocally(QString id)
{
    // The id becomes part of a file name, so files are touched only for a valid book id. The list
    // entry is dropped either way.
    if (BookRepository::isValidBookId(id)) {
        const QDir data(m_env.dataDir);
        // The stored format of the book or cover is not looked up; each possible name is tried,
        // and those that do not exist are skipped.
        for (const QString& name : { QStringLiteral("books/%1.epub"), QStringLiteral("books/%1.pdf"),
                 QStringLiteral("covers/%1.jpg"), QStringLiteral("covers/%1.png") })
            removeFileQuietly(data.filePath(name.arg(id)));
    }
    std::function<std::vector<Json>(std::vector<Json>)> drop = [id](std::vector<Json> list) {
        // Works on the raw maps, so duplicates of the id go together and other books, even
        // unparseable ones, are written back unchanged.
        list.erase(
            std::remove_if(list.begin(), list.end(), [&](const Json& map) { return idText(map) == id; }), list.end());
        return list;
    };
    co_await m_env.books->mutateRaw(std::move(drop));
}

// Stores a book from the drive. A removal cascades to highlights, files and list; a live book is
// merged with the local one, where reading progress and edits are judged by separate times. If
// anything local survives the merge, the result is left pending with a higher revision and
// reported in PersistResult::merged.
QCoro::Task<PersistResult> BooksSyncStore::persistRemote(BookSyncRow row, std::optional<qint64> expectedRevision)
{
    // Set only when a live book has been written, so that the listener can be told after the
    // change has ended.
    std::optional<Book> stored;
    std::function<QCoro::Task<PersistResult>()> change
        = [this, &row, expectedRevision, &stored]() -> QCoro::Task<PersistResult> {
        SyncTableEdit entries = co_await m_env.state->tableForChange(SyncTable::books);
        const std::vector<Json> raw = m_env.books->readList();
        const auto localMap
            = std::find_if(raw.begin(), raw.end(), [&](const Json& map) { return idText(map) == row.id; });
        const bool live = localMap != raw.end();
        // expectedRevision is what the caller saw before it fetched the remote copy. If the user
        // saved in between, say from 4 to 5, nothing is written and the caller gets false.
        if (currentRevision(entries, row.id, live) != expectedRevision)
            co_return false;
        // A copy of the old entry, kept because the merge below still needs the former revision,
        // times and base.
        const SyncStateEntry before = entries.value(row.id);

        if (row.state.removed) {
            // The highlights' tombstones need their content, which is gone once the book's
            // highlights are removed, so the cascade makes them as it removes. The book's own
            // entry is written last.
            SyncTableEdit highlightEntries = co_await m_env.state->tableForChange(SyncTable::highlights);
            co_await m_highlights->cascadeBookRemovalInChange(row.id, highlightEntries);
            co_await m_env.state->writeTable(SyncTable::highlights, highlightEntries);
            co_await removeLocally(row.id);
            SyncStateEntry entry = syncedFrom(row.state, before);
            // Content kept from an earlier deletion is preferred; otherwise the remote row itself
            // becomes the tombstone's content.
            if (!entry.wire)
                entry.wire = m_codec.encode(row);
            entries.put(row.id, entry);
            co_await m_env.state->writeTable(SyncTable::books, entries);
            co_return true;
        }

        // Starts as the drive's copy; local parts are laid over it below where they are newer or
        // were added here.
        Book merged = row.value;
        PersistResult result(true);
        SyncStateEntry entry = syncedFrom(row.state, before);
        entry.removed = false;
        // The book is live from here on, so content left from an earlier deletion is dropped.
        entry.wire.reset();
        // The two times are written out separately, so a later save of the position does not make
        // an older title look newer.
        entry.progressAt = row.state.progressTime();
        entry.editedAt = row.state.editTime();
        // A remote row without file details keeps the ones already known here.
        if (row.state.fileSha256)
            entry.fileSha256 = row.state.fileSha256;
        if (row.state.fileSize)
            entry.fileSize = row.state.fileSize;
        bool keptLocal = false;
        if (live) {
            std::optional<Book> local;
            // A local copy that cannot be read counts as none: the drive's copy then replaces it
            // in full.
            try {
                local = Book::fromJson(*localMap);
            } catch (const std::exception&) {
            }
            if (local) {
                // Fields the drive never carries stay as they are here.
                merged.coverPath = local->coverPath;
                merged.highlights = local->highlights;
                // A reading-progress save and an edit of the rest are merged by their own times,
                // so one device's progress never undoes another device's bookmark or title.
                const SyncStateEntry mine = entries.find(row.id) ? before : SyncStateEntry();
                // A book without an entry has no recorded progress or edit time, so the time it
                // was added stands in for both.
                const QString myProgress = entries.find(row.id) ? mine.progressTime() : utcText(local->addedAt);
                const QString myEdit = entries.find(row.id) ? mine.editTime() : utcText(local->addedAt);
                const bool progressDiffers = local->lastCfi != merged.lastCfi
                    || local->lastPercentage != merged.lastPercentage || local->lastReadAt != merged.lastReadAt;
                // The comparison is strict, so the drive wins a tie. Example: position saved here
                // at 10:05 and on the drive at 10:02, title edited here at 9:00 and on the drive
                // at 10:04. The local position stays, and the drive's title comes in.
                if (progressDiffers && microsOf(myProgress) > microsOf(entry.progressAt)) {
                    merged.lastCfi = local->lastCfi;
                    merged.lastPercentage = local->lastPercentage;
                    merged.lastReadAt = local->lastReadAt;
                    entry.progressAt = myProgress;
                    keptLocal = true;
                }
                // Title, author and bookmarks merge part by part against the last copy agreed on:
                // bookmarks added on both devices both stay, one deleted on either stays deleted.
                const bool pending = !entries.find(row.id) || before.isPending();
                // Three cases: a stored base is used as it is; a pending book without one merges
                // with no base, since it is unknown which side changed; a synced book without one
                // serves as its own base, because it has not changed since both sides agreed, so
                // differences come from the drive.
                const std::optional<Json> base = before.base ? before.base
                    : pending                                ? std::nullopt
                                                             : std::optional<Json>(syncmerge::baseOf(*local));
                const Book edited
                    = syncmerge::mergeBooks(*local, merged, base, microsOf(myEdit) > microsOf(entry.editedAt));
                // Just the edit fields are compared, so differing progress or cover paths do not
                // count as an edit kept from this device.
                if (bookEditFields(edited) != bookEditFields(merged)) {
                    merged.title = edited.title;
                    merged.author = edited.author;
                    merged.bookmarks = edited.bookmarks;
                    // The edit time moves only if the local edit is newer. If the drive's edit is
                    // newer but a local bookmark was added to it, the drive's time stays.
                    if (microsOf(myEdit) > microsOf(entry.editedAt))
                        entry.editedAt = myEdit;
                    keptLocal = true;
                }
            }
        }
        // The base is the drive's copy and not the merged one: what this device added must still
        // show as a local change in the next merge, until markSynced makes the merged copy the
        // base.
        entry.base = syncmerge::baseOf(row.value);
        if (keptLocal) {
            // What this device adds to the drive's copy goes up in the same run.
            entry.status = SyncStateEntry::pending;
            // Has to exceed both sides: with 3 here and 5 on the drive the merged book gets 6.
            entry.revision = std::max(before.revision, row.state.revision) + 1;
            // The new time is taken from the later of the two, so the merged copy does not count
            // as older than either source.
            entry.updatedAt = m_env.state->nextChangeTime(
                microsOf(before.updatedAt) > microsOf(row.state.updatedAt) ? before.updatedAt : row.state.updatedAt);
            // The entry no longer has the revision the caller sent, so the new fields are handed
            // back for it to work with.
            result.merged.push_back(fieldsOf(row.id, entry));
        }
        // Taken from the merged book, which is what the list holds after this change, not from the
        // drive's row.
        entry.contentDigest = QString::fromStdString(bookEditFields(merged).dump());

        const Json mergedJson = merged.toJson();
        const QString id = row.id;
        std::function<std::vector<Json>(std::vector<Json>)> replace = [id, mergedJson](std::vector<Json> list) {
            // The old copy is erased and the new one appended, so a stored book moves to the end
            // of the list and duplicates of its id collapse into one.
            list.erase(std::remove_if(list.begin(), list.end(), [&](const Json& map) { return idText(map) == id; }),
                list.end());
            list.push_back(mergedJson);
            return list;
        };
        co_await m_env.books->mutateRaw(std::move(replace));
        // The entry follows the list, so it does not claim a revision whose book has not been
        // written yet.
        entries.put(row.id, entry);
        co_await m_env.state->writeTable(SyncTable::books, entries);
        stored = merged;
        co_return result;
    };
    PersistResult done = co_await m_env.state->mutate<PersistResult>(std::move(change));
    // Runs after mutate has returned, so the listener finds both the list and the state table
    // written and is not inside the change. Removals and refused writes leave stored empty and do
    // not call it.
    if (done.stored && stored && m_onRemoteBook)
        m_onRemoteBook(*stored);
    co_return done;
}

// Confirms an upload of the given revision. If the book changed during the upload, its revision no
// longer matches; the result is false and the entry stays pending with the newer change.
QCoro::Task<bool> BooksSyncStore::markSynced(QString id, std::optional<QString> etag, qint64 revision)
{
    std::function<QCoro::Task<bool>()> change = [this, id, etag, revision]() -> QCoro::Task<bool> {
        SyncTableEdit entries = co_await m_env.state->tableForChange(SyncTable::books);
        const std::vector<Json> raw = m_env.books->readList();
        const auto localMap = std::find_if(raw.begin(), raw.end(), [&](const Json& map) { return idText(map) == id; });
        if (currentRevision(entries, id, localMap != raw.end()) != revision)
            co_return false;
        SyncStateEntry entry = entries.value(id);
        std::optional<Book> book;
        if (localMap != raw.end()) {
            try {
                book = Book::fromJson(*localMap);
            } catch (const std::exception&) {
            }
        }
        // First upload of a book that had no entry, which counted as revision 0: the time and
        // digest are filled in now, since the entry is about to be stored.
        if (!entries.find(id) && book) {
            entry.updatedAt = utcText(book->addedAt);
            entry.contentDigest = QString::fromStdString(bookEditFields(*book).dump());
        }
        // The revision has not moved, so the local content is what was sent and becomes the common
        // base for later merges. A tombstone or an unreadable book keeps its old base.
        if (book)
            entry.base = syncmerge::baseOf(*book);
        co_return co_await storeSynced(*m_env.state, SyncTable::books, entries, id, entry, etag);
    };
    co_return co_await m_env.state->mutate<bool>(std::move(change));
}

// Removes a book here and leaves a pending tombstone to upload, provided it still has the given
// revision. Same steps as the removal in persistRemote, but the entry becomes a new local change
// instead of a synced one.
QCoro::Task<bool> BooksSyncStore::markLocalRemoved(QString id, qint64 revision)
{
    std::function<QCoro::Task<bool>()> change = [this, id, revision]() -> QCoro::Task<bool> {
        SyncTableEdit entries = co_await m_env.state->tableForChange(SyncTable::books);
        const std::vector<Json> raw = m_env.books->readList();
        const auto localMap = std::find_if(raw.begin(), raw.end(), [&](const Json& map) { return idText(map) == id; });
        const bool live = localMap != raw.end();
        if (currentRevision(entries, id, live) != revision)
            co_return false;
        // Used if the book is not in the list or does not parse: the deletion then names just the
        // id.
        Json wire = Json { { "id", toStd(id) } };
        if (live) {
            try {
                // Must come before removeLocally, after which the book's content can no longer be
                // read from the list.
                wire = m_codec.encode(snapshotRow(id, Book::fromJson(*localMap)));
            } catch (const std::exception&) {
            }
        }
        SyncTableEdit highlightEntries = co_await m_env.state->tableForChange(SyncTable::highlights);
        co_await m_highlights->cascadeBookRemovalInChange(id, highlightEntries);
        co_await m_env.state->writeTable(SyncTable::highlights, highlightEntries);
        co_await removeLocally(id);
        SyncStateEntry entry = entries.value(id);
        // Raises the revision from the stored entry, so it has to work on the current value and
        // not on one read before the change.
        becomeTombstone(entry, wire, *m_env.state);
        entries.put(id, entry);
        co_await m_env.state->writeTable(SyncTable::books, entries);
        co_return true;
    };
    co_return co_await m_env.state->mutate<bool>(std::move(change));
}

// The counterpart of persistRemote for a drive copy that lost to the local one as a whole but may
// hold a newer position or extra bookmarks. Merges first, without touching storage, and writes
// only if something changed. Yields nothing if there is a deletion on either side, if the drive
// adds nothing, or if the book changed meanwhile.
QCoro::Task<std::optional<BookSyncRow>> BooksSyncStore::mergeOlderRemote(BookSyncRow local, BookSyncRow remote)
{
    if (local.state.removed || remote.state.removed)
        co_return std::nullopt;
    BookSyncRow merged = local;
    bool changed = false;
    const Book& theirs = remote.value;
    const bool progressDiffers = merged.value.lastCfi != theirs.lastCfi
        || merged.value.lastPercentage != theirs.lastPercentage || merged.value.lastReadAt != theirs.lastReadAt;
    // Strictly later, so on a tie the local position stays.
    if (progressDiffers && microsOf(remote.state.progressTime()) > microsOf(local.state.progressTime())) {
        merged.value.lastCfi = theirs.lastCfi;
        merged.value.lastPercentage = theirs.lastPercentage;
        merged.value.lastReadAt = theirs.lastReadAt;
        merged.state.progressAt = remote.state.progressTime();
        changed = true;
    }
    // Here a tie goes to the local edit, while persistRemote gives it to the drive: in both cases
    // the copy that won as a whole is preferred.
    const bool localEditNewer = microsOf(local.state.editTime()) >= microsOf(remote.state.editTime());
    const Book edited = syncmerge::mergeBooks(merged.value, theirs, local.state.base, localEditNewer);
    if (bookEditFields(edited) != bookEditFields(merged.value)) {
        merged.value.title = edited.title;
        merged.value.author = edited.author;
        merged.value.bookmarks = edited.bookmarks;
        // With a newer local edit the local time stays, even if a bookmark was taken over from the
        // drive.
        if (!localEditNewer)
            merged.state.editedAt = remote.state.editTime();
        changed = true;
    }
    if (!changed)
        co_return std::nullopt;
    // Takes merged and local by reference, which holds because this coroutine awaits the change
    // before they go out of scope.
    std::function<QCoro::Task<bool>()> change = [this, &merged, &local]() -> QCoro::Task<bool> {
        SyncTableEdit entries = co_await m_env.state->tableForChange(SyncTable::books);
        const std::vector<Json> raw = m_env.books->readList();
        const auto localMap
            = std::find_if(raw.begin(), raw.end(), [&](const Json& map) { return idText(map) == merged.id; });
        // The merge was computed from the caller's row, so it may be written only while the book
        // is still in the list at that row's revision.
        if (localMap == raw.end() || currentRevision(entries, merged.id, true) != local.state.revision)
            co_return false;
        Book stored = merged.value;
        // Cover path, highlights and file path belong to this device and may have been updated
        // since the row was read, so they come from the list as it is now.
        try {
            const Book before = Book::fromJson(*localMap);
            stored.coverPath = before.coverPath;
            stored.highlights = before.highlights;
            stored.filePath = before.filePath;
        } catch (const std::exception&) {
        }
        const Json json = stored.toJson();
        const QString id = merged.id;
        // Replaces the book in place, so its position in the list does not change.
        std::function<std::vector<Json>(std::vector<Json>)> replace = [id, json](std::vector<Json> list) {
            for (Json& map : list) {
                if (idText(map) == id)
                    map = json;
            }
            return list;
        };
        co_await m_env.books->mutateRaw(std::move(replace));
        SyncStateEntry entry = entries.value(merged.id);
        // A book without an entry gets the state its row was given, which is pending at the time
        // it was added.
        if (!entries.find(merged.id))
            entry = local.state;
        // Revision, status and base are left as they were, so markSynced called with the revision
        // of the local row still matches after the merged book has been uploaded.
        entry.progressAt = merged.state.progressAt;
        entry.editedAt = merged.state.editedAt;
        entry.contentDigest = QString::fromStdString(bookEditFields(stored).dump());
        entries.put(merged.id, entry);
        co_await m_env.state->writeTable(SyncTable::books, entries);
        co_return true;
    };
    const bool stored = co_await m_env.state->mutate<bool>(std::move(change));
    if (!stored)
        co_return std::nullopt;
    co_return merged;
}

QCoro::Task<> BooksSyncStore::forgetEntityTags()
{
    co_await m_env.state->forgetEntityTags(SyncTable::books);
}

// ---- highlights

HighlightsSyncStore::HighlightsSyncStore(ReaderSyncEnvironment env)
    : m_env(std::move(env))
{
}

// A highlight that was not edited has no updatedAt and uses its creation time.
QString HighlightsSyncStore::updatedAtWithoutEntry(const Highlight& highlight)
{
    return utcText(highlight.updatedAt.value_or(highlight.createdAt));
}

// Highlights in storage come first, then entries without one that are deletions or orphans.
// heldRow filters out the rest, such as a synced entry whose highlight is gone.
QCoro::Task<std::vector<HighlightSyncRow>> HighlightsSyncStore::getAllIncludingRemoved()
{
    const SyncStateTable entries = co_await m_env.state->readTable(SyncTable::highlights);
    const HighlightsByBook all = co_await m_env.highlights->loadAllGroupedByBook();
    std::vector<HighlightSyncRow> rows;
    rows.reserve(entries.size());
    QSet<QString> live;
    for (const QString& bookId : all.bookIds()) {
        for (const Highlight& h : all.value(bookId)) {
            live.insert(h.id);
            rows.push_back(
                HighlightSyncRow { h.id, h, liveState(entries.find(h.id), [&] { return updatedAtWithoutEntry(h); }) });
        }
    }
    for (const QString& id : entries.ids()) {
        if (live.contains(id))
            continue;
        if (std::optional<HighlightSyncRow> row = heldRow(id, *entries.find(id)))
            rows.push_back(std::move(*row));
    }
    co_return rows;
}

// Rebuilds a row for an entry with no highlight in storage. Only a tombstone or an orphan
// qualifies, and its stored content must decode; there is no placeholder as there is for books.
std::optional<HighlightSyncRow> HighlightsSyncStore::heldRow(const QString& id, const SyncStateEntry& entry) const
{
    if (!entry.removed && entry.status != SyncStateEntry::orphan)
        return std::nullopt;
    std::optional<HighlightSyncRow> decoded;
    try {
        decoded = m_codec.decode(entry.wire.value_or(Json { { "id", toStd(id) } }), std::nullopt);
    } catch (const std::exception&) {
    }
    if (!decoded)
        return std::nullopt;
    return HighlightSyncRow { id, decoded->value, entry };
}

// The light form of getAllIncludingRemoved: it reads ids and change times instead of whole
// highlights, yet must name the same records with the same versions.
QCoro::Task<std::optional<std::vector<LocalSyncState>>> HighlightsSyncStore::getSyncStates()
{
    const SyncStateTable entries = co_await m_env.state->readTable(SyncTable::highlights);
    const std::vector<std::pair<QString, qint64>> times = co_await m_env.highlights->loadChangeTimes();
    // Entries that may stand for a highlight no longer here: those still unmatched after the
    // highlights are the deletions and early arrivals.
    QSet<QString> held;
    for (const QString& id : entries.ids()) {
        const SyncStateEntry* entry = entries.find(id);
        if (entry->removed || entry->status == SyncStateEntry::orphan)
            held.insert(id);
    }
    std::vector<LocalSyncState> states;
    states.reserve(times.size() + size_t(held.size()));
    for (const auto& [id, changedMs] : times) {
        // With nothing held, the removal is skipped for each of the possibly many highlights.
        if (!held.isEmpty())
            held.remove(id);
        // Change times come in milliseconds and liveFields expects microseconds.
        states.push_back(liveFields(id, entries.find(id), changedMs * 1000));
    }
    // What is left in held has no highlight in storage. Going through the entries rather than the
    // set keeps the table's order, since a QSet has none.
    for (const QString& id : entries.ids()) {
        if (!held.contains(id))
            continue;
        const SyncStateEntry& entry = *entries.find(id);
        // Decoded merely to leave out entries whose content is unreadable, as
        // getAllIncludingRemoved does; the two listings would differ otherwise.
        if (heldRow(id, entry))
            states.push_back(fieldsOf(id, entry));
    }
    co_return states;
}

// Storage wins over the entry. Without a highlight there, only a deletion or an orphan gives a
// row.
QCoro::Task<std::optional<HighlightSyncRow>> HighlightsSyncStore::getById(QString id)
{
    const SyncStateTable entries = co_await m_env.state->readTable(SyncTable::highlights);
    const std::optional<Highlight> local = co_await m_env.highlights->loadById(id);
    if (local)
        co_return HighlightSyncRow { id, *local,
            liveState(entries.find(id), [&] { return updatedAtWithoutEntry(*local); }) };
    const SyncStateEntry* entry = entries.find(id);
    co_return entry ? heldRow(id, *entry) : std::nullopt;
}

// Compares raw ids, so a book that is in the list but cannot be parsed still counts as present. An
// empty id is refused at once, because idText gives an empty string for a book without a usable id
// and the two would match.
QCoro::Task<bool> HighlightsSyncStore::bookIsPresent(QString bookId) const
{
    if (bookId.isEmpty())
        co_return false;
    const std::vector<Json> raw = m_env.books->readList();
    co_return std::any_of(raw.begin(), raw.end(), [&](const Json& map) { return idText(map) == bookId; });
}

// Stores a highlight from the drive with one of four outcomes: a deletion is recorded, a highlight
// without its book is kept as an orphan, one that loses to another over the same passage becomes a
// tombstone, and otherwise it is merged with the local copy and stored. Entries changed beyond
// what the drive sent are returned in PersistResult::merged.
QCoro::Task<PersistResult> HighlightsSyncStore::persistRemote(
    HighlightSyncRow row, std::optional<qint64> expectedRevision)
{
    std::function<QCoro::Task<PersistResult>()> change
        = [this, &row, expectedRevision]() -> QCoro::Task<PersistResult> {
        SyncTableEdit entries = co_await m_env.state->tableForChange(SyncTable::highlights);
        const std::optional<Highlight> local = co_await m_env.highlights->loadById(row.id);
        if (currentRevision(entries, row.id, local.has_value()) != expectedRevision)
            co_return false;
        const SyncStateEntry before = entries.value(row.id);
        SyncStateEntry entry = syncedFrom(row.state, before);

        if (row.state.removed) {
            if (local)
                co_await m_env.highlights->removeSilent(local->bookId, row.id);
            // An orphan or an earlier tombstone already has content, and that is kept.
            if (!entry.wire)
                entry.wire = m_codec.encode(row);
            entries.put(row.id, entry);
            co_await m_env.state->writeTable(SyncTable::highlights, entries);
            co_return true;
        }
        // Old content is dropped before the orphan branch, which sets it anew from this row.
        entry.wire.reset();
        // The highlight arrived before its book. The whole record waits in the entry, out of the
        // highlight storage, and the result is still true because it has been taken in.
        if (!(co_await bookIsPresent(row.value.bookId))) {
            entry.status = SyncStateEntry::orphan;
            SyncRow<Highlight> whole = row;
            whole.state.removed = false;
            entry.wire = m_codec.encode(whole);
            entries.put(row.id, entry);
            co_await m_env.state->writeTable(SyncTable::highlights, entries);
            co_return true;
        }

        // Another highlight over the same passage: every device keeps the same one of the two
        // (the later made, then the greater id) and records the other's deletion, so neither
        // disappears on one device while living on another. The thoughts and AI threads of the
        // one that goes join the one that stays.
        const QList<Highlight> sameBook = co_await m_env.highlights->loadByBook(row.value.bookId);
        // Gathers the other highlights with exactly the same range; merely overlapping ranges do
        // not count.
        QList<Highlight> rivals;
        std::optional<Highlight> stays;
        // Compares creation time first and id second, neither of which depends on the device. Two
        // highlights made in the same millisecond with ids "a1" and "b7" leave "b7" on both
        // devices.
        const auto rank = [](const Highlight& h) { return std::make_pair(h.createdAt.toMSecsSinceEpoch(), h.id); };
        for (const Highlight& other : sameBook) {
            if (other.id == row.id || other.cfiRange != row.value.cfiRange)
                continue;
            rivals.append(other);
            // Picks the highest of those that outrank the incoming highlight; if none does, stays
            // is empty and the incoming one is kept.
            if (rank(other) > rank(row.value) && (!stays || rank(other) > rank(*stays)))
                stays = other;
        }
        PersistResult result(true);
        // The incoming highlight gives way. Its deletion is built here rather than with
        // becomeTombstone because the revision has to pass both sides: 2 here and 7 on the drive
        // give 8.
        if (stays) {
            entry.status = SyncStateEntry::pending;
            entry.removed = true;
            entry.revision = std::max(before.revision, row.state.revision) + 1;
            entry.updatedAt = m_env.state->nextChangeTime(row.state.updatedAt);
            entry.wire = m_codec.encode(snapshotRow(row.id, row.value));
            entries.put(row.id, entry);
            result.merged.push_back(fieldsOf(row.id, entry));
            const Highlight joined = syncmerge::absorb(*stays, row.value);
            // The survivor is written and marked as changed only if it gained something, so a
            // plain duplicate does not cause another upload.
            if (syncmerge::baseOf(joined) != syncmerge::baseOf(*stays)) {
                co_await m_env.highlights->upsertSilent(joined.bookId, joined);
                // Puts the survivor's entry into the same edit, so it must come before the table
                // is written below.
                result.merged.push_back(changedHere(entries, joined.id, updatedAtWithoutEntry(*stays), *m_env.state));
            }
            co_await m_env.state->writeTable(SyncTable::highlights, entries);
            co_return result;
        }

        Highlight stored = row.value;
        if (local) {
            // A pending local copy keeps what it changed since the drive's last copy known here.
            const SyncStateEntry* known = entries.find(row.id);
            // No entry means the highlight was not synced yet, which counts as pending; the base
            // is then chosen by the same three cases as for books.
            const bool pending = !known || known->isPending();
            const QString mineAt = known ? known->updatedAt : updatedAtWithoutEntry(*local);
            const std::optional<Json> base = before.base ? before.base
                : pending                                ? std::nullopt
                                                         : std::optional<Json>(syncmerge::baseOf(*local));
            // Decides which side the merge prefers where both changed the same part. A highlight
            // without an entry enters with its own time and revision 0.
            const bool localIsNewer
                = compareSyncVersions(mineAt, before.revision, row.state.updatedAt, row.state.revision) > 0;
            stored = syncmerge::mergeHighlights(*local, row.value, base, localIsNewer);
        }
        // The incoming highlight outranks these, so each gets a tombstone, and stored takes in
        // their thoughts one after another before it is written once below.
        for (const Highlight& rival : rivals) {
            SyncStateEntry gone = entries.value(rival.id);
            becomeTombstone(gone, m_codec.encode(snapshotRow(rival.id, rival)), *m_env.state);
            entries.put(rival.id, gone);
            result.merged.push_back(fieldsOf(rival.id, gone));
            stored = syncmerge::absorb(stored, rival);
        }
        co_await m_env.highlights->upsertSilent(stored.bookId, stored);
        entry.base = syncmerge::baseOf(row.value);
        // True if the local copy or a rival added anything to the drive's version; otherwise the
        // entry stays synced as syncedFrom made it.
        if (syncmerge::baseOf(stored) != *entry.base) {
            // What this device adds to the drive's copy goes up in the same run.
            entry.status = SyncStateEntry::pending;
            entry.revision = std::max(before.revision, row.state.revision) + 1;
            // Both revisions are passed as 0, so only the times decide which one the next change
            // time builds on.
            entry.updatedAt = m_env.state->nextChangeTime(
                compareSyncVersions(before.updatedAt, 0, row.state.updatedAt, 0) > 0 ? before.updatedAt
                                                                                     : row.state.updatedAt);
            result.merged.push_back(fieldsOf(row.id, entry));
        }
        entries.put(row.id, entry);
        co_await m_env.state->writeTable(SyncTable::highlights, entries);
        co_return result;
    };
    co_return co_await m_env.state->mutate<PersistResult>(std::move(change));
}

// Same contract as for books. An orphan has no highlight in storage, so its base is untouched, and
// storeSynced leaves its status alone.
QCoro::Task<bool> HighlightsSyncStore::markSynced(QString id, std::optional<QString> etag, qint64 revision)
{
    std::function<QCoro::Task<bool>()> change = [this, id, etag, revision]() -> QCoro::Task<bool> {
        SyncTableEdit entries = co_await m_env.state->tableForChange(SyncTable::highlights);
        const std::optional<Highlight> local = co_await m_env.highlights->loadById(id);
        if (currentRevision(entries, id, local.has_value()) != revision)
            co_return false;
        SyncStateEntry entry = entries.value(id);
        if (!entries.find(id) && local)
            entry.updatedAt = updatedAtWithoutEntry(*local);
        // The unchanged revision means this is the content that was sent, so later merges start
        // from it.
        if (local)
            entry.base = syncmerge::baseOf(*local);
        co_return co_await storeSynced(*m_env.state, SyncTable::highlights, entries, id, entry, etag);
    };
    co_return co_await m_env.state->mutate<bool>(std::move(change));
}

// Takes over what an older drive copy has and the local one lacks. Nothing is written if the merge
// leaves the content as it was, or if a side is deleted.
QCoro::Task<std::optional<HighlightSyncRow>> HighlightsSyncStore::mergeOlderRemote(
    HighlightSyncRow local, HighlightSyncRow remote)
{
    if (local.state.removed || remote.state.removed)
        co_return std::nullopt;
    HighlightSyncRow merged = local;
    // The last argument makes the local side the newer one, because the drive's copy has already
    // lost the version comparison.
    merged.value = syncmerge::mergeHighlights(local.value, remote.value, local.state.base, true);
    if (syncmerge::baseOf(merged.value) == syncmerge::baseOf(local.value))
        co_return std::nullopt;
    std::function<QCoro::Task<bool>()> change = [this, &merged, &local]() -> QCoro::Task<bool> {
        SyncTableEdit entries = co_await m_env.state->tableForChange(SyncTable::highlights);
        const std::optional<Highlight> stored = co_await m_env.highlights->loadById(local.id);
        // The merged value was built from the caller's row, so a highlight deleted or changed
        // since then is left alone.
        if (!stored || currentRevision(entries, local.id, true) != local.state.revision)
            co_return false;
        // Just the content is written. The entry keeps its revision, so a later markSynced with
        // the revision of the local row still matches.
        co_await m_env.highlights->upsertSilent(merged.value.bookId, merged.value);
        co_return true;
    };
    if (!(co_await m_env.state->mutate<bool>(std::move(change))))
        co_return std::nullopt;
    co_return merged;
}

// Turns a highlight or an orphan into a pending tombstone, if its revision is still the given one.
QCoro::Task<bool> HighlightsSyncStore::markLocalRemoved(QString id, qint64 revision)
{
    std::function<QCoro::Task<bool>()> change = [this, id, revision]() -> QCoro::Task<bool> {
        SyncTableEdit entries = co_await m_env.state->tableForChange(SyncTable::highlights);
        const std::optional<Highlight> local = co_await m_env.highlights->loadById(id);
        if (currentRevision(entries, id, local.has_value()) != revision)
            co_return false;
        SyncStateEntry entry = entries.value(id);
        // An orphan keeps the record it came with, so its deletion still names its book.
        Json wire = entry.wire.value_or(Json { { "id", toStd(id) } });
        // A highlight in storage gives fresher content than the entry, and it has to be encoded
        // along with its removal, while it is still in hand.
        if (local) {
            wire = m_codec.encode(snapshotRow(id, *local));
            co_await m_env.highlights->removeSilent(local->bookId, id);
        }
        // Also moves an orphan from its waiting status to pending, so placeOrphansFor no longer
        // picks it up.
        becomeTombstone(entry, std::move(wire), *m_env.state);
        entries.put(id, entry);
        co_await m_env.state->writeTable(SyncTable::highlights, entries);
        co_return true;
    };
    co_return co_await m_env.state->mutate<bool>(std::move(change));
}

QCoro::Task<> HighlightsSyncStore::forgetEntityTags()
{
    co_await m_env.state->forgetEntityTags(SyncTable::highlights);
}

// For use inside a change that is already open: the caller passes its own edit of the highlights
// table and must write it afterwards. The tombstones are made from the highlights that
// removeByBook returns, the last place their content is available.
QCoro::Task<> HighlightsSyncStore::cascadeBookRemovalInChange(QString bookId, SyncTableEdit& entries)
{
    const QList<Highlight> removed = co_await m_env.highlights->removeByBook(bookId);
    for (const Highlight& h : removed) {
        SyncStateEntry entry = entries.value(h.id);
        becomeTombstone(entry, m_codec.encode(snapshotRow(h.id, h)), *m_env.state);
        entries.put(h.id, entry);
    }
}

// Opens its own change and writes the table itself; code that is already in a change uses
// cascadeBookRemovalInChange instead.
QCoro::Task<> HighlightsSyncStore::cascadeBookRemoval(QString bookId)
{
    std::function<QCoro::Task<>()> change = [this, bookId]() -> QCoro::Task<> {
        SyncTableEdit entries = co_await m_env.state->tableForChange(SyncTable::highlights);
        co_await cascadeBookRemovalInChange(bookId, entries);
        co_await m_env.state->writeTable(SyncTable::highlights, entries);
    };
    co_await m_env.state->mutate<void>(std::move(change));
}

// Moves waiting highlights of one book from their entries into storage. It does not check that the
// book is in the list, so call it once the book has been stored.
QCoro::Task<> HighlightsSyncStore::placeOrphansFor(QString bookId)
{
    std::function<QCoro::Task<>()> change = [this, bookId]() -> QCoro::Task<> {
        SyncTableEdit entries = co_await m_env.state->tableForChange(SyncTable::highlights);
        bool changed = false;
        // A separate list of ids, because entries are put back into the table during the loop.
        const QStringList ids = entries.ids();
        for (const QString& id : ids) {
            const SyncStateEntry* stored = entries.find(id);
            if (stored->status != SyncStateEntry::orphan || !stored->wire)
                continue;
            // Copied so that the entry can be changed and put back without relying on a pointer
            // into the table being edited.
            SyncStateEntry entry = *stored;
            std::optional<HighlightSyncRow> decoded;
            try {
                decoded = m_codec.decode(*entry.wire, std::nullopt);
            } catch (const std::exception&) {
            }
            // Unreadable content and orphans of other books stay as they are and keep waiting.
            if (!decoded || decoded->value.bookId != bookId)
                continue;
            co_await m_env.highlights->upsertSilent(bookId, decoded->value);
            // The content is the drive's own, so nothing has to be uploaded.
            entry.status = SyncStateEntry::synced;
            entries.put(id, entry);
            changed = true;
        }
        // Avoids rewriting the table if no orphan belonged to this book.
        if (changed)
            co_await m_env.state->writeTable(SyncTable::highlights, entries);
    };
    co_await m_env.state->mutate<void>(std::move(change));
}

// ---- reading sessions

ReadingSessionsSyncStore::ReadingSessionsSyncStore(ReaderSyncEnvironment env)
    : m_env(std::move(env))
{
}

namespace {

// Reads one session by id, or the whole table without an id. Sessions of zero length are included,
// so callers have to check the duration themselves.
QCoro::Task<std::vector<ReadingSession>> readSessions(AppDatabase& database, std::optional<QString> onlyId)
{
    std::function<std::vector<ReadingSession>(db::Connection&)> job = [onlyId](db::Connection& c) {
        db::Query query(AppDatabase::readingSessions());
        if (onlyId)
            query.filter(db::Filter::equals(QStringLiteral("id"), *onlyId));
        const auto result = c.select(query);
        std::vector<ReadingSession> out;
        out.reserve(result.rows.size());
        db::RowReader reader(result, AppDatabase::readingSessions());
        for (const auto& row : result.rows) {
            reader.setRow(row);
            out.push_back(ReadingSession::fromReader(reader));
        }
        return out;
    };
    co_return co_await database.run<std::vector<ReadingSession>>(std::move(job));
}

// A session that counts (it lasted) joined with its state.
SessionSyncRow sessionRow(const ReadingSession& s, const SyncStateTable& entries)
{
    // endMs is in milliseconds; a session without an entry counts as changed when it ended.
    return SessionSyncRow { s.id, s, liveState(entries.find(s.id), [&] { return syncTimeText(s.endMs * 1000); }) };
}

} // namespace

// Yields no deletions, unlike the other two stores, because sessions are not deleted through sync.
QCoro::Task<std::vector<SessionSyncRow>> ReadingSessionsSyncStore::getAllIncludingRemoved()
{
    const SyncStateTable entries = co_await m_env.state->readTable(SyncTable::sessions);
    const std::vector<ReadingSession> sessions = co_await readSessions(*m_env.database, std::nullopt);
    std::vector<SessionSyncRow> rows;
    rows.reserve(sessions.size());
    for (const ReadingSession& s : sessions) {
        // A session without any duration does not count as a record for sync; getById,
        // getSyncStates and the revision checks use the same rule.
        if (s.durationSeconds > 0)
            rows.push_back(sessionRow(s, entries));
    }
    co_return rows;
}

QCoro::Task<std::optional<std::vector<LocalSyncState>>> ReadingSessionsSyncStore::getSyncStates()
{
    const SyncStateTable entries = co_await m_env.state->readTable(SyncTable::sessions);
    using Ends = std::vector<std::pair<QString, qint64>>;
    // Reads two columns instead of whole sessions. The duration filter must match the one in
    // getAllIncludingRemoved, or the two would list different sessions.
    std::function<Ends(db::Connection&)> job = [](db::Connection& c) {
        Ends ends;
        c.forEach(db::Query(AppDatabase::readingSessions())
                      .select({ QStringLiteral("id"), QStringLiteral("end_ms") })
                      .filter(db::Filter::greaterThan(QStringLiteral("duration_seconds"), qint64(0))),
            [&](const sqlite::Statement& st) { ends.emplace_back(st.text(0), st.int64(1)); });
        return ends;
    };
    const Ends ends = co_await m_env.database->run<Ends>(std::move(job));
    std::vector<LocalSyncState> states;
    states.reserve(ends.size());
    for (const auto& [id, endMs] : ends)
        states.push_back(liveFields(id, entries.find(id), endMs * 1000));
    co_return states;
}

// A session of zero length is treated like one that does not exist.
QCoro::Task<std::optional<SessionSyncRow>> ReadingSessionsSyncStore::getById(QString id)
{
    const SyncStateTable entries = co_await m_env.state->readTable(SyncTable::sessions);
    const std::vector<ReadingSession> found = co_await readSessions(*m_env.database, id);
    if (found.empty() || found.front().durationSeconds <= 0)
        co_return std::nullopt;
    co_return sessionRow(found.front(), entries);
}

// Merges a session by taking the larger value of each measure, so no base or edit time is needed
// and storing the same row again changes nothing. The inner change returns a plain bool, so no
// merged states are reported.
QCoro::Task<PersistResult> ReadingSessionsSyncStore::persistRemote(
    SessionSyncRow row, std::optional<qint64> expectedRevision)
{
    std::function<QCoro::Task<bool>()> change = [this, &row, expectedRevision]() -> QCoro::Task<bool> {
        SyncTableEdit entries = co_await m_env.state->tableForChange(SyncTable::sessions);
        const std::vector<ReadingSession> found = co_await readSessions(*m_env.database, row.id);
        // A stored session of zero length is not live for the revision check, yet its row is still
        // found and merged with below.
        const bool live = !found.empty() && found.front().durationSeconds > 0;
        if (currentRevision(entries, row.id, live) != expectedRevision)
            co_return false;
        const ReadingSession& remote = row.value;
        if (!row.state.removed && remote.durationSeconds > 0) {
            std::optional<ReadingSession> write;
            if (found.empty()) {
                write = remote;
            } else if (remote.durationSeconds > found.front().durationSeconds || remote.endMs > found.front().endMs) {
                // Example: 600 s, end 10:10 and 12 pages here, 540 s, end 10:12 and 15 pages on
                // the drive give 600 s, 10:12 and 15 pages. The other fields stay local.
                ReadingSession merged = found.front();
                merged.endMs = std::max(merged.endMs, remote.endMs);
                merged.durationSeconds = std::max(merged.durationSeconds, remote.durationSeconds);
                merged.pagesTurned = std::max(merged.pagesTurned, remote.pagesTurned);
                write = merged;
            }
            // Empty if the drive has neither a longer duration nor a later end; the database is
            // then left alone and only the entry is updated.
            if (write) {
                std::function<void(db::Connection&)> job
                    = [record = write->toCompanion()](db::Connection& c) { c.upsert(record); };
                co_await m_env.database->run<void>(std::move(job));
            }
        }
        // A deletion from the drive never deletes a local reading session.
        SyncStateEntry entry = syncedFrom(row.state, entries.value(row.id));
        // The drive's revision and tag are recorded even for a deletion, but the entry stays live
        // like the session it belongs to.
        entry.removed = false;
        entries.put(row.id, entry);
        co_await m_env.state->writeTable(SyncTable::sessions, entries);
        co_return true;
    };
    co_return co_await m_env.state->mutate<bool>(std::move(change));
}

// Works as in the other stores, except that no base is kept, since merging sessions does not use
// one.
QCoro::Task<bool> ReadingSessionsSyncStore::markSynced(QString id, std::optional<QString> etag, qint64 revision)
{
    std::function<QCoro::Task<bool>()> change = [this, id, etag, revision]() -> QCoro::Task<bool> {
        SyncTableEdit entries = co_await m_env.state->tableForChange(SyncTable::sessions);
        const std::vector<ReadingSession> found = co_await readSessions(*m_env.database, id);
        const bool live = !found.empty() && found.front().durationSeconds > 0;
        if (currentRevision(entries, id, live) != revision)
            co_return false;
        SyncStateEntry entry = entries.value(id);
        // On a first upload the entry takes the session's end as its time, the same value
        // sessionRow gave it.
        if (!entries.find(id) && live)
            entry.updatedAt = syncTimeText(found.front().endMs * 1000);
        co_return co_await storeSynced(*m_env.state, SyncTable::sessions, entries, id, entry, etag);
    };
    co_return co_await m_env.state->mutate<bool>(std::move(change));
}

// Always refuses and ignores both arguments: a reading session is not removed here through sync.
QCoro::Task<bool> ReadingSessionsSyncStore::markLocalRemoved(QString, qint64)
{
    co_return false;
}

QCoro::Task<> ReadingSessionsSyncStore::forgetEntityTags()
{
    co_await m_env.state->forgetEntityTags(SyncTable::sessions);
}

} // namespace veskly
