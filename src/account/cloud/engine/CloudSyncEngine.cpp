/*
 * Brings the local records and one folder of JSON files on the drive into agreement, one run at a
 * time. sync opens a Run, and pass loads the local states and the listing, then goes through pull,
 * considerLocal, settleMissing and push; this order matters, since each step reads what earlier
 * ones left in the Run. finish reports the result and starts a requested rerun. The listing and
 * the record transfers go through cloudOp for pacing. A failure of one record is collected and the
 * run goes on, while a rate limit, a missed deadline or a Stop ends it.
 */
#include "account/cloud/engine/CloudSyncEngine.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "account/cloud/engine/CloudErrorText.h"
#include "account/cloud/engine/SyncRules.h"
#include "account/log/UnifiedLog.h"
#include "account/utils/AccountErrors.h"
#include "platform/HttpClient.h"
#include "platform/PreferenceStore.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("Sync");

// The error's type as decision lines name it: "CloudError", "HttpError", … without namespaces.
QString typeNameOf(const std::exception& e)
{
    // "veskly::CloudError" gives "CloudError". Without a colon lastIndexOf returns -1, so mid(0)
    // keeps the whole name.
    const QString name = exceptionTypeName(e);
    return name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
}

// Different spellings of one folder must give one fingerprint: "reader//" and "/reader" both
// become "/reader", and an empty text becomes "/".
QString normalizedWorkDir(QString dir)
{
    if (!dir.startsWith(QLatin1Char('/')))
        dir.prepend(QLatin1Char('/'));
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

} // namespace

// A run stopped on purpose (a listing it cannot trust); the warning is already logged.
class CloudSyncEngine::Stop : public AccountFailure {
public:
    using AccountFailure::AccountFailure;
};

// How one cloud call of a record went: its value, or why not.
template <typename T> struct CloudSyncEngine::Outcome {
    // For an upload T is itself optional: an empty outer value means the call failed, an empty
    // inner one that the drive gave no tag.
    std::optional<T> value;
    bool missing = false; // the drive said the file is not there
    QString failure; // as the user reads it
    QString detail; // as the log keeps it
    QString failureType;
};

// The working state of one run. sync makes a new one each time, and the methods reach it through
// m_run.
struct CloudSyncEngine::Run {
    QString trigger;
    QDateTime startedAt;
    QElapsedTimer stopwatch;
    QString fingerprint;
    // The drive is new to these records (another drive, account, folder, or the first run): they
    // are compared with the drive's copies, and none is removed for missing there.
    bool reconcile = false;

    // A run over a large library touches every id a few times: QHash keeps those look-ups cheap.
    std::vector<LocalSyncState> local;
    QHash<QString, qsizetype> localIndex; // a later record with the same id wins
    // Lets considerLocal leave out a look-up per record in the usual case of unique ids.
    bool localIdsRepeat = false;
    std::vector<std::pair<QString, std::optional<QString>>> remote; // listing order
    QSet<QString> remoteIds;
    std::vector<std::pair<QString, QString>> pushQueue; // id, reason
    // Maps an id to its position in pushQueue, so that a record is queued once.
    std::unordered_map<QString, size_t> queued;
    std::unordered_set<QString> decided; // remote copies read and decided on (or unreadable) in the pull
    // The number is the revision seen at load; markLocalRemoved gets it, so that a record changed
    // since then is kept.
    std::vector<std::pair<QString, qint64>> missing; // synced records whose file is not listed

    int pulled = 0;
    int pushed = 0;
    int skipped = 0;
    int removed = 0;
    QStringList recordErrors;

    // Null when the id is not known here. The pointer leads into the vector local, so it must not
    // be used after noteMerged has added a record.
    const LocalSyncState* localOf(const QString& id) const
    {
        const auto it = localIndex.constFind(id);
        return it == localIndex.constEnd() ? nullptr : &local[size_t(*it)];
    }
};

