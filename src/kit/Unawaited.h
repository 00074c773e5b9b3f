#pragma once

#include <qcoro/qcorotask.h>

namespace veskly {

// Runs a task nobody awaits; a failure that escapes it is logged as an uncaught error.
void runUnawaited(QCoro::Task<> task);

} // namespace veskly
