#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

namespace veskly {

enum class SyncPhase {
    idle, // nothing running, or the last run moved nothing
    syncing,
    ok, // the last run pulled or pushed at least one record
    failed,
};

// The outcome of one run of one engine.
struct SyncResult {
    QString trigger; // "自动", "手动", "窗口获焦", "阅读进度", "凭据生效", or "busy" for a refused run
    int pulled = 0; // records written locally from the cloud
    int pushed = 0; // records uploaded
    int skipped = 0; // remote files left alone: their tag matched, or they held the local version
    int removed = 0; // local records removed because their remote file disappeared
    qint64 ms = 0;
    std::optional<QString> error; // set when the run failed or was refused

    bool ok() const { return !error.has_value(); }
    // The answer to a run asked for while one is in progress.
    static SyncResult busy();
};

// The value of the one sync status notifier that all engines share.
struct SyncUiState {
    SyncPhase phase = SyncPhase::idle;
    std::optional<SyncResult> result; // with ok and failed
};

// One finished run, for the sync history.
struct SyncSessionRecord {
    QDateTime at; // local start time
    qint64 ms = 0;
    QString trigger;
    QString backend; // "webdav · dav.example.com", "baidu", …
    bool ok = true;
    int pulled = 0;
    int pushed = 0;
    int skipped = 0;
    std::optional<QString> error;

    static SyncSessionRecord fromResult(const SyncResult& result, QDateTime at, QString backend);
};

// The shared sync status; the last value written wins.
class SyncStatusNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const SyncUiState& value() const { return m_value; }
    void setValue(SyncUiState value)
    {
        m_value = std::move(value);
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    SyncUiState m_value;
};

} // namespace veskly
