#pragma once

#include "account/log/UnifiedLog.h"

namespace veskly {

// The account layer's older entry to the log, kept for the callers that still use it.
class OrvellLog {
public:
    // Sets the log up without touching the version or app name an earlier call gave.
    static QCoro::Task<> init();
    static void e(const QString& tag, const QString& message, std::optional<LogError> error = std::nullopt,
        std::optional<QString> stack = std::nullopt);
};

} // namespace veskly

using veskly::OrvellLog;
