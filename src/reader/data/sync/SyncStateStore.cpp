#include "reader/data/sync/SyncStateStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

#include "account/cloud/engine/SyncRules.h"
#include "account/log/UnifiedLog.h"
#include "platform/Clock.h"
#include "platform/OutsideJson.h"
#include "platform/PreferenceStore.h"
#include "platform/BackgroundWork.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("SyncState");
constexpr std::array<SyncTable, 3> kTables { SyncTable::books, SyncTable::highlights, SyncTable::sessions };

size_t slotOf(SyncTable table)
{
    return size_t(table);
}

std::optional<SyncTable> tableNamed(const std::string& key)
{
    for (SyncTable table : kTables) {
        if (toStd(syncTableKey(table)) == key)
            return table;
    }
    return std::nullopt;
}

// A table's JSON text, entries in the table's order. Written out directly: an ordered JSON object
// looks every key up on insertion, which takes minutes for a hundred thousand entries.
std::string tableText(const SyncStateTable& table)
{
    std::string out;
    out.reserve(size_t(table.size()) * 120 + 2);
    out += '{';
    bool first = true;
    for (const QString& id : table.ids()) {
        if (!first)
            out += ',';
        first = false;
        out += Json(toStd(id)).dump();
        out += ':';
        out += table.find(id)->toJson().dump();
    }
    out += '}';
    return out;
}

// What a stored text holds, read in one pass: each entry is turned into its struct as soon as it
// has been parsed and then dropped, so no large JSON object is ever built (which, keeping its
// keys in order, would cost time quadratic in the number of entries).
struct ReadState {
    bool object = false;
    std::array<std::optional<SyncStateTable>, 3> tables; // none: absent or unreadable
    std::array<bool, 3> unreadable {};
};

ReadState readState(const QByteArray& text)
{
    ReadState out;
    std::optional<SyncTable> table; // the table being read, while it is one we know
    QString id;
    Json::parser_callback_t callback = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
        using E = Json::parse_event_t;
        switch (depth) {
        case 0:
            if (event == E::object_start)
                out.object = true;
            return true;
        case 1:
            if (event == E::key) {
                table = tableNamed(parsed.get<std::string>());
            } else if (table && event == E::object_start) {
                out.tables[slotOf(*table)] = SyncStateTable();
            } else if (table && event == E::value && !parsed.is_null()) {
                out.unreadable[slotOf(*table)] = true;
            } else if (table && (event == E::array_start || event == E::array_end)) {
                out.unreadable[slotOf(*table)] = true; // a list where the table belongs
            }
            return true;
        case 2:
            // A known table's entries are taken out as they are completed.
            if (!table)
                return true;
            if (event == E::key) {
                id = QString::fromStdString(parsed.get<std::string>());
            } else if (event == E::value || event == E::array_end) {
                out.unreadable[slotOf(*table)] = true;
            } else if (event == E::object_end && !out.unreadable[slotOf(*table)] && out.tables[slotOf(*table)]) {
                try {
                    out.tables[slotOf(*table)]->put(id, SyncStateEntry::fromJson(parsed));
                } catch (const std::exception&) {
                    out.unreadable[slotOf(*table)] = true;
                }
            }
            return event != E::object_end && event != E::value && event != E::array_end;
        default:
            return true;
        }
    };
    const bool shallow = jsonDepthWithinLimit(std::string_view(text.constData(), size_t(text.size())));
    const Json root = shallow ? Json::parse(text.constBegin(), text.constEnd(), callback, false) : Json();
    if (!shallow || root.is_discarded() || !root.is_object() || !out.object) {
        ReadState whole;
        whole.unreadable.fill(true);
        return whole;
    }
    for (size_t i = 0; i < out.tables.size(); ++i) {
        if (out.unreadable[i])
            out.tables[i].reset();
    }
    return out;
}

// A stored text read on a worker: the tables, and each readable one's text as a write would give
// it, so the first write after a start does not write the tables it did not change anew.
struct LoadedState {
    std::optional<QString> openError;
    ReadState state;
    std::array<std::string, 3> texts;
};

LoadedState readStoredState(const QString& path, const std::optional<QByteArray>& legacy)
{
    LoadedState out;
    QByteArray text;
    if (legacy) {
        text = *legacy;
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            out.openError = file.errorString();
            return out;
        }
        text = file.readAll();
    }
    out.state = readState(text);
    for (size_t i = 0; i < out.texts.size(); ++i) {
        if (out.state.tables[i])
            out.texts[i] = tableText(*out.state.tables[i]);
    }
    return out;
}

} // namespace

std::array<std::optional<SyncStateTable>, 3> SyncStateStore::tablesOf(const QByteArray& text)
{
    return readState(text).tables;
}

std::string SyncStateStore::textOf(const SyncStateTable& table)
{
    return tableText(table);
}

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
    m_writeTimer.setSingleShot(true);
    connect(&m_writeTimer, &QTimer::timeout, this, [this] { flush(); });
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
}