CloudSyncEngine::CloudSyncEngine(
    CloudSyncEngineSettings settings, std::unique_ptr<SyncRecordAccess> records, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_records(std::move(records))
    , m_timer(this)
{
    // cloudOp uses the throttle without a check, so there must be one. Engines given the same
    // object share its pacing.
    if (!m_settings.throttle)
        m_settings.throttle = std::make_shared<SyncThrottle>();
}

// Defined here because deleting m_run needs the complete Run type, which this source file defines.
CloudSyncEngine::~CloudSyncEngine() = default;

PreferenceStore& CloudSyncEngine::preferences() const
{
    return m_settings.preferences ? *m_settings.preferences : PreferenceStore::instance();
}

QString CloudSyncEngine::backendFingerprint() const
{
    // Missing parts stay as empty places, so the positions do not shift: a WebDAV drive reads like
    // "webdav|host|ann|||/QxReader". The password is not among the parts, so changing it does not
    // make the drive a new one.
    const CloudCredential& c = m_settings.credential;
    return QStringList { c.type(), CloudCredential::normalizedAddress(c.host()), c.account(),
        c[QStringLiteral("bucket")].value_or(QString()), c[QStringLiteral("sandboxRoot")].value_or(QString()),
        normalizedWorkDir(m_settings.workDir) }
        .join(QLatin1Char('|'));
}

QString CloudSyncEngine::backendLabel() const
{
    const QString host = m_settings.credential.host();
    QString name;
    if (!host.isEmpty()) {
        const QUrl url(host);
        name = url.isValid() ? url.host() : host;
    }
    return name.isEmpty() ? m_settings.credential.type() : m_settings.credential.type() + QStringLiteral(" · ") + name;
}

void CloudSyncEngine::scheduleAutoSync()
{
    // A missing isAutoSyncEnabled callback counts as switched off.
    if (m_disposed || !m_settings.isAutoSyncEnabled || !m_settings.isAutoSyncEnabled())
        return;
    // Nobody awaits this run; its outcome is seen through the status and the onSession callback.
    m_timer.start(autoSyncDelayMs, [this] { sync(QStringLiteral("自动")); });
}

void CloudSyncEngine::dispose()
{
    m_timer.stop();
    if (m_disposed)
        return;
    // Set before the backend is released, so that a later sync stops at its own check and does not
    // reach the backend. A second dispose gets no further than the timer.
    m_disposed = true;
    if (m_settings.backend)
        m_settings.backend->dispose();
}

void CloudSyncEngine::emitStatus(SyncUiState state)
{
    if (m_settings.status)
        m_settings.status->setValue(std::move(state));
}

void CloudSyncEngine::decision(const QString& id, const QString& action, const QString& reason) const
{
    UnifiedLog::debug(kTag + QLatin1Char('/') + m_settings.remoteDir,
        QStringLiteral("decision id=") + id + QStringLiteral(" action=") + action + QStringLiteral(" reason=") + reason
            + QStringLiteral(" device=") + m_settings.deviceId);
}

void CloudSyncEngine::recordError(const QString& text)
{
    // Only collects the text: the run goes on with the next record, and finish turns the collected
    // texts into the run's failure.
    m_run->recordErrors.append(text);
}

void CloudSyncEngine::enqueue(const QString& id, const QString& reason)
{
    Run& run = *m_run;
    // A second request keeps the record's place and changes only the reason. A record queued as
    // "local_pending" and then merged is uploaded once, as "merged".
    if (const auto it = run.queued.find(id); it != run.queued.end()) {
        run.pushQueue[it->second].second = reason;
        return;
    }
    run.queued.emplace(id, run.pushQueue.size());
    run.pushQueue.emplace_back(id, reason);
}

QString CloudSyncEngine::recordPath(const QString& id) const
{
    // With the folder "books" the id "ab12" gives "books/ab12.json"; pass undoes this when it
    // reads the listing.
    return m_settings.remoteDir + QLatin1Char('/') + id + QStringLiteral(".json");
}

// Reports one failed record in three places: the technical detail as a warning, the error type as
// the reason of the decision line, and the user's text for the end of the run.
void CloudSyncEngine::skipRecord(const QString& id, const QString& what, const QString& action, const QString& type,
    const QString& failure, const QString& detail)
{
    UnifiedLog::warn(kTag, what + id + QStringLiteral(": ") + detail);
    decision(id, action, type);
    recordError(failure);
}

template <typename T> QCoro::Task<T> CloudSyncEngine::cloudOp(std::function<QCoro::Task<T>()> call)
{
    SyncThrottle& throttle = *m_settings.throttle;
    // Waits before the call, not after it, so pacing also covers the gap left by the previous
    // call.
    co_await throttle.pace();
    try {
        T value = co_await call();
        // Successes are reported as well, because the throttle counts only rate limits that follow
        // one another.
        throttle.noteSuccess();
        co_return value;
    } catch (const std::exception& e) {
        if (isRateLimitError(e))
            throttle.noteRateLimit(); // the third in a row replaces the error with the one that ends the run
        throw;
    }
}

// A record's cloud call: a failure other than the end of the run is handed back, not thrown.
template <typename T>
QCoro::Task<CloudSyncEngine::Outcome<T>> CloudSyncEngine::attempt(std::function<QCoro::Task<T>()> call)
{
    Outcome<T> outcome;
    try {
        outcome.value = co_await cloudOp(call);
    } catch (const CloudRateLimitedException&) {
        // Has to stand before the general handler, which would otherwise turn the end of the run
        // into one skipped record.
        throw;
    } catch (const std::exception& e) {
        // A drive too slow to answer within the deadline would hold the run once per record.
        if (const auto* http = dynamic_cast<const HttpError*>(&e); http && http->kind() == HttpError::Kind::Deadline)
            throw;
        // Told by the exception's type, not its text: settleMissing may remove a local record on
        // this flag, so other failures must not set it.
        outcome.missing = dynamic_cast<const CloudFileMissingError*>(&e) != nullptr;
        outcome.failure = cloudErrorText(e);
        outcome.detail = exceptionText(e);
        outcome.failureType = typeNameOf(e);
    }
    co_return outcome;
}

QCoro::Task<SyncResult> CloudSyncEngine::sync(QString trigger)
{
    // Calls during a run are not queued one by one. However many come, the flag leads to a single
    // rerun after finish.
    if (m_busy) {
        m_rerun = true;
        co_return SyncResult::busy();
    }
    // Set before the first suspension, so a call that comes in while this run waits sees it.
    m_busy = true;
    m_run = std::make_unique<Run>();
    m_run->trigger = trigger;
    m_run->startedAt = Clock::current().now();
    m_run->stopwatch.start();
    emitStatus(SyncUiState { SyncPhase::syncing, std::nullopt });

    // The handlers below only note the failure, since a catch block cannot contain co_await;
    // finish is awaited after them.
    std::optional<QString> failure;
    try {
        // Thrown inside the try so that a disposed engine also passes through finish, which clears
        // m_busy.
        if (m_disposed)
            throw StateError(QStringLiteral("同步已停止"));
        co_await pass();
    } catch (const CloudRateLimitedException& e) {
        failure = e.message();
        UnifiedLog::warn(kTag, *failure);
    } catch (const Stop& e) {
        // Not logged again, as the warning was written where the run was stopped.
        failure = e.message();
    } catch (const std::exception& e) {
        failure = cloudErrorText(e);
        UnifiedLog::error(kTag, QStringLiteral("同步失败：") + *failure, LogError { typeNameOf(e), exceptionText(e) });
    } catch (...) {
        failure = QStringLiteral("未知错误");
        UnifiedLog::error(kTag, QStringLiteral("同步失败"), LogError::fromCurrentException());
    }
    co_return co_await finish(failure);
}

QCoro::Task<> CloudSyncEngine::pass()
{
    Run& run = *m_run;
    // When init throws, the flag stays false and the next run tries again.
    if (!m_initialized) {
        co_await m_settings.backend->init(m_settings.credential, m_settings.workDir);
        m_initialized = true;
    }

    run.fingerprint = backendFingerprint();
    const std::optional<QString> stored = preferences().getString(fingerprintKey());
    // With nothing stored the comparison is unequal too, so a first run also reconciles. Tags are
    // forgotten only when another drive's fingerprint was stored.
    run.reconcile = stored != run.fingerprint;
    if (stored && *stored != run.fingerprint) {
        // Another drive: its copies are compared by time and revision, never overwritten wholesale.
        co_await m_records->forgetEntityTags();
        UnifiedLog::behavior(QStringLiteral("sync_backend_changed"),
            { Json { { "from", toStd(*stored) }, { "to", toStd(run.fingerprint) } }, {}, {}, {}, {} });
    }

    // Must follow forgetEntityTags: a tag of the old drive that happened to match would let pull
    // settle a record without comparing it.
    run.local = co_await m_records->load();
    run.localIndex.reserve(qsizetype(run.local.size()));
    // insert replaces an earlier entry. The ids a, b, a leave two keys for three records, which
    // the size comparison below detects.
    for (size_t i = 0; i < run.local.size(); ++i)
        run.localIndex.insert(run.local[i].id, qsizetype(i));
    run.localIdsRepeat = size_t(run.localIndex.size()) != run.local.size();

    std::function<QCoro::Task<QList<CloudFile>>()> list
        = [this]() { return m_settings.backend->listFiles(m_settings.remoteDir); };
    // Called through cloudOp and not attempt: without a listing nothing can be decided, so a
    // failure here ends the run.
    const QList<CloudFile> listing = co_await cloudOp(list);
    run.remote.reserve(size_t(listing.size()));
    run.remoteIds.reserve(listing.size());
    for (const CloudFile& file : listing) {
        if (!file.name.endsWith(QLatin1String(".json")))
            continue;
        // Five characters is the length of ".json": "ab12.json" gives "ab12".
        const QString id = file.name.chopped(5);
        // The id becomes part of a path and the key of a local record, so an unusable name is
        // logged and left alone.
        if (!isValidRecordId(id)) {
            UnifiedLog::warn(kTag, QStringLiteral("忽略云端无效文件名: ") + file.name.left(160));
            continue;
        }
        const qsizetype known = run.remoteIds.size();
        run.remoteIds.insert(id);
        // The set grows only for a new id. A name listed twice keeps its first place in the list
        // and takes the last tag.
        if (run.remoteIds.size() != known) {
            run.remote.emplace_back(id, file.etag);
        } else {
            const auto it = std::find_if(run.remote.begin(), run.remote.end(), [&](auto& e) { return e.first == id; });
            it->second = file.etag;
        }
    }

    // An empty listing of a known drive contradicts records that carry a tag from it. Going on
    // could mark them all as removed here. A drive being reconciled may well be empty, and so may
    // one to which nothing has been uploaded.
    if (!run.reconcile && run.remote.empty()) {
        const auto tagged = std::count_if(run.localIndex.cbegin(), run.localIndex.cend(),
            [&](qsizetype at) { return run.local[size_t(at)].etag.has_value(); });
        if (tagged > 0) {
            UnifiedLog::warn(kTag, QStringLiteral("云端目录为空但本地有 %1 条已同步数据，中止以防误删").arg(tagged));
            throw Stop(QStringLiteral("云端目录为空，已中止同步（防误删保护）"));
        }
    }

    // considerLocal needs to know what pull decided and merged, and settleMissing may still add
    // uploads, so push comes last.
    co_await pull();
    considerLocal();
    co_await settleMissing();
    co_await push();
}

QCoro::Task<> CloudSyncEngine::pull()
{
    Run& run = *m_run;
    const auto remote = run.remote;
    for (const auto& [id, etag] : remote) {
        // Most files of a quiet drive are the versions recorded here: settled without a download.
        const LocalSyncState* local = run.localOf(id);
        // A pending local change with a matching tag passes here as well; it is not in decided, so
        // considerLocal queues it afterwards.
        if (local && sameEntityTag(etag, local->etag)) {
            ++run.skipped;
            continue;
        }
        co_await pullOne(id, etag);
    }
}

// Settles one listed file whose tag differs from the recorded one. The content is downloaded and
// checked, then compared with the local record: the newer side wins, either by queueing the local
// one or by storing the remote one. The arguments are taken by value because they must outlive the
// suspensions.
QCoro::Task<> CloudSyncEngine::pullOne(QString id, std::optional<QString> etag)
{
    Run& run = *m_run;
    const LocalSyncState* local = run.localOf(id);
    // Keeps considerLocal away from this record. Branches that find the content unusable take the
    // id out again.
    run.decided.insert(id);

    const QString path = recordPath(id);
    std::function<QCoro::Task<QByteArray>()> download
        = [this, path]() { return m_settings.backend->downloadBytes(path); };
    const Outcome<QByteArray> downloaded = co_await attempt(download);
    if (!downloaded.value) {
        // The id stays in decided: the remote copy was not seen, so a pending local record is not
        // pushed over it in this run.
        skipRecord(id, QStringLiteral("下载失败跳过 "), QStringLiteral("download_error"), downloaded.failureType,
            downloaded.failure, downloaded.detail);
        co_return;
    }
    const QByteArray& bytes = *downloaded.value;

    // A remote file that cannot be used skips only its own record. A pending local record may then
    // still be pushed over it, since nothing readable is lost.
    const auto unusable = [&](const QString& reason, const QString& why = QString()) {
        UnifiedLog::warn(kTag,
            QStringLiteral("远端记录解析失败，跳过不覆盖: ") + id
                + (why.isEmpty() ? QString() : QStringLiteral(" (") + why.left(200) + QLatin1Char(')')));
        decision(id, QStringLiteral("decode_error"), reason);
        recordError(QStringLiteral("云端记录 %1 无法读取").arg(id));
        run.decided.erase(id);
    };
    // The last argument turns exceptions off; broken JSON comes back as a discarded value and is
    // tested below.
    const Json object = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        unusable(QStringLiteral("invalid_json"));
        co_return;
    }
    // A file that names a different record is passed over without an error, and the local record
    // of this id is left to considerLocal.
    if (jsonTextForm(jsonField(object, "id")) != id) {
        run.decided.erase(id);
        co_return;
    }
    const Json& updated = jsonField(object, "updatedAt");
    // A missing time becomes the empty text and is judged by isUsableSyncTime; a value of another
    // type is refused whatever it holds.
    const QString remoteUpdatedAt = updated.is_string() ? jsonTextForm(updated) : QString();
    if ((!updated.is_null() && !updated.is_string()) || !isUsableSyncTime(remoteUpdatedAt)) {
        unusable(QStringLiteral("bad_updated_at"));
        co_return;
    }
    const Json& revisionValue = jsonField(object, "revision");
    // The revision may be absent, but if present it has to be a number, since it takes part in the
    // comparison.
    if (!revisionValue.is_null() && !revisionValue.is_number()) {
        unusable(QStringLiteral("bad_revision"));
        co_return;
    }
    const qint64 remoteRevision = jsonInt(revisionValue);

    const Json& removedValue = jsonField(object, "removed");
    if (local && local->removed && local->isPending() && removedValue.is_boolean() && removedValue.get<bool>()) {
        // Deleted here and on the drive alike: another tombstone would tell nobody anything.
        const bool adopted = co_await m_records->markSynced(id, etag, local->revision);
        ++run.skipped;
        decision(id, adopted ? QStringLiteral("adopt_tombstone") : QStringLiteral("adopt_skipped"),
            adopted ? QStringLiteral("removed_both") : QStringLiteral("local_changed"));
        co_return;
    }

    // Stays empty when there is no local record. Otherwise persistRemote gets the revision
    // compared here and can tell that the record has changed since.
    std::optional<qint64> expectedRevision;
    if (local) {
        // Above zero the local version is the newer one, below zero the remote one. Zero means
        // equal time and revision, and the content has to decide.
        int order = compareSyncVersions(local->updatedAt, local->revision, remoteUpdatedAt, remoteRevision);
        if (order == 0) {
            const std::optional<Json> encoded = co_await m_records->encode(id);
            if (!encoded) {
                decision(id, QStringLiteral("pull_skipped"), QStringLiteral("local_changed"));
                co_return;
            }
            // Both sides are written out the same way, so spacing in the file makes no difference.
            // If they differ, the text that sorts higher wins: the device holding {"n":2} keeps
            // it, and the one holding {"n":1} takes the other.
            const std::string mine = encoded->dump();
            const std::string theirs = object.dump();
            if (mine == theirs) {
                // The drive holds this very version (under a tag not recorded here, such as the
                // strong form of a weak tag): take its tag instead of uploading it once more.
                const bool adopted = co_await m_records->markSynced(id, etag, local->revision);
                ++run.skipped;
                decision(id, adopted ? QStringLiteral("adopt_etag") : QStringLiteral("adopt_skipped"),
                    adopted ? QStringLiteral("same_version") : QStringLiteral("local_changed"));
                co_return;
            }
            // Two devices stamped different changes alike (both clocks behind the copy they
            // changed): every device picks the same one of them.
            order = mine > theirs ? 1 : -1;
        }
        if (order > 0) {
            // Gives the store a chance to take over what the older remote copy still adds. It
            // comes before the upload, because push encodes the record only later.
            if (local->isPending() && !local->removed)
                co_await m_records->mergeOlderRemote(id, object);
            // A settled local record can be newer as well; it goes up again so that the drive
            // catches up.
            const QString reason = local->isPending() ? QStringLiteral("local_pending") : QStringLiteral("local_lww");
            enqueue(id, reason);
            decision(id, QStringLiteral("conflict_keep_local"), reason);
            co_return;
        }
        expectedRevision = local->revision;
    }

    const bool hadLocal = local != nullptr;
    const SyncRecordAccess::Persist persisted = co_await m_records->persistRemote(object, etag, expectedRevision);
    switch (persisted.kind) {
    case SyncRecordAccess::Persisted::rejected:
        // This also takes the id out of decided, so a pending local record may replace the content
        // the store refused.
        unusable(QStringLiteral("codec_rejected"), persisted.why);
        break;
    case SyncRecordAccess::Persisted::superseded:
        // Changed here while the run was under way: the next run compares the new version.
        decision(id, QStringLiteral("pull_skipped"), QStringLiteral("local_changed"));
        break;
    case SyncRecordAccess::Persisted::stored:
        ++run.pulled;
        if (hadLocal)
            decision(id, QStringLiteral("pull_update"), QStringLiteral("remote_newer"));
        else
            decision(id, QStringLiteral("pull_new"), QStringLiteral("local_absent"));
        noteMerged(persisted.merged);
        break;
    }
}

