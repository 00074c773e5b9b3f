/*
 * Turns local changes to books, highlights and reading sessions into marks in the sync state, and
 * drives three cloud engines built for the applied credential. A reported change starts a tracked
 * coroutine that writes the mark first and then counts the change and asks its engine for a run,
 * so the run finds the mark in place. A new credential goes through a serial queue: the old
 * engines are torn down, new ones are built, and a full sync follows. Engine status flows back
 * through one notifier per kind, which feeds both the change counts and the overall status. The
 * counters and slots have no lock, so calls and callbacks must stay on one thread.
 */
#include "reader/features/agent/sync/ReaderSyncController.h"

#include <QRandomGenerator>
#include <QTimer>

#include "account/cloud/CloudBackendFactory.h"
#include "account/cloud/engine/CloudSyncEngine.h"
#include "account/cloud/engine/SyncRules.h"
#include "account/cloud/engine/SyncThrottle.h"
#include "account/log/UnifiedLog.h"
#include "platform/PreferenceStore.h"
#include "reader/data/BookRepository.h"
#include "reader/data/BooksStorage.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/ReadingSessionTracker.h"
#include "reader/features/agent/sync/BookFileSyncService.h"
#include "reader/features/agent/sync/SyncSessionLog.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("ReaderSync");

// These values index m_engines, m_engineStatus and m_changes alike, so the three arrays must keep
// the same order. hasEngines looks at slot 0 alone, which works because build fills the three
// engine slots together.
enum EngineSlot { booksSlot = 0, highlightsSlot = 1, sessionsSlot = 2 };

QString base36(quint64 value)
{
    return QString::number(value, 36);
}

} // namespace

ReaderSyncController& ReaderSyncController::instance()
{
    // Created once and never deleted: the repository callbacks hold a raw pointer to it until the
    // process ends. The file backup is set before the callbacks go in, so an import reported early
    // already reaches it.
    static ReaderSyncController* controller = [] {
        auto* c = new ReaderSyncController(ReaderSyncEnvironment::process(), &SyncSessionLog::instance());
        c->setFileBackup(&BookFileSyncService::instance());
        c->installCallbacks();
        c->m_env.state->preload();
        return c;
    }();
    return *controller;
}

// Installs no callbacks; a controller made directly hears of changes only through its public
// methods. Factories set later still count, since build reads them when a credential is applied.
ReaderSyncController::ReaderSyncController(ReaderSyncEnvironment env, SyncSessionLog* history, QObject* parent)
    : QObject(parent)
    , m_env(std::move(env))
    , m_history(history)
    , m_backendFactory(createCloudBackend)
    , m_progressTimer(this)
    , m_applyQueue(this)
    , m_recorded(this)
{
    connect(&m_status, &SyncStatusNotifier::changed, this, &ReaderSyncController::statusChanged);
}

ReaderSyncController::~ReaderSyncController()
{
    // The engines hold raw pointers to the notifiers and callbacks that capture this, so they are
    // disposed while those members still exist.
    for (auto& engine : m_engines) {
        if (engine)
            engine->dispose();
    }
}

// Each assignment replaces the handler that was there, so the last controller to install itself
// gets the reports. The lambdas capture a raw this, which suits the process-wide controller.
void ReaderSyncController::installCallbacks()
{
    BookRepository::onBookAdded = [this](const Book& book) { bookAdded(book); };
    BookRepository::onBookChanged = [this](const QString& id) { bookChanged(id); };
    BookRepository::onProgressSaved = [this](const QString& id) { onBookProgressChanged(id); };
    BookRepository::onBookDeleted = [this](const Book& book) { bookDeleted(book); };
    HighlightRepository::onHighlightUpserted
        = [this](const QString& bookId, const Highlight& h) { highlightUpserted(bookId, h); };
    HighlightRepository::onHighlightRemoved
        = [this](const QString& bookId, const Highlight& h) { highlightRemoved(bookId, h); };
    ReadingSessionTracker::onSessionWritten = [this](const QString& rowId) { sessionWritten(rowId); };
}