SyncStateStore::~SyncStateStore()
{
    *m_alive = false;
    flush();
}

PreferenceStore& SyncStateStore::preferences() const
{
    return m_preferences ? *m_preferences : PreferenceStore::instance();
}

QString SyncStateStore::filePath() const
{
    return QFileInfo(preferences().filePath()).absoluteDir().filePath(fileName);
}

QString SyncStateStore::nextChangeTime(const QString& current) const
{
    const qint64 now = Clock::current().nowUs() + m_skewUs;
    const qint64 last = syncTimeMicros(current).value_or(0);
    return syncTimeText(std::max(now, last + 1));
}

QCoro::Task<> SyncStateStore::load()
{
    if (m_loaded)
        co_return;
    if (m_loading) {
        co_await m_loadDone.wait();
        co_return;
    }
    m_loading = true;
    const std::shared_ptr<bool> alive = m_alive;
    const QString path = filePath();
    const bool inFile = QFile::exists(path);
    std::optional<QByteArray> legacy;
    if (!inFile) {
        const QString text = preferences().getString(prefsKey).value_or(QString());
        if (!text.isEmpty())
            legacy = text.toUtf8();
        m_legacyToRemove = legacy || preferences().containsKey(prefsKey);
    }
    std::optional<LoadedState> loaded;
    if (inFile || legacy) {
        std::function<LoadedState()> job = [path, legacy]() { return readStoredState(path, legacy); };
        try {
            loaded = co_await runInPool(WorkPool::shared(), std::move(job));
        } catch (const std::exception& e) {
            // Fails closed like a file that cannot be opened; whoever waits for the read goes on.
            loaded.emplace().openError = QString::fromUtf8(e.what());
        }
        if (!*alive)
            co_return;
    }

    if (loaded && loaded->openError) {
        m_backupFailure = QStringLiteral("同步状态文件无法读取：") + *loaded->openError;
    } else if (loaded) {
        const bool fromPreference = legacy.has_value();
        for (SyncTable table : kTables) {
            const size_t at = slotOf(table);
            Slot& slot = m_slots[at];
            slot.unreadable = loaded->state.unreadable[at];
            slot.present = loaded->state.tables[at].has_value();
            slot.table = std::move(loaded->state.tables[at]).value_or(SyncStateTable());
            // What came from the preference goes into the file; what came from the file is there.
            slot.dirty = fromPreference && slot.present;
            if (!fromPreference)
                slot.text = std::move(loaded->texts[at]);
        }
        if (std::any_of(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.unreadable; })) {
            // The unreadable text is kept as it was before anything replaces it.
            const QString stamp = QString::number(Clock::current().nowMs());
            if (fromPreference) {
                const QString key = unreadableBackupPrefix + stamp;
                preferences().setString(key, preferences().getString(prefsKey).value_or(QString()));
                UnifiedLog::warn(kTag, QStringLiteral("unreadable sync state backed up to ") + key);
            } else {
                const QString backup = path + QStringLiteral(".unreadable-") + stamp;
                if (QFile::copy(path, backup))
                    UnifiedLog::warn(kTag, QStringLiteral("unreadable sync state backed up to ") + backup);
                else
                    m_backupFailure = QStringLiteral("同步状态无法读取，也无法备份，已停止同步");
            }
        }
    }
    m_loaded = true;
    m_loading = false;
    m_loadDone.set();
    if (m_legacyToRemove)
        flush(); // moved into the file at once; the preference goes once the file is written
}

void SyncStateStore::preload()
{
    if (!m_loaded && !m_loading)
        load(); // goes on by itself; what needs the state waits for it
}

QCoro::Task<SyncStateTable> SyncStateStore::readTable(SyncTable table)
{
    co_await load();
    if (m_backupFailure)
        throw SyncStateUnreadable(m_backupFailure->toStdString());
    Slot& slot = m_slots[slotOf(table)];
    if (slot.unreadable) {
        slot.unreadable = false; // reported once; the table then reads as it is rebuilt
        throw SyncStateUnreadable(
            QStringLiteral("同步状态无法读取（%1），已备份并重建，请再次同步").arg(syncTableKey(table)).toStdString());
    }
    // A copy: co_return moves from what it is given, even a member.
    SyncStateTable copy = slot.table;
    co_return copy;
}

QCoro::Task<SyncTableEdit> SyncStateStore::tableForChange(SyncTable table)
{
    co_await load();
    if (m_backupFailure)
        throw SyncStateUnreadable(m_backupFailure->toStdString());
    co_return SyncTableEdit(&m_slots[slotOf(table)].table);
}