// Records a store changed to hold both sides' changes go up in this run, at their new revisions.
void CloudSyncEngine::noteMerged(const std::vector<LocalSyncState>& merged)
{
    Run& run = *m_run;
    for (const LocalSyncState& state : merged) {
        const auto at = run.localIndex.constFind(state.id);
        // A record unknown when the run began is appended and indexed, or push would not find it.
        if (at == run.localIndex.constEnd()) {
            run.localIndex.insert(state.id, qsizetype(run.local.size()));
            run.local.push_back(state);
        } else {
            // Takes over the new revision. If a merge raised it from 3 to 4, marking with 3 after
            // the upload would look like a change made during the run.
            run.local[size_t(*at)] = state;
        }
        // A deletion of a record that never reached the drive concerns nobody else.
        if (state.removed && !run.remoteIds.contains(state.id))
            continue;
        enqueue(state.id, QStringLiteral("merged"));
        decision(state.id, QStringLiteral("merge"), QStringLiteral("both_changed"));
    }
}

// Sorts the records that pull did not decide on: pending ones are queued, settled ones whose file
// is not listed go to missing, and the rest need nothing.
void CloudSyncEngine::considerLocal()
{
    Run& run = *m_run;
    for (size_t i = 0; i < run.local.size(); ++i) {
        const LocalSyncState& record = run.local[i];
        // Of several records with one id only the indexed one counts; the earlier ones are passed
        // over.
        if ((run.localIdsRepeat && run.localIndex.value(record.id) != qsizetype(i))
            || (!run.decided.empty() && run.decided.count(record.id)))
            continue;
        if (record.isPending()) {
            if (record.removed && !run.remoteIds.contains(record.id))
                continue; // never reached the drive: nobody else has it
            // A record queued by noteMerged keeps its reason "merged".
            if (!run.queued.count(record.id))
                enqueue(record.id, record.removed ? QStringLiteral("tombstone_pending") : QStringLiteral("pending"));
            continue;
        }
        // A settled tombstone needs no file on the drive, and a settled record that is listed has
        // nothing to send.
        if (record.removed || run.remoteIds.contains(record.id))
            continue;
        run.missing.emplace_back(record.id, record.revision);
    }
}

