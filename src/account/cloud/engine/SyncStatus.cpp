/*
 * Builds the answer for a refused run and turns a run's result into a history record. The counts
 * and the error come from the result, the start time and the backend text from the caller.
 */
#include "account/cloud/engine/SyncStatus.h"

namespace veskly {

SyncResult SyncResult::busy()
{
    // The counts stay 0; the error makes ok() false.
    SyncResult result;
    result.trigger = QStringLiteral("busy");
    result.error = QStringLiteral("上一次同步还在进行");
    return result;
}

SyncSessionRecord SyncSessionRecord::fromResult(const SyncResult& result, QDateTime at, QString backend)
{
    SyncSessionRecord record;
    record.at = std::move(at);
    record.ms = result.ms;
    record.trigger = result.trigger;
    record.backend = std::move(backend);
    record.ok = result.ok();
    record.pulled = result.pulled;
    record.pushed = result.pushed;
    record.skipped = result.skipped;
    record.error = result.error;
    return record;
}

} // namespace veskly
