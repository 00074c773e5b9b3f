#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/cloud/engine/CloudBackend.h"
#include "account/cloud/engine/SyncStatus.h"
#include "account/lifecycle/CloudCredential.h"
#include "platform/AsyncEvent.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "reader/data/sync/ReaderSyncStores.h"

namespace veskly {

class BookFileSyncService;
class CloudSyncEngine;
class SyncSessionLog;
class SyncThrottle;

// The reader's one owner of cloud sync: builds the books, highlights and reading-session engines
// for the applied drive credential, marks every local change in the sync state (also while no
// engines exist, so nothing changed meanwhile is lost or pulled back), and runs the full syncs.
class ReaderSyncController : public QObject {
    Q_OBJECT
public:
    static inline const QString deviceIdKey = QStringLiteral("reader_vesk.cloudsync.device_id");
    static constexpr int progressDelayMs = 30000;
    static constexpr qint64 focusIntervalMs = 30000;

    using BackendFactory = std::function<std::unique_ptr<CloudBackend>(const CloudCredential&)>;

    // The process's controller; its change callbacks are those of the process's repositories.
    static ReaderSyncController& instance();
    ReaderSyncController(ReaderSyncEnvironment env, SyncSessionLog* history, QObject* parent = nullptr);
    ~ReaderSyncController() override;

    void setBackendFactory(BackendFactory factory) { m_backendFactory = std::move(factory); }
    // Tests: a pacing of cloud calls other than the default.
    void setThrottleFactory(std::function<std::shared_ptr<SyncThrottle>()> factory)
    {
        m_throttleFactory = std::move(factory);
    }
    // The book-file backup that follows imports and full syncs (none: book files stay local).
    void setFileBackup(BookFileSyncService* files) { m_files = files; }

    bool hasEngines() const { return m_engines[0] != nullptr; }
    // Whether any engine is in a run.
    bool isBusy() const;
    // Tests: no automatic or delayed runs; only the syncs asked for.
    void setAutomaticRuns(bool on) { m_automatic = on; }
    const SyncUiState& status() const { return m_status.value(); }
    SyncStatusNotifier& statusNotifier() { return m_status; }
    const ReaderSyncEnvironment& environment() const { return m_env; }

    // Serialised: a second call waits for the first, so two engine sets never run side by side.
    QCoro::Task<> applyCredential(std::optional<CloudCredential> credential);
    QCoro::Task<> syncNow();
    QCoro::Task<> syncOnWindowFocus();
    // The full sync of every engine with the trigger; the engines that exist each run once.
    QCoro::Task<> syncAll(QString trigger);
    void onBookProgressChanged(QString bookId);
    // Before the window is left: an automatic run of each kind with changes no run has taken yet.
    void scheduleStructural();

    // The local changes, as the repositories' callbacks report them.
    void bookAdded(const Book& book);
    void bookChanged(const QString& bookId);
    void bookDeleted(const Book& book);
    void highlightUpserted(const QString& bookId, const Highlight& highlight);
    void highlightRemoved(const QString& bookId, const Highlight& highlight);
    void sessionWritten(const QString& rowId);
    // Completes when every local change reported so far is in the sync state.
    QCoro::Task<> changesRecorded();

    QString deviceId();

    // Tests of the screens: publish a status as the engines would.
    void setStatusForTests(SyncUiState status);

Q_SIGNALS:
    void statusChanged();
    void enginesChanged();
    void remoteBookStored(const Book& book);

private:
    QCoro::Task<> apply(std::optional<CloudCredential> credential);
    QCoro::Task<> teardown();
    void build(const CloudCredential& credential);
    void installCallbacks();
    void track(QCoro::Task<> work);
    QCoro::Task<> markBookChange(QString bookId, bool progress);
    void noteChange(std::initializer_list<int> kinds);
    void followRun(int slot);
    void publishOverall();

    ReaderSyncEnvironment m_env;
    SyncSessionLog* m_history;
    BackendFactory m_backendFactory;
    BookFileSyncService* m_files = nullptr;
    std::function<std::shared_ptr<SyncThrottle>()> m_throttleFactory;
    SyncStatusNotifier m_status;
    std::array<std::unique_ptr<CloudSyncEngine>, 3> m_engines;
    std::array<std::unique_ptr<SyncStatusNotifier>, 3> m_engineStatus;
    // Local changes per kind: made, counted when the kind's current run started, and taken by a
    // run that ended well.
    struct ChangeCount {
        quint64 made = 0;
        quint64 atRunStart = 0;
        quint64 taken = 0;
        bool running = false;
    };
    std::array<ChangeCount, 3> m_changes;
    std::shared_ptr<HighlightsSyncStore> m_highlightStore;
    std::optional<QString> m_appliedKey;
    OneShotTimer m_progressTimer;
    std::optional<qint64> m_lastFocusSyncMs;
    SerialQueue m_applyQueue;
    bool m_automatic = true;
    int m_inFlight = 0;
    AsyncEvent m_recorded;
};

} // namespace veskly