QCoro::Task<> CloudSyncEngine::settleMissing()
{
    Run& run = *m_run;
    if (run.missing.empty())
        co_return;
    // No file is asked for here, because an empty folder leaves nothing to confirm.
    if (run.reconcile && run.remote.empty()) {
        // A new, empty folder: everything goes there.
        for (const auto& [id, revision] : run.missing)
            enqueue(id, QStringLiteral("backend_changed"));
        co_return;
    }
    // Only this policy on a known drive can remove local records, so only then is the number of
    // missing files checked.
    if (!run.reconcile && m_settings.missingRemotePolicy == MissingRemotePolicy::tombstone) {
        const auto synced = std::count_if(run.localIndex.cbegin(), run.localIndex.cend(), [&](qsizetype at) {
            const LocalSyncState& record = run.local[size_t(at)];
            return !record.isPending() && !record.removed;
        });
        const auto count = qsizetype(run.missing.size());
        // Stops when the floor is reached and more than half of the settled records are missing.
        // Of 40, 20 missing go on (40 is not above 40), while 21 stop the run (42 is).
        if (count >= massRemovalFloor && count * 2 > synced) {
            UnifiedLog::warn(
                kTag, QStringLiteral("云端缺少 %1 条已同步记录（本地共 %2 条），中止以防误删").arg(count).arg(synced));
            throw Stop(QStringLiteral("云端缺少 %1 条已同步记录，已中止同步（防误删保护）").arg(count));
        }
    }

    // A listing may leave a file out (a proxy, a flaky server): each missing file is asked for
    // directly, and only a "not there" answer counts.
    const auto missing = run.missing;
    for (const auto& [id, revision] : missing) {
        const QString path = recordPath(id);
        std::function<QCoro::Task<QByteArray>()> download
            = [this, path]() { return m_settings.backend->downloadBytes(path); };
        const Outcome<QByteArray> found = co_await attempt(download);
        // The file exists although the listing left it out. Its content is not used now, and the
        // noted error makes the run count as failed.
        if (found.value) {
            UnifiedLog::warn(kTag, QStringLiteral("云端列表缺少 ") + id + QStringLiteral(".json，本轮不处理"));
            decision(id, QStringLiteral("listing_incomplete"), QStringLiteral("file_present"));
            recordError(QStringLiteral("云端列表不完整（缺少 %1.json）").arg(id));
        } else if (!found.missing) {
            // Whether the file exists is still open, so the record is neither removed nor
            // uploaded.
            skipRecord(id, QStringLiteral("确认云端文件失败跳过 "), QStringLiteral("verify_error"), found.failureType,
                found.failure, found.detail);
        } else if (run.reconcile) {
            // The new drive simply lacks this record, so it is sent there whatever the policy
            // says.
            enqueue(id, QStringLiteral("backend_changed"));
        } else if (m_settings.missingRemotePolicy == MissingRemotePolicy::selfHeal) {
            enqueue(id, QStringLiteral("self_heal"));
        } else if (co_await m_records->markLocalRemoved(id, revision)) {
            ++run.removed;
            decision(id, QStringLiteral("tombstone_local"), QStringLiteral("remote_missing"));
        } else {
            decision(id, QStringLiteral("remove_skipped"), QStringLiteral("local_changed"));
        }
    }
}

