#include "OrvellLog.h"

namespace veskly {

QCoro::Task<> OrvellLog::init()
{
    co_await UnifiedLog::init();
}

void OrvellLog::e(
    const QString& tag, const QString& message, std::optional<LogError> error, std::optional<QString> stack)
{
    UnifiedLog::error(tag, message, std::move(error), std::move(stack));
}

} // namespace veskly
