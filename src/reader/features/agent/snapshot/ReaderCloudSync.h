#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/cloud/engine/CloudBackend.h"
#include "account/lifecycle/CloudCredential.h"
#include "account/network/JsonReaders.h"
#include "platform/AsyncEvent.h"
#include "platform/Clock.h"
#include "reader/data/Book.h"
#include "reader/data/ReadingSession.h"
#include "reader/data/ReadingStatsRepository.h"
#include "reader/data/UserActivity.h"

namespace veskly {

class PreferenceStore;

// The agent settings of earlier versions: their own WebDAV server (now only moved into the drive
// credential) and the switch of the automatic snapshot push.
struct ReaderSyncConfig {
    QString url;
    QString username;
    QString password; // never trimmed
    QString rootDir = QStringLiteral("/QxReader");
    bool autoSync = true;

    bool isComplete() const;
    // rootDir without blanks and outer slashes.
    QString normalizedRootDir() const;
    ReaderSyncConfig copyWith(bool newAutoSync) const;
};

// The legacy settings in the preferences, their password in the secure store, and the time of the
// last snapshot push.
class ReaderSyncConfigStore {
public:
    static inline const QString prefsKey = QStringLiteral("agent_cloud_sync_config_v1");
    static inline const QString lastSyncKey = QStringLiteral("agent_cloud_last_sync_ms");
    static inline const QString passwordEntry = QStringLiteral("agent_cloud_sync_password_v1");

    explicit ReaderSyncConfigStore(PreferenceStore* preferences = nullptr);
    // Never fails: anything unreadable gives the defaults. A password still in the preference is
    // moved to the secure store.
    QCoro::Task<ReaderSyncConfig> load();
    QCoro::Task<> save(ReaderSyncConfig config);
    QCoro::Task<> markSynced(QDateTime time);
    std::optional<QDateTime> lastSyncAt() const;

private:
    PreferenceStore& prefs() const;
    PreferenceStore* m_preferences;
};

// The reading data handed to an outside agent, built once per push.
struct ReadingSnapshot {
    qint64 exportedAt = 0;
    QList<Book> books;
    QList<ReadingSession> sessions;
    QList<SessionDayRollup> sessionsDaily;
    QList<UserActivity> activities;

    Json toJson() const;
    // Compact UTF-8 JSON and one line break.
    QByteArray encode() const;
};

class ReadingSnapshotBuilder {
public:
    QCoro::Task<ReadingSnapshot> build();
};

// Publishes "reading-snapshot.json" to the drive: 3 s after the last request while the switch is
// on, or at once on the agent page. One push at a time; callers during a push share its result.
class ReaderCloudSync : public QObject {
    Q_OBJECT
public:
    static inline const QString legacyClosedKey = QStringLiteral("reader_vesk.cloudsync.legacy_migration_closed");
    static constexpr int pushDelayMs = 3000;

    using CredentialLoader = std::function<QCoro::Task<std::optional<CloudCredential>>()>;
    using CredentialSaver = std::function<QCoro::Task<bool>(CloudCredential)>;
    using BackendFactory = std::function<std::unique_ptr<CloudBackend>(const CloudCredential&)>;
    using SnapshotSource = std::function<QCoro::Task<QByteArray>()>;

    static ReaderCloudSync& instance();
    ReaderCloudSync(PreferenceStore* preferences, CredentialLoader credential, CredentialSaver save,
        BackendFactory backends, SnapshotSource snapshot, QObject* parent = nullptr);

    // Restarts the 3 s wait of the automatic push.
    void schedulePush();
    // True when the snapshot was uploaded, false without a complete drive credential; a failed build
    // or upload throws.
    QCoro::Task<bool> pushSnapshot();
    // Moves complete legacy WebDAV settings into the drive credential while none exists, unless
    // the user has since closed sync or logged out. Never fails. Run at the start; a push runs it
    // only when no check has run yet in this process.
    QCoro::Task<> migrateLegacyConfig();
    // The user closed sync or logged out: the legacy settings never turn it back on.
    QCoro::Task<> closeLegacyMigration();

    ReaderSyncConfigStore& configStore() { return m_config; }
    // Whether a requested push is waiting or under way.
    bool isBusy() const { return m_timer.isActive() || m_automatic || m_pushing; }

private:
    QCoro::Task<bool> _doPush();
    static QCoro::Task<> _automaticPush(QPointer<ReaderCloudSync> self);

    PreferenceStore* m_preferences;
    CredentialLoader m_credential;
    CredentialSaver m_save;
    BackendFactory m_backends;
    SnapshotSource m_snapshot;
    ReaderSyncConfigStore m_config;
    OneShotTimer m_timer;
    bool m_pushing = false;
    bool m_automatic = false;
    bool m_legacyChecked = false;
    std::optional<bool> m_lastResult;
    QString m_lastError;
    AsyncEvent m_pushEnded;
};

} // namespace veskly