// Runs a change of the sync state without the caller waiting; a failure is logged.
void ReaderSyncController::track(QCoro::Task<> work)
{
    // QCoro tasks start at once, so the work may already be at its first suspension or even
    // finished. The count still rises here before track returns, so a changesRecorded call made
    // right after it waits for unfinished work.
    ++m_inFlight;
    // The controller and the task are parameters, not captures: parameters live in the coroutine
    // frame, while captures would go with the lambda object when track returns.
    auto runner = [](ReaderSyncController* self, QCoro::Task<> task) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const std::exception& e) {
            UnifiedLog::error(kTag, QStringLiteral("同步状态记录失败"),
                LogError { QStringLiteral("SyncState"), QString::fromUtf8(e.what()) });
        }
        // Reached after a logged failure too, so a failed mark cannot leave changesRecorded
        // waiting. With three changes under way, the third to finish wakes the waiters.
        if (--self->m_inFlight == 0)
            self->m_recorded.wake();
    };
    runner(this, std::move(work));
}

QCoro::Task<> ReaderSyncController::changesRecorded()
{
    // Checked again after each wake, because a new change may have been reported before the waiter
    // resumes.
    while (m_inFlight > 0)
        co_await m_recorded.wait();
}

QCoro::Task<> ReaderSyncController::markBookChange(QString bookId, bool progress)
{
    // A save that leaves the synced fields as they were (a repaired cover, a notebook save) is no
    // edit: marking it would send the book back and forth between devices.
    std::optional<Book> book;
    for (const Json& map : m_env.books->readList()) {
        if (jsonTextForm(jsonField(map, "id")) != bookId)
            continue;
        // A record that cannot be parsed leaves book empty. The comparison below is then skipped
        // and the change is marked, with an empty digest if it is an edit.
        try {
            book = Book::fromJson(map);
        } catch (const std::exception&) {
        }
        break;
    }
    const QString digest = book ? QString::fromStdString(bookEditFields(*book).dump()) : QString();
    // Progress saves skip this check and are marked each time. For an edit, equal digests mean the
    // synced fields are as last marked; an entry flagged as removed is marked even so.
    if (!progress && book) {
        const SyncStateTable entries = co_await m_env.state->readTable(SyncTable::books);
        const SyncStateEntry* entry = entries.find(bookId);
        if (entry && !entry->removed && entry->contentDigest == digest)
            co_return;
    }
    // Runs inside markLocalChange, after updatedAt has its new time. Progress and edits keep
    // separate times: if updatedAt was T1, both fields are empty and a progress save comes at T2,
    // progressAt becomes T2 and editedAt becomes T1. The side that did not change thus keeps the
    // older time.
    std::function<void(SyncStateEntry&, const QString&)> adjust
        = [progress, digest](SyncStateEntry& entry, const QString& previous) {
              if (entry.progressAt.isEmpty())
                  entry.progressAt = previous;
              if (entry.editedAt.isEmpty())
                  entry.editedAt = previous;
              (progress ? entry.progressAt : entry.editedAt) = entry.updatedAt;
              // A progress save leaves the stored digest alone, so an edit that is not yet marked
              // still differs from it.
              if (!progress)
                  entry.contentDigest = digest;
          };
    co_await m_env.state->markLocalChange(SyncTable::books, bookId, std::move(adjust));
}

void ReaderSyncController::bookAdded(const Book& book)
{
    // The id and digest are copied now, as the reference to the book may be gone when the
    // coroutine resumes.
    const QString id = book.id;
    const QString digest = QString::fromStdString(bookEditFields(book).dump());
    auto work = [](ReaderSyncController* self, QString id, QString digest) -> QCoro::Task<> {
        std::function<void(SyncStateEntry&, const QString&)> adjust = [digest](SyncStateEntry& entry, const QString&) {
            entry.removed = false; // imported again after a deletion
            entry.wire.reset();
            // A fresh import has nothing of its own to win with: the same book imported on two
            // devices keeps whatever was read or edited on either.
            entry.progressAt = entry.editedAt = syncTimeText(0);
            // With the digest stored at import, a later bookChanged with the same edit fields is
            // seen as no edit.
            entry.contentDigest = digest;
        };
        co_await self->m_env.state->markLocalChange(SyncTable::books, id, std::move(adjust));
        // Placed after the await: if the mark throws, no change is counted and no run is asked
        // for.
        self->noteChange({ booksSlot });
    };
    track(work(this, id, digest));
    // The upload is handed over without waiting for the mark above to be written.
    if (m_files)
        m_files->uploadBook(book);
}

void ReaderSyncController::bookChanged(const QString& bookId)
{
    auto work = [](ReaderSyncController* self, QString id) -> QCoro::Task<> {
        co_await self->markBookChange(id, false);
        self->noteChange({ booksSlot });
    };
    track(work(this, bookId));
}

