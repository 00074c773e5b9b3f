#pragma once

// Shared by the cloud sync tests: a record kind of their own with its store and codec (one store per
// simulated device, with its own clock), and a drive held in memory.

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "account/cloud/engine/CloudBackend.h"
#include "account/cloud/engine/CloudSyncEngine.h"
#include "account/cloud/engine/SyncRecordStore.h"
#include "account/cloud/engine/SyncRules.h"
#include "account/cloud/transport/WebDavBackend.h"
#include "account/network/JsonReaders.h"
#include "platform/AsyncEvent.h"
#include "platform/PreferenceStore.h"
#include "support/TestSupport.h"

namespace veskly::test {

struct TestRecord {
    QString id;
    QString body;
    QString updatedAt;
    qint64 revision = 0;
    bool removed = false;
    std::optional<QString> etag;
    QString status = QStringLiteral("pending");
};

// UTC text with microseconds, as the sync state writes it.
inline QString syncTimeText(qint64 micros)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC);
    QString text = time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (micros % 1000 != 0)
        text += QStringLiteral("%1").arg(micros % 1000, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

class TestRecordCodec : public WireCodec<TestRecord> {
public:
    Json encode(const TestRecord& r) const override
    {
        return Json { { "id", toStd(r.id) }, { "updatedAt", toStd(r.updatedAt) }, { "revision", r.revision },
            { "removed", r.removed }, { "body", toStd(r.body) } };
    }
    std::optional<TestRecord> decode(const Json& o, std::optional<QString> etag) const override
    {
        const Json& body = jsonField(o, "body");
        const Json& removed = jsonField(o, "removed");
        // As the reader's codecs do with a member of the wrong kind.
        if (body.is_array() || body.is_object())
            throw JsonReadError("body: expected text");
        if (!body.is_string() || !(removed.is_boolean() || removed.is_null()))
            return std::nullopt;
        TestRecord r;
        r.id = jsonString(jsonField(o, "id"));
        r.updatedAt = jsonString(jsonField(o, "updatedAt"));
        r.revision = jsonInt(jsonField(o, "revision"));
        r.removed = removed.is_boolean() && removed.get<bool>();
        r.body = jsonTextForm(body);
        r.etag = std::move(etag);
        r.status = QStringLiteral("synced");
        return r;
    }
};

// One device's records. Local changes stamp a time later than the record's current one, as the
// store contract asks; the device clock may run ahead or behind by `skewMs`.
class MemoryRecordStore : public SyncRecordStore<TestRecord> {
public:
    qint64 skewMs = 0;
    // Called at the start of every engine call with its name and id ("" when it has none), so a
    // test can change a record while a run is under way.
    std::function<void(const QString& call, const QString& id)> onCall;
    QStringList calls;

    // This device's clock. Real time moves strictly forward across every store of the process, so
    // two devices never stamp the same time.
    qint64 nowMicros() const
    {
        static qint64 lastReal = 0;
        lastReal = std::max(lastReal + 1, QDateTime::currentMSecsSinceEpoch() * 1000);
        return lastReal + skewMs * 1000;
    }

    const TestRecord* find(const QString& id) const
    {
        for (const TestRecord& r : m_records) {
            if (r.id == id)
                return &r;
        }
        return nullptr;
    }
    // Live (not removed) records' bodies by id.
    QMap<QString, QString> liveBodies() const
    {
        QMap<QString, QString> bodies;
        for (const TestRecord& r : m_records) {
            if (!r.removed)
                bodies.insert(r.id, r.body);
        }
        return bodies;
    }
    const std::vector<TestRecord>& all() const { return m_records; }

    // A local change: a new record, an edit, or a deletion (a pending tombstone).
    void put(const QString& id, const QString& body) { change(id, body, false); }
    void remove(const QString& id) { change(id, find(id) ? find(id)->body : QString(), true); }
    // A record as it would be after an earlier sync; for setting up a case.
    void seed(TestRecord record) { replace(std::move(record)); }

    QCoro::Task<std::vector<TestRecord>> getAllIncludingRemoved() override
    {
        note(QStringLiteral("getAll"), {});
        // A copy: QCoro would move a member named in co_return.
        co_return std::vector<TestRecord>(m_records);
    }
    QString idOf(const TestRecord& r) const override { return r.id; }
    std::optional<QString> etagOf(const TestRecord& r) const override { return r.etag; }
    QString syncStatusOf(const TestRecord& r) const override { return r.status; }
    bool isRemovedOf(const TestRecord& r) const override { return r.removed; }
    QString updatedAtOf(const TestRecord& r) const override { return r.updatedAt; }
    qint64 revisionOf(const TestRecord& r) const override { return r.revision; }

    QCoro::Task<PersistResult> persistRemote(TestRecord record, std::optional<qint64> expectedRevision) override
    {
        note(QStringLiteral("persistRemote"), record.id);
        const TestRecord* local = find(record.id);
        if (expectedRevision ? (!local || local->revision != *expectedRevision) : local != nullptr)
            co_return false;
        record.status = QStringLiteral("synced");
        replace(std::move(record));
        co_return true;
    }
    QCoro::Task<bool> markSynced(QString id, std::optional<QString> etag, qint64 revision) override
    {
        note(QStringLiteral("markSynced"), id);
        TestRecord* local = findMutable(id);
        if (!local || local->revision != revision)
            co_return false;
        local->status = QStringLiteral("synced");
        if (etag)
            local->etag = etag;
        co_return true;
    }
    QCoro::Task<bool> markLocalRemoved(QString id, qint64 revision) override
    {
        note(QStringLiteral("markLocalRemoved"), id);
        TestRecord* local = findMutable(id);
        if (!local || local->revision != revision)
            co_return false;
        local->removed = true;
        local->status = QStringLiteral("synced");
        co_return true;
    }
    QCoro::Task<> forgetEntityTags() override
    {
        note(QStringLiteral("forgetEntityTags"), {});
        for (TestRecord& r : m_records)
            r.etag.reset();
        co_return;
    }

private:
    void note(const QString& call, const QString& id)
    {
        calls.append(id.isEmpty() ? call : call + QLatin1Char(':') + id);
        if (onCall)
            onCall(call, id);
    }
    TestRecord* findMutable(const QString& id) { return const_cast<TestRecord*>(find(id)); }
    void replace(TestRecord record)
    {
        if (TestRecord* existing = findMutable(record.id))
            *existing = std::move(record);
        else
            m_records.push_back(std::move(record));
    }
    void change(const QString& id, const QString& body, bool removed)
    {
        TestRecord record = find(id) ? *find(id) : TestRecord { id, {}, {}, 0, false, std::nullopt, {} };
        const qint64 current = syncTimeMicros(record.updatedAt).value_or(0);
        record.updatedAt = syncTimeText(std::max(nowMicros(), current + 1));
        record.revision += 1;
        record.body = body;
        record.removed = removed;
        record.status = QStringLiteral("pending");
        replace(std::move(record));
    }

    std::vector<TestRecord> m_records;
};

// A drive in memory, shared by the backends of several devices.
struct MemoryDrive {
    struct File {
        QByteArray bytes;
        int version = 0;
    };
    std::map<QString, File> files; // path relative to the work folder
    int nextVersion = 1;
};

// A backend on a MemoryDrive. Tags: the listing reports "v<version>"; uploads return the same tag,
// or another form of it (uploadTag) to stand for servers whose PUT answer differs from their listing.
class MemoryBackend : public CloudBackend {
public:
    explicit MemoryBackend(std::shared_ptr<MemoryDrive> drive)
        : m_drive(std::move(drive))
    {
    }

    std::function<QString(const QString& listedTag)> uploadTag;
    // Called before every operation ("list", "download", "upload", "delete") with its path; may throw.
    std::function<void(const QString& op, const QString& path)> before;
    // Files left out of listings although they are there, and entries listed although they are not.
    QStringList hiddenFromListing;
    QList<CloudFile> extraListing;
    // While set and not open, listings wait for it.
    AsyncEvent* listingGate = nullptr;
    QStringList calls;
    // Time spent building listings, which a benchmark takes off the run's local work.
    qint64 listingNanos = 0;

    int count(const QString& op) const
    {
        return int(std::count_if(
            calls.begin(), calls.end(), [&](const QString& c) { return c.startsWith(op + QLatin1Char(' ')); }));
    }

    QCoro::Task<> init(CloudCredential, QString workDir) override
    {
        m_workDir = workDir;
        co_return;
    }
    QCoro::Task<bool> testConnection() override { co_return true; }
    QCoro::Task<QList<CloudFile>> listFiles(QString folder) override
    {
        op(QStringLiteral("list"), folder);
        if (listingGate)
            co_await listingGate->wait();
        QElapsedTimer timer;
        timer.start();
        QList<CloudFile> listing;
        const QString prefix = folder + QLatin1Char('/');
        for (const auto& [path, file] : m_drive->files) {
            if (!path.startsWith(prefix) || path.mid(prefix.size()).contains(QLatin1Char('/')))
                continue;
            const QString name = path.mid(prefix.size());
            if (!hiddenFromListing.contains(name))
                listing.append(CloudFile { name, std::nullopt, QStringLiteral("v%1").arg(file.version) });
        }
        listing.append(extraListing);
        listingNanos += timer.nsecsElapsed();
        co_return listing;
    }
    QCoro::Task<QByteArray> downloadBytes(QString path) override
    {
        op(QStringLiteral("download"), path);
        const auto it = m_drive->files.find(path);
        if (it == m_drive->files.end())
            throw CloudFileMissingError(QStringLiteral("下载失败: HTTP 404"), 404);
        co_return QByteArray(it->second.bytes);
    }
    QCoro::Task<std::optional<QString>> uploadBytes(QByteArray bytes, QString path) override
    {
        op(QStringLiteral("upload"), path);
        MemoryDrive::File& file = m_drive->files[path];
        file.bytes = bytes;
        file.version = m_drive->nextVersion++;
        const QString tag = QStringLiteral("v%1").arg(file.version);
        co_return uploadTag ? uploadTag(tag) : tag;
    }
    QCoro::Task<> deleteFile(QString path) override
    {
        op(QStringLiteral("delete"), path);
        m_drive->files.erase(path);
        co_return;
    }
    void dispose() override { disposed = true; }
    bool disposed = false;
    QString workDir() const { return m_workDir; }

private:
    void op(const QString& name, const QString& path)
    {
        calls.append(name + QLatin1Char(' ') + path);
        if (before)
            before(name, path);
    }

    std::shared_ptr<MemoryDrive> m_drive;
    QString m_workDir;
};

// One installation in a test: its records, preferences, status and history, and an engine on a drive.
struct SyncDevice {
    QString name;
    std::shared_ptr<MemoryRecordStore> store = std::make_shared<MemoryRecordStore>();
    QTemporaryDir dir;
    std::unique_ptr<PreferenceStore> prefs { std::make_unique<PreferenceStore>(
        dir.filePath(QStringLiteral("preferences.json"))) };
    SyncStatusNotifier status;
    QList<SyncSessionRecord> sessions;
    CloudBackend* backend = nullptr; // owned by the engine
    std::unique_ptr<CloudSyncEngine> engine;

    explicit SyncDevice(QString deviceName = QStringLiteral("device-1"))
        : name(std::move(deviceName))
    {
    }

    // A new engine on the backend (the old one is disposed); the records and preferences stay.
    void build(std::unique_ptr<CloudBackend> newBackend, const CloudCredential& credential,
        const QString& workDir = QStringLiteral("/QxReader"),
        MissingRemotePolicy policy = MissingRemotePolicy::tombstone,
        std::shared_ptr<SyncThrottle> throttle = std::make_shared<SyncThrottle>(0))
    {
        if (engine)
            engine->dispose();
        backend = newBackend.get();
        CloudSyncEngineOptions<TestRecord> options;
        options.backend = std::move(newBackend);
        options.credential = credential;
        options.deviceId = name;
        options.isAutoSyncEnabled = [] { return true; };
        options.missingRemotePolicy = policy;
        options.onSession = [this](const SyncSessionRecord& record) { sessions.append(record); };
        options.prefsPrefix = QStringLiteral("books_");
        options.remoteDir = QStringLiteral("books");
        options.status = &status;
        options.throttle = std::move(throttle);
        options.workDir = workDir;
        options.preferences = prefs.get();
        options.store = store;
        options.codec = std::make_shared<TestRecordCodec>();
        engine = std::make_unique<CloudSyncEngine>(std::move(options));
    }

    SyncResult sync(const QString& trigger = QStringLiteral("手动"), int timeoutMs = 60000)
    {
        return await(engine->sync(trigger), timeoutMs);
    }
};

inline CloudCredential webdavCredential(const QString& serverUrl, const QString& user = QStringLiteral("reader"),
    const QString& password = QStringLiteral("pw-1"))
{
    return CloudCredential(QStringLiteral("webdav"),
        Json { { "serverUrl", toStd(serverUrl) }, { "username", toStd(user) }, { "password", toStd(password) } });
}

// WebDAV settings for tests: short time-outs, deadlines and retry waits, so faults cost little time,
// and a listing cap a test can pass without sending much.
inline WebDavBackend::Settings quickWebDav()
{
    WebDavBackend::Settings settings;
    settings.connectTimeoutMs = 3000;
    settings.receiveTimeoutMs = 1000;
    settings.sendTimeoutMs = 3000;
    settings.retryDelayMs = 20;
    settings.limits.requestDeadlineMs = 4000;
    settings.limits.listingDeadlineMs = 4000;
    settings.limits.maxListingBytes = qint64(4) << 20;
    settings.limits.maxRecordBytes = qint64(1) << 20;
    return settings;
}

} // namespace veskly::test
