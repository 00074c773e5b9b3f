#pragma once

#include <QDateTime>

#include "platform/Clock.h"
#include "reader/core/LocalTime.h"

namespace veskly {

// The tracker's view of the time: the current local time, read from the process's clock so that
// tests can move a fake one.
struct ReadingClock {
    qint64 nowUs() const { return Clock::current().nowUs(); }
    QDateTime now() const { return localTimeFromMs(nowUs() / 1000); }
};

} // namespace veskly