void ReaderSyncController::onBookProgressChanged(QString bookId)
{
    auto work = [](ReaderSyncController* self, QString id) -> QCoro::Task<> {
        co_await self->markBookChange(id, true);
        // Sent by the delayed full sync, or when the window is left before it.
        ++self->m_changes[booksSlot].made;
    };
    track(work(this, bookId));
    // The mark is made in either case; without engines, or with automatic runs off, just the
    // delayed sync is left out.
    if (!hasEngines() || !m_automatic)
        return;
    m_progressTimer.start(progressDelayMs, [this] { syncAll(QStringLiteral("阅读进度")); });
}

void ReaderSyncController::bookDeleted(const Book& book)
{
    const BookSyncCodec codec { QString() };
    // Encoded at once and kept with the tombstone, since the deleted book can no longer be read
    // from the repository when a run sends the deletion.
    const Json wire = codec.encode(snapshotRow(book.id, book, true));
    auto work = [](ReaderSyncController* self, QString id, Json wire) -> QCoro::Task<> {
        co_await self->m_env.state->recordTombstone(SyncTable::books, id, wire);
        HighlightsSyncStore highlights(self->m_env);
        // The book's tombstone is written before its highlights are handled, and both kinds are
        // counted afterwards because this step can change highlight entries as well.
        co_await highlights.cascadeBookRemoval(id);
        self->noteChange({ booksSlot, highlightsSlot });
    };
    track(work(this, book.id, wire));
}

void ReaderSyncController::highlightUpserted(const QString&, const Highlight& highlight)
{
    auto work = [](ReaderSyncController* self, QString id) -> QCoro::Task<> {
        // Clears an earlier deletion: an id that was removed and is saved again becomes a live
        // entry, without the row stored for its tombstone.
        std::function<void(SyncStateEntry&, const QString&)> adjust = [](SyncStateEntry& entry, const QString&) {
            entry.removed = false;
            entry.wire.reset();
        };
        co_await self->m_env.state->markLocalChange(SyncTable::highlights, id, std::move(adjust));
        self->noteChange({ highlightsSlot });
    };
    track(work(this, highlight.id));
}

void ReaderSyncController::highlightRemoved(const QString&, const Highlight& highlight)
{
    const HighlightSyncCodec codec;
    // As with a deleted book, the row is encoded while the highlight is still at hand.
    const Json wire = codec.encode(snapshotRow(highlight.id, highlight));
    auto work = [](ReaderSyncController* self, QString id, Json wire) -> QCoro::Task<> {
        co_await self->m_env.state->recordTombstone(SyncTable::highlights, id, wire);
        self->noteChange({ highlightsSlot });
    };
    track(work(this, highlight.id, wire));
}

void ReaderSyncController::sessionWritten(const QString& rowId)
{
    auto work = [](ReaderSyncController* self, QString id) -> QCoro::Task<> {
        // Without an adjust function the entry just becomes pending with a new revision and time.
        co_await self->m_env.state->markLocalChange(SyncTable::sessions, id);
        self->noteChange({ sessionsSlot });
    };
    track(work(this, rowId));
}

bool ReaderSyncController::isBusy() const
{
    return std::any_of(m_engines.begin(), m_engines.end(), [](const auto& e) { return e && e->isBusy(); });
}

// A change sets off the run of its own kind only: one change, one run.
void ReaderSyncController::noteChange(std::initializer_list<int> kinds)
{
    for (const int slot : kinds) {
        // Counted even when no engine exists, and teardown does not clear the counts, so
        // scheduleStructural can still find these changes once engines are built.
        ++m_changes[size_t(slot)].made;
        if (m_engines[size_t(slot)])
            m_engines[size_t(slot)]->scheduleAutoSync();
    }
}

// Leaving the window sends what is still unsent; a kind whose changes a run has taken waits.
void ReaderSyncController::scheduleStructural()
{
    for (size_t slot = 0; slot < m_engines.size(); ++slot) {
        if (m_engines[slot] && m_changes[slot].made > m_changes[slot].taken)
            m_engines[slot]->scheduleAutoSync();
    }
}

