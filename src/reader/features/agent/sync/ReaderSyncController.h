#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "account/cloud/engine/SyncStatus.h"
#include "account/lifecycle/CloudCredential.h"

namespace veskly {

// The reader's cloud sync front. Until the sync engines are built it never has engines: screens
// treat it as cloud sync not configured, and a sync request does nothing.
class ReaderSyncController : public QObject
{
    Q_OBJECT
public:
    static ReaderSyncController &instance();

    bool hasEngines() const { return false; }
    const SyncUiState &status() const { return m_status; }

    QCoro::Task<> syncNow();
    QCoro::Task<> applyCredential(std::optional<CloudCredential> credential);

    // Tests: publish a status as the engines would.
    void setStatusForTests(SyncUiState status);

Q_SIGNALS:
    void statusChanged();

private:
    ReaderSyncController() = default;
    SyncUiState m_status;
};

} // namespace veskly