QCoro::Task<> CloudSyncEngine::push()
{
    Run& run = *m_run;
    const auto queue = run.pushQueue;
    for (const auto& [id, reason] : queue) {
        const LocalSyncState* local = run.localOf(id);
        if (!local)
            continue;
        // Encoded only now, so changes merged earlier in the run are included.
        const std::optional<Json> encoded = co_await m_records->encode(id);
        if (!encoded) {
            decision(id, QStringLiteral("push_skipped"), QStringLiteral("local_changed"));
            continue;
        }
        const QByteArray bytes = QByteArray::fromStdString(encoded->dump());
        const QString path = recordPath(id);
        std::function<QCoro::Task<std::optional<QString>>()> upload
            = [this, bytes, path]() { return m_settings.backend->uploadBytes(bytes, path); };
        const Outcome<std::optional<QString>> uploaded = co_await attempt(upload);
        // The record is not marked as synced, so a pending one is tried again in the next run.
        if (!uploaded.value) {
            skipRecord(id, QStringLiteral("推送失败跳过 "), QStringLiteral("upload_error"), uploaded.failureType,
                uploaded.failure, uploaded.detail);
            continue;
        }
        // Changed while its older content was on the way: it stays pending for the next run.
        const bool marked = co_await m_records->markSynced(id, *uploaded.value, local->revision);
        // Counted even when the record changed meanwhile, since the file did reach the drive.
        ++run.pushed;
        decision(id, marked ? QStringLiteral("push") : QStringLiteral("push_superseded"),
            marked ? reason : QStringLiteral("local_changed"));
    }
}