// Moves the change counts along with one engine's phase. Example: made is 4 when a run starts, and
// a fifth change arrives during it. If the run ends well, taken becomes 4 while made is 5, so
// scheduleStructural still asks for another run.
void ReaderSyncController::followRun(int slot)
{
    ChangeCount& changes = m_changes[size_t(slot)];
    const SyncPhase phase = m_engineStatus[size_t(slot)]->value().phase;
    if (phase == SyncPhase::syncing) {
        changes.atRunStart = changes.made;
        changes.running = true;
        return;
    }
    if (!std::exchange(changes.running, false))
        return; // a reset of the shown state, not the end of a run
    // A failed run leaves taken as it was, so its changes still count as unsent. Any other end
    // counts as taken, up to the number noted at the start.
    if (phase != SyncPhase::failed)
        changes.taken = std::max(changes.taken, changes.atRunStart);
}

QString ReaderSyncController::deviceId()
{
    PreferenceStore& prefs = m_env.preferences ? *m_env.preferences : PreferenceStore::instance();
    const QString stored = prefs.getString(deviceIdKey).value_or(QString());
    if (!stored.isEmpty())
        return stored;
    // The random part is 0 to 65535, at most "1ekf" in base 36, so four characters hold it.
    // Padding keeps the length fixed: 35 becomes "000z".
    const QString random = base36(QRandomGenerator::system()->bounded(65536)).rightJustified(4, QLatin1Char('0'));
    // The time in microseconds comes first; the random tail tells apart two devices that create
    // their id at the same moment.
    const QString id = base36(quint64(Clock::current().nowUs())) + random;
    prefs.setString(deviceIdKey, id);
    return id;
}

QCoro::Task<> ReaderSyncController::applyCredential(std::optional<CloudCredential> credential)
{
    // The job holds its own copy of the credential, since it may wait in the queue behind an
    // earlier one.
    std::function<QCoro::Task<>()> job = [this, credential]() { return apply(credential); };
    co_await m_applyQueue.run<void>(std::move(job));
}

QCoro::Task<> ReaderSyncController::apply(std::optional<CloudCredential> credential)
{
    std::optional<QString> key;
    // The whole credential as JSON is the key, so a change in any field it writes leads to a
    // rebuild. An incomplete credential gives no key and is handled like none: the engines are
    // torn down and not replaced.
    if (credential && credential->isComplete())
        key = QString::fromStdString(credential->toJson().dump());
    if (key && key == m_appliedKey)
        co_return;
    co_await teardown();
    if (!key)
        co_return;
    bool built = false;
    try {
        build(*credential);
        // Set after build returns, so a credential whose build failed can be applied again instead
        // of being taken as already in place.
        m_appliedKey = key;
        built = true;
    } catch (const std::exception& e) {
        UnifiedLog::error(kTag, QStringLiteral("同步引擎构建失败"),
            LogError { QStringLiteral("BuildError"), QString::fromUtf8(e.what()) });
    }
    // C++ does not allow co_await inside a catch block, so the failure is carried here in a flag.
    // The teardown clears the store and notifiers that a build may have created before it threw.
    if (!built) {
        co_await teardown();
        co_return;
    }
    Json input = Json::object();
    // Just the type and the work folder are logged, not the credential's other fields.
    input["type"] = toStd(credential->type());
    input["workDir"] = toStd(cloudWorkDir(*credential));
    UnifiedLog::behavior(QStringLiteral("cloud_sync_engine_ready"), { input, {}, {}, {}, {} });
    if (m_files) {
        try {
            PreferenceStore& prefs = m_env.preferences ? *m_env.preferences : PreferenceStore::instance();
            co_await FileMetaRepublisher::runOnce(*m_env.state, prefs);
        } catch (const std::exception& e) {
            UnifiedLog::warn(kTag, QStringLiteral("file meta republish failed: ") + QString::fromUtf8(e.what()));
        }
    }
    // When one credential replaces another this is the second signal: teardown has already sent
    // one, at a time when hasEngines was false.
    Q_EMIT enginesChanged();
    // Not awaited, so the queued job ends here and a later credential need not wait for the whole
    // sync before its teardown begins.
    syncAll(QStringLiteral("凭据生效"));
}

