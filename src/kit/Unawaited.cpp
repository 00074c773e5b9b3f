/*
 * Starts a task without a waiting caller and logs any exception that escapes it.
 */
#include "kit/Unawaited.h"

#include "account/log/UnifiedLog.h"
#include "account/utils/AccountErrors.h"

namespace veskly {

namespace {

QCoro::Task<> guarded(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        UnifiedLog::error(QStringLiteral("OrvellAccount"), QStringLiteral("uncaught async error"), currentLogError());
    }
}

} // namespace

void runUnawaited(QCoro::Task<> task)
{
    // A QCoro task starts eagerly and survives its dropped handle.
    guarded(std::move(task));
}

} // namespace veskly
