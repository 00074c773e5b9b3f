#pragma once

#include <qcoro/qcorotask.h>

#include "platform/BackgroundWork.h"

namespace veskly {

// Runs a task nobody awaits; a failure that escapes it is logged under the account layer's tag.
inline void runUnawaited(QCoro::Task<> task)
{
    runUnawaited(std::move(task), QStringLiteral("OrvellAccount"));
}

} // namespace veskly
