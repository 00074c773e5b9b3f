#pragma once

#include <QString>

#include <vector>

#include <qcoro/qcorotask.h>

#include "account/cloud/engine/SyncStatus.h"
#include "account/network/JsonReaders.h"

namespace veskly {

class PreferenceStore;

// This device's short history of finished sync runs, newest first; never sent to the drive.
class SyncSessionLog {
public:
    static inline const QString prefsKey = QStringLiteral("reader_vesk.cloudsync.sessions.v1");
    static constexpr int maxEntries = 50;
    static constexpr qint64 keepSeconds = 30LL * 24 * 3600;

    static SyncSessionLog& instance();
    explicit SyncSessionLog(PreferenceStore* preferences = nullptr)
        : m_preferences(preferences)
    {
    }

    // Never fails; a stored value that is not a list stays as it is.
    QCoro::Task<> append(SyncSessionRecord record);
    // The entries of the last 30 days, newest first; empty on any failure.
    std::vector<Json> recent() const;

    static Json entryOf(const SyncSessionRecord& record);

private:
    PreferenceStore& preferences() const;
    PreferenceStore* m_preferences;
};

} // namespace veskly