QCoro::Task<SyncResult> CloudSyncEngine::finish(std::optional<QString> failure)
{
    Run& run = *m_run;
    // A failure that ended the run takes precedence; otherwise the records' errors make the whole
    // run a failed one, quoting the first.
    if (!failure && !run.recordErrors.isEmpty()) {
        failure = run.recordErrors.size() == 1
            ? QStringLiteral("1 条记录未能同步，下次同步时重试：%1").arg(run.recordErrors.first())
            : QStringLiteral("%1 条记录未能同步，下次同步时重试。第一条：%2")
                  .arg(run.recordErrors.size())
                  .arg(run.recordErrors.first());
        UnifiedLog::warn(kTag, *failure);
    }

    SyncResult result;
    result.trigger = run.trigger;
    result.pulled = run.pulled;
    result.pushed = run.pushed;
    result.skipped = run.skipped;
    result.removed = run.removed;
    result.ms = run.stopwatch.elapsed();
    result.error = failure;

    UnifiedLog::BehaviorArgs event;
    event.input = Json { { "trigger", toStd(run.trigger) }, { "remoteDir", toStd(m_settings.remoteDir) },
        { "workDir", toStd(m_settings.workDir) }, { "deviceId", toStd(m_settings.deviceId) },
        { "remote", run.remote.size() }, { "local", run.local.size() } };
    event.output = Json { { "pulled", result.pulled }, { "pushed", result.pushed }, { "skipped", result.skipped },
        { "removed", result.removed }, { "ms", result.ms } };
    if (failure)
        event.error = LogError { QStringLiteral("SyncFailed"), *failure };
    UnifiedLog::behavior(QStringLiteral("sync"), event);

    // After a failure both values stay as they were: the last sync time still names a successful
    // run, and a new drive is reconciled again.
    if (!failure) {
        // A new drive counts as known only once a whole run has reconciled with it.
        if (run.reconcile)
            co_await preferences().setString(fingerprintKey(), run.fingerprint);
        const QString finishedAt = Clock::current().now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        co_await preferences().setString(lastSyncKey(), finishedAt);
    }

    // A successful run without transfers returns to idle and passes no result; skipped and removed
    // records do not count as transfers here.
    if (failure)
        emitStatus(SyncUiState { SyncPhase::failed, result });
    else if (result.pulled == 0 && result.pushed == 0)
        emitStatus(SyncUiState { SyncPhase::idle, std::nullopt });
    else
        emitStatus(SyncUiState { SyncPhase::ok, result });

    if (m_settings.onSession) {
        // An exception from the callback must not escape, or m_busy would stay set and every later
        // sync would answer busy.
        try {
            m_settings.onSession(SyncSessionRecord::fromResult(result, run.startedAt, backendLabel()));
        } catch (...) {
            UnifiedLog::error(kTag, QStringLiteral("sync history callback failed"), currentLogError());
        }
    }

    // Cleared after the last co_await, so no other call can replace m_run while this method still
    // reads it.
    m_busy = false;
    // Requests made during the run are answered by one later run through the timer, unless the
    // engine was disposed meanwhile.
    if (m_rerun) {
        m_rerun = false;
        if (!m_disposed)
            m_timer.start(rerunDelayMs, [this] { sync(QStringLiteral("自动")); });
    }
    co_return result;
}

} // namespace veskly
