#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "account/cloud/engine/CloudBackend.h"
#include "account/cloud/engine/SyncRecordStore.h"
#include "account/cloud/engine/SyncStatus.h"
#include "account/cloud/engine/SyncThrottle.h"
#include "account/lifecycle/CloudCredential.h"
#include "platform/Clock.h"

namespace veskly {

class PreferenceStore;

// The engine's view of one kind's store and codec, whatever the record type.
class SyncRecordAccess {
public:
    enum class Persisted {
        stored,
        superseded, // the local record changed since it was read
        rejected, // the codec could not use the object
    };

    struct Persist {
        Persisted kind = Persisted::stored;
        QString why; // rejected: what the codec could not use, for the log
        std::vector<LocalSyncState> merged; // as PersistResult::merged
    };

    virtual ~SyncRecordAccess() = default;
    // Reads every record's sync fields, tombstones included.
    virtual QCoro::Task<std::vector<LocalSyncState>> load() = 0;
    // The record's file: as load() read it, or, for a store that reads sync fields alone, as it is
    // now (a later revision fails the compare-and-set that follows). None when it is gone.
    virtual QCoro::Task<std::optional<Json>> encode(QString id) = 0;
    virtual QCoro::Task<Persist> persistRemote(
        Json object, std::optional<QString> etag, std::optional<qint64> expectedRevision)
        = 0;
    virtual QCoro::Task<bool> markSynced(QString id, std::optional<QString> etag, qint64 revision) = 0;
    virtual QCoro::Task<bool> markLocalRemoved(QString id, qint64 revision) = 0;
    virtual QCoro::Task<> forgetEntityTags() = 0;
    // Lets the store take later parts of an older remote copy into the local record to be pushed.
    virtual QCoro::Task<> mergeOlderRemote(QString id, Json object) = 0;
};

template <typename R> class TypedRecordAccess final : public SyncRecordAccess {
public:
    TypedRecordAccess(std::shared_ptr<SyncRecordStore<R>> store, std::shared_ptr<WireCodec<R>> codec)
        : m_store(std::move(store))
        , m_codec(std::move(codec))
    {
    }

    QCoro::Task<std::vector<LocalSyncState>> load() override
    {
        m_snapshot.clear();
        m_changed.clear();
        m_readsById = 0;
        std::optional<std::vector<LocalSyncState>> statesOnly = co_await m_store->getSyncStates();
        m_byId = statesOnly.has_value();
        if (statesOnly)
            co_return std::move(*statesOnly);
        std::vector<R> records = co_await m_store->getAllIncludingRemoved();
        m_snapshot.reserve(records.size());
        std::vector<LocalSyncState> states;
        states.reserve(records.size());
        for (R& record : records) {
            LocalSyncState state { m_store->idOf(record), m_store->etagOf(record), m_store->syncStatusOf(record),
                m_store->isRemovedOf(record), m_store->updatedAtOf(record), m_store->revisionOf(record) };
            m_snapshot.insert_or_assign(state.id, std::move(record));
            states.push_back(std::move(state));
        }
        co_return states;
    }

    QCoro::Task<std::optional<Json>> encode(QString id) override
    {
        const R* record = co_await recordOf(id);
        if (!record)
            co_return std::nullopt;
        co_return m_codec->encode(*record);
    }

    QCoro::Task<Persist> persistRemote(
        Json object, std::optional<QString> etag, std::optional<qint64> expectedRevision) override
    {
        std::optional<R> record;
        try {
            record = m_codec->decode(object, etag);
        } catch (const std::exception& e) {
            // A member of the wrong type spoils this record alone, as a file that is no JSON does.
            co_return Persist { Persisted::rejected, QString::fromUtf8(e.what()), {} };
        }
        if (!record)
            co_return Persist { Persisted::rejected, QStringLiteral("no usable id"), {} };
        PersistResult result = co_await m_store->persistRemote(std::move(*record), expectedRevision);
        // Records merged here are read again when they are sent.
        for (const LocalSyncState& state : result.merged)
            forget(state.id);
        co_return Persist { result.stored ? Persisted::stored : Persisted::superseded, QString(),
            std::move(result.merged) };
    }

    QCoro::Task<bool> markSynced(QString id, std::optional<QString> etag, qint64 revision) override
    {
        co_return co_await m_store->markSynced(std::move(id), std::move(etag), revision);
    }

    QCoro::Task<bool> markLocalRemoved(QString id, qint64 revision) override
    {
        co_return co_await m_store->markLocalRemoved(std::move(id), revision);
    }

    QCoro::Task<> forgetEntityTags() override { co_await m_store->forgetEntityTags(); }

    QCoro::Task<> mergeOlderRemote(QString id, Json object) override
    {
        const R* local = co_await recordOf(id);
        if (!local)
            co_return;
        std::optional<R> remote;
        try {
            remote = m_codec->decode(object, std::nullopt);
        } catch (const std::exception&) {
            co_return; // an unreadable copy adds nothing
        }
        if (!remote)
            co_return;
        std::optional<R> merged = co_await m_store->mergeOlderRemote(*local, std::move(*remote));
        if (merged)
            m_snapshot.insert_or_assign(id, std::move(*merged));
    }

private:
    void forget(const QString& id)
    {
        m_snapshot.erase(id);
        m_changed.insert(id);
    }

    // The record as the run knows it; read once from the store when load() read sync fields alone
    // or the run changed it.
    QCoro::Task<const R*> recordOf(QString id)
    {
        if (const auto it = m_snapshot.find(id); it != m_snapshot.end())
            co_return &it->second;
        if (m_changed.count(id)) {
            std::optional<R> record = co_await m_store->getById(id);
            if (!record)
                co_return nullptr;
            const auto [it, inserted] = m_snapshot.insert_or_assign(id, std::move(*record));
            co_return &it->second;
        }
        if (!m_byId)
            co_return nullptr;
        if (++m_readsById > readsByIdBeforeWhole) {
            // A first run or a large change sends many records: one whole read serves them all.
            m_byId = false;
            std::vector<R> records = co_await m_store->getAllIncludingRemoved();
            for (R& record : records) {
                const QString recordId = m_store->idOf(record);
                m_snapshot.insert_or_assign(recordId, std::move(record));
            }
            const auto it = m_snapshot.find(id);
            co_return it == m_snapshot.end() ? nullptr : &it->second;
        }
        std::optional<R> record = co_await m_store->getById(id);
        if (!record)
            co_return nullptr;
        const auto [it, inserted] = m_snapshot.insert_or_assign(id, std::move(*record));
        co_return &it->second;
    }

    std::shared_ptr<SyncRecordStore<R>> m_store;
    std::shared_ptr<WireCodec<R>> m_codec;
    static constexpr int readsByIdBeforeWhole = 200;

    std::unordered_map<QString, R> m_snapshot; // looked up by id only
    std::unordered_set<QString> m_changed; // changed by this run after load()
    bool m_byId = false;
    int m_readsById = 0;
};

// The options of an engine that do not depend on the record type.
struct CloudSyncEngineSettings {
    std::unique_ptr<CloudBackend> backend; // owned and disposed by the engine
    CloudCredential credential { QString(), Json::object() };
    QString deviceId;
    std::function<bool()> isAutoSyncEnabled;
    MissingRemotePolicy missingRemotePolicy = MissingRemotePolicy::tombstone;
    std::function<void(const SyncSessionRecord&)> onSession; // once per run that was not refused
    QString prefsPrefix; // "books_", "highlights_", "sessions_"
    QString remoteDir; // "books", "highlights", "sessions"
    QPointer<SyncStatusNotifier> status; // shared by every engine
    std::shared_ptr<SyncThrottle> throttle; // shared pacing; the engine makes its own when none
    QString workDir; // "/" + the drive folder name
    PreferenceStore* preferences = nullptr; // the process's store when none
};

template <typename R> struct CloudSyncEngineOptions : CloudSyncEngineSettings {
    std::shared_ptr<SyncRecordStore<R>> store;
    std::shared_ptr<WireCodec<R>> codec;
};

// Keeps one folder of JSON record files on the drive in step with one kind of local record: one
// file per record named by its id, deletions as tombstone records. A run lists the folder once,
// downloads only files whose tag changed, keeps the later version of every record (by update time,
// then revision), and never acts on a listing it cannot trust.
class CloudSyncEngine : public QObject {
    Q_OBJECT
public:
    static constexpr int autoSyncDelayMs = 1500;
    static constexpr int rerunDelayMs = 300;
    // A run that would remove at least this many records, and more than half of the synced ones,
    // stops instead: a drive rarely loses that much for real.
    static constexpr int massRemovalFloor = 20;

