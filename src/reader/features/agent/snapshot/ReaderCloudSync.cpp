/*
 * Uploads the reading data to the user's drive as one JSON file, and moves old WebDAV settings
 * into the account's credential. schedulePush leads, after a delay, to _automaticPush, which stops
 * if autoSync is off; otherwise pushSnapshot runs _doPush, or joins one already running. _doPush
 * settles the legacy settings, fetches the credential, builds the bytes, uploads them and stores
 * the time. Callers that join a push get its outcome from m_lastResult and m_lastError, so these
 * are set before the waiters are woken.
 */
#include "reader/features/agent/snapshot/ReaderCloudSync.h"

#include <QElapsedTimer>

#include "account/cloud/CloudBackendFactory.h"
#include "account/cloud/engine/CloudErrorText.h"
#include "account/lifecycle/OrvellAccount.h"
#include "account/log/UnifiedLog.h"
#include "account/utils/AccountErrors.h"
#include "platform/PreferenceStore.h"
#include "platform/SecureStore.h"
#include "reader/core/AppDatabase.h"
#include "reader/data/BookRepository.h"
#include "reader/data/UserActivityRepository.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("agent_cloud_sync");

// Both a missing and an invalid time become JSON null; others are milliseconds since the epoch.
Json timeOrNull(const std::optional<QDateTime>& time)
{
    return time && time->isValid() ? Json(time->toMSecsSinceEpoch()) : Json(nullptr);
}

