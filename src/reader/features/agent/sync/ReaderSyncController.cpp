#include "reader/features/agent/sync/ReaderSyncController.h"

namespace veskly {

ReaderSyncController &ReaderSyncController::instance()
{
    static ReaderSyncController controller;
    return controller;
}

QCoro::Task<> ReaderSyncController::syncNow()
{
    co_return;
}

QCoro::Task<> ReaderSyncController::applyCredential(std::optional<CloudCredential> credential)
{
    Q_UNUSED(credential);
    co_return;
}

void ReaderSyncController::setStatusForTests(SyncUiState status)
{
    m_status = std::move(status);
    emit statusChanged();
}

} // namespace veskly