void ReaderSyncController::build(const CloudCredential& credential)
{
    // Created before the books store, which shares this object with the highlights engine.
    m_highlightStore = std::make_shared<HighlightsSyncStore>(m_env);
    auto books = std::make_shared<BooksSyncStore>(m_env, m_highlightStore, [this](const Book& book) {
        // Teardown empties m_highlightStore, hence the check. The work goes through track, so
        // changesRecorded waits for it too and a failure is logged.
        if (m_highlightStore)
            track(m_highlightStore->placeOrphansFor(book.id));
        Q_EMIT remoteBookStored(book);
    });
    auto sessions = std::make_shared<ReadingSessionsSyncStore>(m_env);
    // One throttle is shared by the three engines, so their cloud calls are paced together.
    std::shared_ptr<SyncThrottle> throttle = m_throttleFactory ? m_throttleFactory() : std::make_shared<SyncThrottle>();
    const QString device = deviceId();

    // Fills the settings common to the kinds. The lambda itself borrows local variables and is
    // used only within build; the callbacks it stores capture this and slot by value because they
    // outlive it.
    const auto settings = [&](QString kind, MissingRemotePolicy policy, int slot) {
        m_engineStatus[slot] = std::make_unique<SyncStatusNotifier>();
        connect(m_engineStatus[slot].get(), &SyncStatusNotifier::changed, this, [this, slot] {
            // The counts are brought up to date first, so a listener of statusChanged that calls
            // scheduleStructural sees them current.
            followRun(slot);
            publishOverall();
        });
        CloudSyncEngineSettings s;
        s.backend = m_backendFactory(credential);
        s.credential = credential;
        s.deviceId = device;
        // Read through this at each call, so setAutomaticRuns also affects engines that are
        // already built.
        s.isAutoSyncEnabled = [this] { return m_automatic; };
        s.missingRemotePolicy = policy;
        s.onSession = [this](const SyncSessionRecord& record) {
            if (m_history)
                m_history->append(record);
            Json input = Json { { "trigger", toStd(record.trigger) }, { "backend", toStd(record.backend) },
                { "ok", record.ok }, { "pulled", record.pulled }, { "pushed", record.pushed },
                { "skipped", record.skipped }, { "ms", record.ms } };
            if (record.error)
                input["error"] = toStd(*record.error);
            UnifiedLog::behavior(QStringLiteral("cloud_sync_session"), { input, {}, {}, {}, {} });
        };
        // The kind's name separates the engines: books uses the prefix "books_" and the folder
        // "books". Renaming a kind would point its engine at other preference keys and another
        // remote folder.
        s.prefsPrefix = kind + QLatin1Char('_');
        s.remoteDir = kind;
        s.status = m_engineStatus[slot].get();
        s.throttle = throttle;
        s.workDir = cloudWorkDir(credential);
        s.preferences = m_env.preferences;
        return s;
    };

    CloudSyncEngineOptions<BookSyncRow> bookOptions;
    // Assigns just the base part of the options; the typed store and codec are added after it.
    static_cast<CloudSyncEngineSettings&>(bookOptions)
        = settings(QStringLiteral("books"), MissingRemotePolicy::tombstone, booksSlot);
    bookOptions.store = books;
    bookOptions.codec = std::make_shared<BookSyncCodec>(m_env.booksDir());
    CloudSyncEngineOptions<HighlightSyncRow> highlightOptions;
    static_cast<CloudSyncEngineSettings&>(highlightOptions)
        = settings(QStringLiteral("highlights"), MissingRemotePolicy::tombstone, highlightsSlot);
    highlightOptions.store = m_highlightStore;
    highlightOptions.codec = std::make_shared<HighlightSyncCodec>();
    CloudSyncEngineOptions<SessionSyncRow> sessionOptions;
    static_cast<CloudSyncEngineSettings&>(sessionOptions)
        = settings(QStringLiteral("sessions"), MissingRemotePolicy::selfHeal, sessionsSlot);
    sessionOptions.store = sessions;
    sessionOptions.codec = std::make_shared<ReadingSessionSyncCodec>();

    // The slots are filled last, so an exception while the options are prepared leaves hasEngines
    // false.
    m_engines[booksSlot] = std::make_unique<CloudSyncEngine>(std::move(bookOptions));
    m_engines[highlightsSlot] = std::make_unique<CloudSyncEngine>(std::move(highlightOptions));
    m_engines[sessionsSlot] = std::make_unique<CloudSyncEngine>(std::move(sessionOptions));
}