QCoro::Task<> SyncStateStore::writeTable(SyncTable table, SyncTableEdit entries)
{
    co_await load();
    if (m_backupFailure)
        throw SyncStateUnreadable(m_backupFailure->toStdString());
    if (!entries.isChanged())
        co_return;
    entries.applyTo(m_slots[slotOf(table)].table);
    changed(table);
}

QCoro::Task<> SyncStateStore::writeTable(SyncTable table, SyncStateTable entries)
{
    co_await load();
    if (m_backupFailure)
        throw SyncStateUnreadable(m_backupFailure->toStdString());
    m_slots[slotOf(table)].table = std::move(entries);
    changed(table);
    co_return;
}

void SyncStateStore::changed(SyncTable table)
{
    Slot& slot = m_slots[slotOf(table)];
    slot.present = true;
    slot.dirty = true;
    slot.text.clear();
    scheduleWrite();
}

void SyncStateStore::scheduleWrite()
{
    const qint64 now = Clock::current().nowMs();
    if (!m_writeTimer.isActive())
        m_firstUnwrittenMs = now;
    // Each change pushes the write back a little, never past the latest moment.
    const qint64 latest = m_firstUnwrittenMs + writeLatestMs - now;
    m_writeTimer.start(int(std::clamp<qint64>(std::min<qint64>(writeDelayMs, latest), 0, writeDelayMs)));
}

bool SyncStateStore::flush()
{
    m_writeTimer.stop();
    if (!m_loaded || m_backupFailure)
        return !m_backupFailure;
    const bool dirty = std::any_of(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.dirty; });
    if (!dirty && !m_legacyToRemove)
        return true;
    std::string text = "{";
    bool first = true;
    for (SyncTable table : kTables) {
        Slot& slot = m_slots[slotOf(table)];
        if (!slot.present)
            continue;
        if (slot.dirty || slot.text.empty())
            slot.text = tableText(slot.table);
        if (!first)
            text += ',';
        first = false;
        text += Json(toStd(syncTableKey(table))).dump();
        text += ':';
        text += slot.text;
    }
    text += "}\n";

    QDir().mkpath(QFileInfo(filePath()).absolutePath());
    QSaveFile file(filePath());
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ok = file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.commit();
    }
    if (!ok) {
        // Kept in memory; the next change tries again.
        UnifiedLog::warn(kTag, QStringLiteral("sync state could not be written: ") + file.errorString());
        return false;
    }
    ++m_writes;
    for (Slot& slot : m_slots)
        slot.dirty = false;
    if (m_legacyToRemove) {
        m_legacyToRemove = false;
        preferences().remove(prefsKey);
    }
    return true;
}

QCoro::Task<SyncStateEntry> SyncStateStore::markLocalChange(
    SyncTable table, QString id, std::function<void(SyncStateEntry&, const QString& previousUpdatedAt)> adjust)
{
    std::function<QCoro::Task<SyncStateEntry>()> change = [this, table, id, adjust]() -> QCoro::Task<SyncStateEntry> {
        SyncTableEdit entries = co_await tableForChange(table);
        SyncStateEntry entry = entries.value(id);
        const QString previous = entry.updatedAt;
        entry.status = SyncStateEntry::pending;
        entry.revision += 1;
        entry.updatedAt = nextChangeTime(entry.updatedAt);
        if (adjust)
            adjust(entry, previous);
        entries.put(id, entry);
        co_await writeTable(table, entries);
        // A reader's own change (an edit, a deletion's tombstone) goes to disk on the next turn, as
        // preferences do: lost, it would let a deleted record come back from the drive. Only the
        // sync round's bookkeeping waits to be written together.
        m_writeTimer.start(0);
        co_return entry;
    };
    co_return co_await mutate<SyncStateEntry>(std::move(change));
}

QCoro::Task<> SyncStateStore::recordTombstone(SyncTable table, QString id, Json wire)
{
    std::function<void(SyncStateEntry&, const QString& previousUpdatedAt)> adjust
        = [wire](SyncStateEntry& entry, const QString&) {
              entry.removed = true;
              entry.wire = wire;
          };
    co_await markLocalChange(table, std::move(id), std::move(adjust));
}

QCoro::Task<> SyncStateStore::recordFileMeta(
    QString id, std::optional<QString> fileSha256, std::optional<qint64> fileSize)
{
    std::function<QCoro::Task<>()> change = [this, id, fileSha256, fileSize]() -> QCoro::Task<> {
        SyncTableEdit entries = co_await tableForChange(SyncTable::books);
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
        const SyncTableEdit entries = co_await tableForChange(table);
        SyncStateTable next;
        next.reserve(entries.size());
        for (const QString& id : entries.ids()) {
            SyncStateEntry entry = entries.value(id);
            entry.etag.reset();
            entry.fileSha256.reset();
            entry.fileSize.reset();
            next.put(id, std::move(entry));
        }
        co_await writeTable(table, std::move(next));
    };
    co_await mutate<void>(std::move(change));
}

} // namespace veskly