    template <typename R>
    explicit CloudSyncEngine(CloudSyncEngineOptions<R> options, QObject* parent = nullptr)
        : CloudSyncEngine(std::move(static_cast<CloudSyncEngineSettings&>(options)),
            std::make_unique<TypedRecordAccess<R>>(options.store, options.codec), parent)
    {
    }
    CloudSyncEngine(CloudSyncEngineSettings settings, std::unique_ptr<SyncRecordAccess> records, QObject* parent);
    ~CloudSyncEngine() override;

    // One pass. Never throws for a failure of the drive or of a record: the result carries it.
    // While a run is in progress, answers SyncResult::busy() and runs once more 300 ms after it.
    QCoro::Task<SyncResult> sync(QString trigger);
    // A run 1500 ms after the last call, when auto sync is enabled.
    void scheduleAutoSync();
    // Cancels the pending timer and disposes the backend. A run in progress goes on to its end;
    // delete the engine only once isBusy() is false.
    void dispose();
    bool isBusy() const { return m_busy; }

    QString backendFingerprint() const;
    QString fingerprintKey() const { return m_settings.prefsPrefix + QStringLiteral("sync_backend_fp"); }
    QString lastSyncKey() const { return m_settings.prefsPrefix + QStringLiteral("last_sync_at"); }
    // The history label: the type, then " · " and the drive's host name when there is one.
    QString backendLabel() const;

private:
    struct Run;
    class Stop;
    template <typename T> struct Outcome;