QCoro::Task<> ReaderSyncController::teardown()
{
    // Stopped first, so a delayed progress sync cannot start while the engines are being closed.
    m_progressTimer.stop();
    for (auto& engine : m_engines) {
        if (engine)
            engine->dispose();
    }
    // A run under way goes on to its end; the next engine set starts only after it, so two sets
    // never work on the same folders at once.
    while (isBusy()) {
        AsyncEvent tick;
        // Looks again every 20 ms. The event is also the timer's context object, so the callback
        // cannot run on an event that is gone.
        QTimer::singleShot(20, &tick, [&tick] { tick.wake(); });
        co_await tick.wait();
    }
    const bool had = hasEngines();
    // Engines go before notifiers because they hold raw pointers to them.
    for (auto& engine : m_engines)
        engine.reset();
    for (auto& notifier : m_engineStatus)
        notifier.reset();
    m_highlightStore.reset();
    // With the key forgotten, applying the same credential again builds new engines.
    m_appliedKey.reset();
    m_lastFocusSyncMs.reset();
    // Destroying the notifiers sends no change, so the overall status has to be reset by hand.
    m_status.setValue(SyncUiState {});
    if (had)
        Q_EMIT enginesChanged();
}

// The program's status: syncing while any engine runs; then failed when any engine's last run
// failed, with the work every engine did counted all the same.
void ReaderSyncController::publishOverall()
{
    SyncUiState overall;
    SyncResult sum;
    bool any = false;
    bool moved = false;
    for (const auto& notifier : m_engineStatus) {
        if (!notifier)
            continue;
        const SyncUiState& state = notifier->value();
        if (state.phase == SyncPhase::syncing) {
            // One running engine is enough; results that others already have stay hidden until it
            // ends.
            m_status.setValue(SyncUiState { SyncPhase::syncing, std::nullopt });
            return;
        }
        if (!state.result)
            continue;
        any = true;
        sum.trigger = state.result->trigger;
        sum.pulled += state.result->pulled;
        sum.pushed += state.result->pushed;
        sum.skipped += state.result->skipped;
        sum.removed += state.result->removed;
        sum.ms += state.result->ms;
        if (state.result->pulled > 0 || state.result->pushed > 0)
            moved = true;
        // The first failure in slot order gives the text. A failure without text stores an empty
        // string, which still counts as an error below.
        if (state.phase == SyncPhase::failed && !sum.error)
            sum.error = state.result->error.value_or(QString());
    }
    // Example: books pulled 3 and highlights failed after pushing 1, so the state is failed with
    // pulled 3 and pushed 1. A round without errors that moved nothing keeps the default state and
    // shows no result.
    if (any && sum.error)
        overall = SyncUiState { SyncPhase::failed, sum };
    else if (any && moved)
        overall = SyncUiState { SyncPhase::ok, sum };
    m_status.setValue(overall);
}

QCoro::Task<> ReaderSyncController::syncAll(QString trigger)
{
    // Each engine's latest run counts anew in this round.
    for (auto& notifier : m_engineStatus) {
        if (notifier)
            notifier->setValue(SyncUiState {});
    }
    for (int slot : { booksSlot, highlightsSlot, sessionsSlot }) {
        // Checked on each turn because teardown may have emptied the slots during the last await.
        // The rest of the round, with the flush and the file sweep, is then dropped.
        if (!m_engines[slot])
            co_return;
        CloudSyncEngine* engine = m_engines[slot].get();
        co_await engine->sync(trigger);
    }
    // The state of the whole round goes to disk at once, not record by record.
    m_env.state->flush();
    // Not awaited: file uploads must not hold up the next record run.
    if (m_files && hasEngines())
        m_files->sweep();
}

QCoro::Task<> ReaderSyncController::syncNow()
{
    // No interval applies here and m_lastFocusSyncMs is left alone, so a window focus soon
    // afterwards may sync again.
    const QString trigger = QStringLiteral("手动");
    co_await syncAll(trigger);
}

QCoro::Task<> ReaderSyncController::syncOnWindowFocus()
{
    if (!hasEngines())
        co_return;
    const qint64 now = Clock::current().nowMs();
    // Example: after a focus sync at 100000 ms, a focus at 120000 ms is ignored and one at 130000
    // ms syncs.
    if (m_lastFocusSyncMs && now - *m_lastFocusSyncMs < focusIntervalMs)
        co_return;
    // Noted before the await, so a second focus during a long sync is held to the same interval.
    m_lastFocusSyncMs = now;
    const QString trigger = QStringLiteral("窗口获焦");
    co_await syncAll(trigger);
}

void ReaderSyncController::setStatusForTests(SyncUiState status)
{
    m_status.setValue(std::move(status));
}

} // namespace veskly
