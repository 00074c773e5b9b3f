#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "platform/SerialQueue.h"
#include "reader/features/agent/sync/SyncStateEntry.h"

namespace veskly {

class PreferenceStore;

// The stored sync state could not be read. The unreadable text has been copied aside and the
// broken table starts over; the run that met it fails.
class SyncStateUnreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The sync state of every synced book, highlight and reading session, kept beside the local data
// in one preference value. Every change runs on one chain, so no two read-change-writes interleave.
class SyncStateStore : public QObject {
    Q_OBJECT
public:
    static inline const QString prefsKey = QStringLiteral("reader_vesk.cloudsync.state.v1");
    static inline const QString unreadableBackupPrefix = QStringLiteral("reader_vesk.cloudsync.state.v1.unreadable.");

    // The process's store, over the process's preferences.
    static SyncStateStore& instance();
    explicit SyncStateStore(PreferenceStore* preferences = nullptr, QObject* parent = nullptr);

    PreferenceStore& preferences() const;

    // The table as last written. Throws SyncStateUnreadable when the stored value (or this table
    // of it) cannot be read, after backing the text up and resetting only that table.
    QCoro::Task<SyncStateTable> readTable(SyncTable table);

    // Runs change after every earlier change has finished; its own failure reaches only its caller.
    template <typename T> QCoro::Task<T> mutate(std::function<QCoro::Task<T>()> change)
    {
        return m_chain.run<T>(std::move(change));
    }

    // Inside a change: the table (an unreadable one is backed up and read as empty), and its
    // write. Tables other than the one written stay as stored.
    QCoro::Task<SyncStateTable> tableForChange(SyncTable table);
    QCoro::Task<> writeTable(SyncTable table, SyncStateTable entries);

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

private:
    struct Parsed {
        QString text; // the preference text the tables were read from
        std::array<std::optional<SyncStateTable>, 3> tables; // none: absent or unreadable
        std::array<bool, 3> unreadable {};
        bool wholeUnreadable = false;
    };
    const Parsed& parsed();
    QCoro::Task<> backUp(QString text);

    PreferenceStore* m_preferences;
    SerialQueue m_chain;
    Parsed m_cache;
    bool m_cacheValid = false;
    qint64 m_skewUs = 0;
};

} // namespace veskly