    QCoro::Task<> pass();
    QCoro::Task<> pull();
    QCoro::Task<> pullOne(QString id, std::optional<QString> etag);
    void noteMerged(const std::vector<LocalSyncState>& merged);
    void considerLocal();
    QCoro::Task<> settleMissing();
    QCoro::Task<> push();
    QCoro::Task<SyncResult> finish(std::optional<QString> failure);

    template <typename T> QCoro::Task<T> cloudOp(std::function<QCoro::Task<T>()> call);
    template <typename T> QCoro::Task<Outcome<T>> attempt(std::function<QCoro::Task<T>()> call);
    QString recordPath(const QString& id) const;
    // The user reads failure in the run's error; the log keeps detail.
    void skipRecord(const QString& id, const QString& what, const QString& action, const QString& type,
        const QString& failure, const QString& detail);
    void enqueue(const QString& id, const QString& reason);
    void decision(const QString& id, const QString& action, const QString& reason) const;
    void recordError(const QString& text);
    void emitStatus(SyncUiState state);
    PreferenceStore& preferences() const;

    CloudSyncEngineSettings m_settings;
    std::unique_ptr<SyncRecordAccess> m_records;
    OneShotTimer m_timer;
    bool m_busy = false;
    bool m_rerun = false;
    bool m_initialized = false;
    bool m_disposed = false;
    std::unique_ptr<Run> m_run;
};

} // namespace veskly