// Blanks are trimmed first so that they cannot hide the outer slashes: " /a/b/ " becomes "a/b".
// Inner slashes stay.
QString trimmedSlashes(QString text)
{
    text = text.trimmed();
    while (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace

// ---- legacy settings

bool ReaderSyncConfig::isComplete() const
{
    // The password is not trimmed, since blanks may belong to it. A rootDir of "/" passes here
    // although it normalizes to an empty string; the migration then leaves the work folder out.
    return !url.trimmed().isEmpty() && !username.trimmed().isEmpty() && !rootDir.trimmed().isEmpty()
        && !password.isEmpty();
}

QString ReaderSyncConfig::normalizedRootDir() const
{
    return trimmedSlashes(rootDir);
}

ReaderSyncConfig ReaderSyncConfig::copyWith(bool newAutoSync) const
{
    ReaderSyncConfig copy = *this;
    copy.autoSync = newAutoSync;
    return copy;
}

ReaderSyncConfigStore::ReaderSyncConfigStore(PreferenceStore* preferences)
    : m_preferences(preferences)
{
}

PreferenceStore& ReaderSyncConfigStore::prefs() const
{
    return m_preferences ? *m_preferences : PreferenceStore::instance();
}

QCoro::Task<ReaderSyncConfig> ReaderSyncConfigStore::load()
{
    // This default config is the answer for every unusable input. Values are collected in a
    // separate object, so a valid url beside an autoSync of "yes" returns the defaults and not a
    // half-filled config.
    ReaderSyncConfig config;
    try {
        const QString text = prefs().getString(prefsKey).value_or(QString());
        // With exceptions turned off, parse returns a discarded value for malformed text, which
        // the next check catches.
        const Json root = Json::parse(text.toStdString(), nullptr, false);
        if (text.isEmpty() || root.is_discarded() || !root.is_object())
            co_return config;
        ReaderSyncConfig read;
        bool ok = true;
        // An absent or null field keeps its default; a value of another type spoils the whole
        // config through ok.
        const auto textField = [&](const char* key, QString& into) {
            const auto it = root.find(key);
            if (it == root.end() || it->is_null())
                return;
            if (!it->is_string())
                ok = false;
            else
                into = QString::fromStdString(it->get<std::string>());
        };
        textField("url", read.url);
        textField("username", read.username);
        QString legacyPassword;
        textField("password", legacyPassword);
        textField("rootDir", read.rootDir);
        const auto sync = root.find("autoSync");
        if (sync != root.end() && !sync->is_null()) {
            if (sync->is_boolean())
                read.autoSync = sync->get<bool>();
            else
                ok = false;
        }
        if (!ok)
            co_return config;
        // The presence of the key decides, not its value. save writes the settings without it, so
        // the next load takes the password from the secure store instead.
        if (root.contains("password")) {
            // Written in the clear by an earlier version: moved to the secure store once.
            read.password = legacyPassword;
            co_await save(read);
        } else {
            read.password = (co_await SecureStore::read(passwordEntry)).value_or(QString());
        }
        co_return read;
    } catch (const std::exception&) {
        co_return config;
    }
}

QCoro::Task<> ReaderSyncConfigStore::save(ReaderSyncConfig config)
{
    // The password is stored before the settings text is replaced. If this step throws, the old
    // text, which may still hold the only copy of the password, is left in place.
    if (config.password.isEmpty())
        co_await SecureStore::remove(passwordEntry);
    else
        co_await SecureStore::write(passwordEntry, config.password);
    Json root = Json::object();
    root["url"] = toStd(config.url);
    root["username"] = toStd(config.username);
    root["rootDir"] = toStd(config.rootDir);
    root["autoSync"] = config.autoSync;
    co_await prefs().setString(prefsKey, QString::fromStdString(root.dump()));
}

QCoro::Task<> ReaderSyncConfigStore::markSynced(QDateTime time)
{
    co_await prefs().setInt(lastSyncKey, time.toMSecsSinceEpoch());
}

// None until markSynced has stored a time, which _doPush does only after an upload.
std::optional<QDateTime> ReaderSyncConfigStore::lastSyncAt() const
{
    const std::optional<qint64> ms = prefs().getInt(lastSyncKey);
    if (!ms)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms);
}

// ---- the snapshot

Json ReadingSnapshot::toJson() const
{
    Json root = Json::object();
    root["kind"] = "reader-snapshot";
    root["schemaVersion"] = 1;
    root["exportedAt"] = exportedAt;
    Json bookList = Json::array();
    for (const Book& book : books) {
        Json highlights = Json::array();
        for (const Highlight& h : book.highlights) {
            Json notes = Json::array();
            for (const HighlightNote& note : h.notes) {
                notes.push_back(Json { { "id", toStd(note.id) }, { "content", toStd(note.content) },
                    { "createdAt", timeOrNull(note.createdAt) }, { "updatedAt", timeOrNull(note.updatedAt) } });
            }
            highlights.push_back(Json { { "id", toStd(h.id) }, { "text", toStd(h.text) },
                { "chapter", toStd(h.chapterTitle) }, { "percentage", h.percentage }, { "type", toStd(h.type.name()) },
                { "color", toStd(h.color.name()) }, { "createdAt", timeOrNull(h.createdAt) },
                { "updatedAt", timeOrNull(h.updatedAt) }, { "notes", notes } });
        }
        bookList.push_back(
            Json { { "id", toStd(book.id) }, { "title", toStd(book.title) }, { "author", toStd(book.author) },
                { "addedAt", timeOrNull(book.addedAt) }, { "lastReadAt", timeOrNull(book.lastReadAt) },
                { "progress", book.lastPercentage }, { "highlights", highlights } });
    }
    root["books"] = bookList;
    Json sessionList = Json::array();
    for (const ReadingSession& s : sessions) {
        sessionList.push_back(Json { { "id", toStd(s.id) }, { "bookId", toStd(s.bookId) },
            { "bookTitle", toStd(s.bookTitle) }, { "date", toStd(s.date) }, { "startMs", s.startMs },
            { "endMs", s.endMs }, { "seconds", s.durationSeconds }, { "pages", s.pagesTurned } });
    }
    root["sessions"] = sessionList;
    Json days = Json::array();
    for (const SessionDayRollup& day : sessionsDaily)
        days.push_back(Json { { "date", toStd(day.date) }, { "seconds", day.seconds }, { "pages", day.pages } });
    root["sessionsDaily"] = days;
    Json activityList = Json::array();
    for (const UserActivity& a : activities) {
        Json payload = nullptr;
        // The payload is embedded as a JSON object, not as a string of JSON. Text that does not
        // parse, or parses to something else such as [1], is exported as null and the activity
        // itself is kept.
        if (a.payloadJson && !a.payloadJson->isEmpty()) {
            const Json parsed = Json::parse(a.payloadJson->toStdString(), nullptr, false);
            if (!parsed.is_discarded() && parsed.is_object())
                payload = parsed;
        }
        // A missing bookId is written as null, but a missing bookTitle as an empty string.
        activityList.push_back(Json { { "id", toStd(a.id) }, { "type", toStd(a.type) },
            { "bookId", a.bookId ? Json(toStd(*a.bookId)) : Json(nullptr) },
            { "bookTitle", toStd(a.bookTitle.value_or(QString())) }, { "date", toStd(a.date) },
            { "timestamp", a.timestampMs }, { "summary", toStd(a.summary) }, { "payload", payload } });
    }
    root["activities"] = activityList;
    return root;
}

QByteArray ReadingSnapshot::encode() const
{
    // An indent of -1 gives compact output on one line. The replace handler puts the Unicode
    // replacement character in place of invalid UTF-8, where the default handler would throw and
    // fail the whole push over one damaged text.
    return QByteArray::fromStdString(toJson().dump(-1, ' ', false, Json::error_handler_t::replace)) + '\n';
}

QCoro::Task<ReadingSnapshot> ReadingSnapshotBuilder::build()
{
    // The lists are read one after another, so a change made between two reads can show in the
    // later list only. exportedAt is taken after the last read.
    ReadingSnapshot snapshot;
    snapshot.books = co_await BookRepository().loadBooks();
    ReadingStatsRepository stats(sharedDatabase());
    snapshot.sessionsDaily = co_await stats.dailyRollups();
    snapshot.sessions = co_await stats.allSessions();
    UserActivityRepository activities(sharedDatabase());
    snapshot.activities = co_await activities.getAllActivities();
    snapshot.exportedAt = Clock::current().nowMs();
    co_return snapshot;
}

// ---- the push

ReaderCloudSync& ReaderCloudSync::instance()
{
    // The object is created once and not deleted, so no destructor runs for it while the program
    // shuts down. The null preferences select the process's store, and the lambdas capture nothing
    // that could go out of scope.
    static ReaderCloudSync* sync = new ReaderCloudSync(
        nullptr, [] { return OrvellAccount::currentCredential(); },
        [](CloudCredential credential) { return OrvellAccount::saveCloudCredential(std::move(credential)); },
        createCloudBackend,
        []() -> QCoro::Task<QByteArray> {
            ReadingSnapshotBuilder builder;
            const ReadingSnapshot snapshot = co_await builder.build();
            co_return snapshot.encode();
        });
    return *sync;
}

ReaderCloudSync::ReaderCloudSync(PreferenceStore* preferences, CredentialLoader credential, CredentialSaver save,
    BackendFactory backends, SnapshotSource snapshot, QObject* parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_credential(std::move(credential))
    , m_save(std::move(save))
    , m_backends(std::move(backends))
    , m_snapshot(std::move(snapshot))
    , m_config(preferences)
    , m_timer(this)
    , m_pushEnded(this)
{
}

void ReaderCloudSync::schedulePush()
{
    // The task is not awaited, so no caller could receive an error from it; _automaticPush
    // therefore catches everything.
    m_timer.start(pushDelayMs, [this] { _automaticPush(this); });
}

// The pointer is passed as a QPointer because the object may be destroyed while the coroutine is
// suspended. It has to be checked again after each co_await before a member is touched.
QCoro::Task<> ReaderCloudSync::_automaticPush(QPointer<ReaderCloudSync> self)
{
    self->m_automatic = true;
    try {
        const ReaderSyncConfig config = co_await self->m_config.load();
        if (self && config.autoSync)
            co_await self->pushSnapshot();
    } catch (...) {
        // Logged by the push itself.
    }
    if (self)
        self->m_automatic = false;
}

// True means uploaded, false means there was no complete credential, and a failure is thrown as
// CloudError, to the starter and to those who joined alike.
QCoro::Task<bool> ReaderCloudSync::pushSnapshot()
{
    if (m_pushing) {
        // Join the push under way and share its outcome.
        co_await m_pushEnded.wait();
        if (!m_lastResult)
            throw CloudError(m_lastError);
        co_return *m_lastResult;
    }
    m_pushing = true;
    // The previous outcome is cleared so that it cannot pass for this push's outcome: an empty
    // m_lastResult at the end means failure.
    m_lastResult.reset();
    m_lastError.clear();
    try {
        m_lastResult = co_await _doPush();
    } catch (const std::exception& e) {
        // The error is kept as text instead of being rethrown here, so that the flag is reset and
        // the waiters are woken on failure too.
        m_lastError = cloudErrorText(e); // the log has the technical text
    }
    // Reset before wake, so that a resumed waiter does not find a push still marked as running.
    m_pushing = false;
    m_pushEnded.wake();
    if (!m_lastResult)
        throw CloudError(m_lastError);
    co_return *m_lastResult;
}

QCoro::Task<bool> ReaderCloudSync::_doPush()
{
    // The legacy settings are looked at once per run of the program (at the start), not on
    // every push.
    if (!m_legacyChecked)
        co_await migrateLegacyConfig();
    const std::optional<CloudCredential> credential = co_await m_credential();
    // Having no usable drive is not an error: nothing is uploaded or logged, and the last sync
    // time stays as it was.
    if (!credential || !credential->isComplete())
        co_return false;
    QElapsedTimer watch;
    watch.start();
    std::unique_ptr<CloudBackend> backend;
    try {
        // The snapshot is built before the backend exists, so a failure here reaches the handler
        // with a null backend; hence the check there before dispose.
        const QByteArray bytes = co_await m_snapshot();
        backend = m_backends(*credential);
        const QString workDir = cloudWorkDir(*credential);
        co_await backend->init(*credential, workDir);
        // The name is fixed, so every push writes to the same path in the work folder.
        co_await backend->uploadBytes(bytes, QStringLiteral("reading-snapshot.json"));
        co_await m_config.markSynced(QDateTime::currentDateTime());
        UnifiedLog::behavior(QStringLiteral("agent_cloud_sync"),
            { Json { { "ok", true }, { "type", toStd(credential->type()) }, { "bytes", bytes.size() },
                  { "ms", watch.elapsed() } },
                {}, {}, {}, {} });
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("push failed: ") + exceptionText(e));
        if (backend)
            backend->dispose();
        // Passed on after logging and cleanup; pushSnapshot turns it into the text its callers
        // see.
        throw;
    }
    backend->dispose();
    co_return true;
}

// Sets the lasting flag that migrateLegacyConfig tests first. It is set after a successful
// migration and when the credential is cleared.
QCoro::Task<> ReaderCloudSync::closeLegacyMigration()
{
    PreferenceStore& prefs = m_preferences ? *m_preferences : PreferenceStore::instance();
    co_await prefs.setBool(legacyClosedKey, true);
}

QCoro::Task<> ReaderCloudSync::migrateLegacyConfig()
{
    QPointer<ReaderCloudSync> self(this);
    // The destructor marks the check as done on every way out, whether by early return, success or
    // error, so _doPush does not repeat it in this run. The QPointer covers the object being
    // destroyed during an await.
    struct Checked {
        QPointer<ReaderCloudSync> sync;
        ~Checked()
        {
            if (sync)
                sync->m_legacyChecked = true;
        }
    } checked { self };
    try {
        PreferenceStore& prefs = m_preferences ? *m_preferences : PreferenceStore::instance();
        // Once moved, or once the user closed sync or logged out, the old settings never bring a
        // drive back on their own.
        if (prefs.getBool(legacyClosedKey).value_or(false))
            co_return;
        const std::optional<CloudCredential> current = co_await m_credential();
        // A complete current credential wins over the old settings. The closing flag is not set on
        // this path, so the next start checks again.
        if (current && current->isComplete())
            co_return;
        const ReaderSyncConfig legacy = co_await m_config.load();
        // Unreadable settings end here too, since load returns a default config for them.
        if (!legacy.isComplete())
            co_return;
        Json fields { { "serverUrl", toStd(legacy.url.trimmed()) }, { "username", toStd(legacy.username.trimmed()) },
            { "password", toStd(legacy.password) } };
        const QString root = legacy.normalizedRootDir();
        static const QStringList defaults { QStringLiteral("ReaderDebug"), QStringLiteral("Reader"),
            QStringLiteral("QxReaderDebug"), QStringLiteral("QxReader") };
        // The default folder names are not carried over: "/QxReader/" normalizes to "QxReader" and
        // adds no workDir, while "/books/me/" gives "books/me".
        if (!root.isEmpty() && !defaults.contains(root))
            fields["workDir"] = toStd(root);
        // The credential is saved before the migration is closed. If saving throws, the flag stays
        // unset and the next run of the program tries again.
        co_await m_save(CloudCredential(QStringLiteral("webdav"), fields));
        co_await closeLegacyMigration();
        UnifiedLog::behavior(
            QStringLiteral("cloud_credential_migrated"), { Json { { "source", "legacy_webdav" } }, {}, {}, {}, {} });
    } catch (const std::exception& e) {
        // Standard exceptions end here, so a failed migration holds up neither the start of the
        // program nor the push that triggered it.
        UnifiedLog::warn(kTag, QStringLiteral("legacy config migrate failed: ") + exceptionText(e));
    }
}

} // namespace veskly
