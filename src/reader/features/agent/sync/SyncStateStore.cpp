/*
 * Keeps the sync state of books, highlights and sessions as one JSON object under a single
 * preference key, with a parsed copy in memory. Changes pass through mutate one at a time: they
 * load a table with tableForChange, alter the copy and store it with writeTable. That order
 * matters, because tableForChange backs up unreadable text before writeTable replaces it. Failed
 * writes throw, so callers learn that a change was not stored.
 */
#include "reader/features/agent/sync/SyncStateStore.h"

#include <algorithm>

#include "account/cloud/engine/SyncRules.h"
#include "account/log/UnifiedLog.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("SyncState");

size_t slotOf(SyncTable table)
{
    return size_t(table);
}

} // namespace

SyncStateStore& SyncStateStore::instance()
{
    static SyncStateStore* store = new SyncStateStore;
    return *store;
}

SyncStateStore::SyncStateStore(PreferenceStore* preferences, QObject* parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_chain(this)
{
}

PreferenceStore& SyncStateStore::preferences() const
{
    return m_preferences ? *m_preferences : PreferenceStore::instance();
}

QString SyncStateStore::nextChangeTime(const QString& current) const
{
    const qint64 now = Clock::current().nowUs() + m_skewUs;
    const qint64 last = syncTimeMicros(current).value_or(0);
    // Keeps an entry's times rising even when the clock goes back. With a stored time of 1000 µs,
    // a clock at 900 gives 1001 and a clock at 5000 gives 5000. An empty or unreadable time counts
    // as 0.
    return syncTimeText(std::max(now, last + 1));
}

const SyncStateStore::Parsed& SyncStateStore::parsed()
{
    const QString text = preferences().getString(prefsKey).value_or(QString());
    // The preference store hands out the text it holds; the same buffer means the same value.
    if (m_cacheValid && text.constData() == m_cache.text.constData() && text.size() == m_cache.text.size())
        return m_cache;
    Parsed out;
    // This copy keeps the shared buffer alive, so its address cannot be reused for a different
    // text while the cache compares against it.
    out.text = text;
    if (!text.isEmpty()) {
        const Json root = Json::parse(text.toStdString(), nullptr, false);
        if (root.is_discarded() || !root.is_object()) {
            out.wholeUnreadable = true;
        } else {
            for (SyncTable table : { SyncTable::books, SyncTable::highlights, SyncTable::sessions }) {
                const auto it = root.find(toStd(syncTableKey(table)));
                if (it == root.end() || it->is_null())
                    continue;
                // Tables are parsed one by one, so a broken one is flagged while the others stay
                // usable.
                try {
                    out.tables[slotOf(table)] = SyncStateTable::fromJson(*it);
                } catch (const std::exception&) {
                    out.unreadable[slotOf(table)] = true;
                }
            }
        }
    }
    m_cache = std::move(out);
    m_cacheValid = true;
    return m_cache;
}

QCoro::Task<> SyncStateStore::backUp(QString text)
{
    const QString key = unreadableBackupPrefix + QString::number(Clock::current().nowMs());
    // Throwing here stops the change before its write, so the unreadable text is not replaced
    // without a copy.
    if (!co_await preferences().setString(key, text))
        throw std::runtime_error("sync state backup could not be written");
    UnifiedLog::warn(kTag, QStringLiteral("unreadable sync state backed up to ") + key);
}

QCoro::Task<SyncStateTable> SyncStateStore::readTable(SyncTable table)
{
    const Parsed& state = parsed();
    if (!state.wholeUnreadable && !state.unreadable[slotOf(table)]) {
        SyncStateTable copy = state.tables[slotOf(table)].value_or(SyncStateTable());
        co_return copy;
    }
    // Repair on the chain, so no change reads the broken value meanwhile; the caller still fails.
    std::function<QCoro::Task<>()> repair = [this, table]() -> QCoro::Task<> {
        // If an earlier change has already rebuilt the table, this returns its entries, despite
        // the variable's name, and they are written back as they are.
        const SyncStateTable empty = co_await tableForChange(table);
        co_await writeTable(table, empty);
    };
    co_await mutate<void>(std::move(repair));
    throw SyncStateUnreadable(
        QStringLiteral("同步状态无法读取（%1），已备份并重建，请再次同步").arg(syncTableKey(table)).toStdString());
}

QCoro::Task<SyncStateTable> SyncStateStore::tableForChange(SyncTable table)
{
    // A full copy, not a reference: the cache may be replaced while the backup is awaited.
    const Parsed state = parsed();
    if (state.wholeUnreadable || state.unreadable[slotOf(table)]) {
        co_await backUp(state.text);
        co_return SyncStateTable();
    }
    SyncStateTable copy = state.tables[slotOf(table)].value_or(SyncStateTable());
    co_return copy;
}

QCoro::Task<> SyncStateStore::writeTable(SyncTable table, SyncStateTable entries)
{
    // Starts from the stored text, so the other tables under the key are carried over unchanged.
    const QString text = preferences().getString(prefsKey).value_or(QString());
    Json root = text.isEmpty() ? Json::object() : Json::parse(text.toStdString(), nullptr, false);
    if (root.is_discarded() || !root.is_object())
        root = Json::object(); // backed up by tableForChange before this write
    root[toStd(syncTableKey(table))] = entries.toJson();
    const QString next = QString::fromStdString(root.dump());
    if (!co_await preferences().setString(prefsKey, next))
        throw std::runtime_error("sync state could not be written");
    // Keep the parsed form of what was just written: the next read needs no parse.
    Parsed state = m_cacheValid ? m_cache : Parsed();
    // Read back instead of using next, because parsed compares buffers and needs the text object
    // the store itself holds.
    state.text = preferences().getString(prefsKey).value_or(QString());
    // An unreadable whole was replaced by a new object with just this table, so flags and tables
    // from the old cache must not survive.
    if (state.wholeUnreadable) {
        state = Parsed();
        state.text = preferences().getString(prefsKey).value_or(QString());
        // Other tables of a new object are absent.
    }
    state.tables[slotOf(table)] = entries;
    state.unreadable[slotOf(table)] = false;
    state.wholeUnreadable = false;
    m_cache = std::move(state);
    m_cacheValid = true;
}

// Sets an entry to pending with a higher revision and a later time, and returns it as stored. An
// id not seen before starts from a default entry.
QCoro::Task<SyncStateEntry> SyncStateStore::markLocalChange(
    SyncTable table, QString id, std::function<void(SyncStateEntry&, const QString& previousUpdatedAt)> adjust)
{
    std::function<QCoro::Task<SyncStateEntry>()> change = [this, table, id, adjust]() -> QCoro::Task<SyncStateEntry> {
        SyncStateTable entries = co_await tableForChange(table);
        SyncStateEntry entry = entries.value(id);
        const QString previous = entry.updatedAt;
        entry.status = SyncStateEntry::pending;
        entry.revision += 1;
        entry.updatedAt = nextChangeTime(entry.updatedAt);
        // Called after the new time is set and before the entry is stored, so it can use both the
        // new and the previous time.
        if (adjust)
            adjust(entry, previous);
        entries.put(id, entry);
        co_await writeTable(table, entries);
        co_return entry;
    };
    co_return co_await mutate<SyncStateEntry>(std::move(change));
}

// A deletion is an ordinary local change with the removed flag set, so it too becomes pending with
// a later time. The encoded row is kept because the record itself is gone.
QCoro::Task<> SyncStateStore::recordTombstone(SyncTable table, QString id, Json wire)
{
    std::function<void(SyncStateEntry&, const QString& previousUpdatedAt)> adjust
        = [wire](SyncStateEntry& entry, const QString&) {
              entry.removed = true;
              entry.wire = wire;
          };
    co_await markLocalChange(table, std::move(id), std::move(adjust));
}

// Leaves status, revision and updatedAt alone, so noting a file's hash or size does not count as
// an edit to send. A missing argument keeps the stored value.
QCoro::Task<> SyncStateStore::recordFileMeta(QString id, std::optional<QString> fileSha256, std::optional<qint64> fileSize)
{
    std::function<QCoro::Task<>()> change = [this, id, fileSha256, fileSize]() -> QCoro::Task<> {
        SyncStateTable entries = co_await tableForChange(SyncTable::books);
        SyncStateEntry entry = entries.value(id);
        if (fileSha256)
            entry.fileSha256 = fileSha256;
        if (fileSize)
            entry.fileSize = fileSize;
        entries.put(id, std::move(entry));
        co_await writeTable(SyncTable::books, entries);
    };
    co_await mutate<void>(std::move(change));
}

QCoro::Task<> SyncStateStore::forgetEntityTags(SyncTable table)
{
    std::function<QCoro::Task<>()> change = [this, table]() -> QCoro::Task<> {
        SyncStateTable entries = co_await tableForChange(table);
        // Built as a new table with the same ids. Status, revision and times are carried over; the
        // etag and the file's hash and size are dropped from each entry.
        SyncStateTable next;
        next.reserve(entries.size());
        for (const QString& id : entries.ids()) {
            SyncStateEntry entry = entries.value(id);
            entry.etag.reset();
            entry.fileSha256.reset();
            entry.fileSize.reset();
            next.put(id, std::move(entry));
        }
        co_await writeTable(table, next);
    };
    co_await mutate<void>(std::move(change));
}

} // namespace veskly
