#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <qcoro/qcorotask.h>

#include "platform/AsyncEvent.h"
#include "platform/SerialQueue.h"
#include "reader/data/sync/SyncStateEntry.h"

namespace veskly {

class PreferenceStore;

// The stored sync state could not be read. The unreadable text has been copied aside and the
// broken table starts over; the run that met it fails.
class SyncStateUnreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A table as one change sees it: the stored table with the change's own entries on top, so that
// a change of a few entries neither copies a table of a hundred thousand nor makes the store copy
// it when the entries are written. It reads the stored table in place: it lives only inside its
// change, while no other change runs.
class SyncTableEdit {
public:
    explicit SyncTableEdit(const SyncStateTable* base = nullptr)
        : m_base(base)
    {
    }

    const SyncStateEntry* find(const QString& id) const
    {
        const auto it = m_changed.constFind(id);
        if (it != m_changed.constEnd())
            return &*it;
        return m_base ? m_base->find(id) : nullptr;
    }
    SyncStateEntry value(const QString& id) const
    {
        const SyncStateEntry* entry = find(id);
        return entry ? *entry : SyncStateEntry();
    }
    void put(const QString& id, SyncStateEntry entry)
    {
        if (!find(id))
            m_added.append(id);
        m_changed.insert(id, std::move(entry));
    }
    // The stored order, then the ids this change added (those written meanwhile are stored).
    QStringList ids() const
    {
        QStringList out = m_base ? m_base->ids() : QStringList();
        for (const QString& id : m_added) {
            if (!m_base || !m_base->find(id))
                out.append(id);
        }
        return out;
    }
    qsizetype size() const { return ids().size(); }
    bool isEmpty() const { return size() == 0; }
    bool isChanged() const { return !m_changed.isEmpty(); }

    // The whole table with this change's entries in it.
    operator SyncStateTable() const
    {
        SyncStateTable table = m_base ? *m_base : SyncStateTable();
        applyTo(table);
        return table;
    }
    // Existing ids keep their place; new ones are appended in the order they were added.
    void applyTo(SyncStateTable& table) const
    {
        for (auto it = m_changed.constBegin(); it != m_changed.constEnd(); ++it) {
            if (table.find(it.key()))
                table.put(it.key(), *it);
        }
        for (const QString& id : m_added) {
            if (!table.find(id))
                table.put(id, m_changed.value(id));
        }
    }

private:
    const SyncStateTable* m_base;
    QHash<QString, SyncStateEntry> m_changed;
    QStringList m_added;
};

// The sync state of every synced book, highlight and reading session, in its own file beside the
// preferences ("sync-state.json": {"books": {id: entry}, "highlights": …, "sessions": …}). It is
// read once and then held in memory. Local changes are written on the next turn of the event
// loop; a sync round's changes are written together, a few hundred milliseconds after the last
// one (at most two seconds after the first unwritten one), at the end of every round and when the
// program quits, so that a run over a large library does not write the whole state once per
// record. Every change runs on one chain, so no two
// read-change-writes interleave.
//
// Earlier versions kept the state in the preference prefsKey: it is moved into the file once,
// and the preference is removed only after the file holding it has been written.
class SyncStateStore : public QObject {
    Q_OBJECT
public:
    static inline const QString fileName = QStringLiteral("sync-state.json");
    static inline const QString prefsKey = QStringLiteral("reader_vesk.cloudsync.state.v1");
    static inline const QString unreadableBackupPrefix = QStringLiteral("reader_vesk.cloudsync.state.v1.unreadable.");
    static constexpr int writeDelayMs = 300;
    static constexpr int writeLatestMs = 2000;

    // The process's store, over the process's preferences.
    static SyncStateStore& instance();
    explicit SyncStateStore(PreferenceStore* preferences = nullptr, QObject* parent = nullptr);
    ~SyncStateStore() override;

    PreferenceStore& preferences() const;
    // The state's file, in the preferences' folder.
    QString filePath() const;

    // The table as last changed. Throws SyncStateUnreadable once for a table that could not be
    // read (the file or the old preference was backed up first; the table starts empty).
    QCoro::Task<SyncStateTable> readTable(SyncTable table);
    // Starts the one read of the state now, so the first change after a start does not wait for it.
    void preload();

    // Runs change after every earlier change has finished; its own failure reaches only its caller.
    template <typename T> QCoro::Task<T> mutate(std::function<QCoro::Task<T>()> change)
    {
        return m_chain.run<T>(std::move(change));
    }

    // Inside a change: the table (an unreadable one reads as empty), and its write. A write puts
    // the change's entries in place; tables other than the one written stay as they are.
    QCoro::Task<SyncTableEdit> tableForChange(SyncTable table);
    QCoro::Task<> writeTable(SyncTable table, SyncTableEdit entries);
    // Replaces the whole table.
    QCoro::Task<> writeTable(SyncTable table, SyncStateTable entries);

    // Writes the changes not yet in the file now; false when the file could not be written (they
    // stay in memory and are tried again with the next change).
    bool flush();

    // A local change: pending, revision + 1, an update time later than the entry's current one
    // (the greater of now and that time plus one microsecond). adjust may set further fields; it
    // also gets the update time before this change.
    // Returns the new entry.
    QCoro::Task<SyncStateEntry> markLocalChange(SyncTable table, QString id,
        std::function<void(SyncStateEntry&, const QString& previousUpdatedAt)> adjust = {});
    // A local deletion: pending, removed, revision + 1, a later update time, the given wire.
    QCoro::Task<> recordTombstone(SyncTable table, QString id, Json wire);
    // A book file's backup: its hash and size where given, everything else kept. An id without an
    // entry gets a blank pending one.
    QCoro::Task<> recordFileMeta(QString id, std::optional<QString> fileSha256, std::optional<qint64> fileSize);
    // The drive changed: every entry forgets its tag and file fields and is compared again.
    QCoro::Task<> forgetEntityTags(SyncTable table);

    // The time stamp of a local change to an entry last stamped at current.
    QString nextChangeTime(const QString& current) const;
    // Tests: this installation's clock runs ahead (or behind) by this much.
    void setClockSkewMs(qint64 skewMs) { m_skewUs = skewMs * 1000; }
    // Tests and benchmarks: how many times the file was written.
    int writeCount() const { return m_writes; }
    // The tables (books, highlights, sessions) a stored text holds, none where one is absent or
    // unreadable; and a table's text as the file stores it.
    static std::array<std::optional<SyncStateTable>, 3> tablesOf(const QByteArray& text);
    static std::string textOf(const SyncStateTable& table);

private:
    struct Slot {
        SyncStateTable table;
        bool present = false; // written at least once (an absent table is left out of the file)
        bool unreadable = false; // not yet reported to a reader
        bool dirty = false;
        std::string text; // the table's JSON as last written, while not dirty
    };

    // Reads the state once, off the window's thread (a large library's state is tens of megabytes);
    // callers meanwhile wait.
    QCoro::Task<> load();
    void changed(SyncTable table);
    void scheduleWrite();

    PreferenceStore* m_preferences;
    SerialQueue m_chain;
    std::array<Slot, 3> m_slots;
    bool m_loaded = false;
    bool m_loading = false;
    AsyncEvent m_loadDone;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_legacyToRemove = false;
    std::optional<QString> m_backupFailure; // the state could not be backed up: nothing is written
    QTimer m_writeTimer;
    qint64 m_firstUnwrittenMs = 0;
    int m_writes = 0;
    qint64 m_skewUs = 0;
};

} // namespace veskly
