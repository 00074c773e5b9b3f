#pragma once

#include <QDateTime>

namespace veskly {

// The local date-time of a point in time given in milliseconds since the epoch.
//
// With TZ unset, every Qt::LocalTime conversion makes glibc stat /etc/localtime again (about 6 µs
// a call), which alone made loading a large library's highlights take a second; then the time is
// built through the system's QTimeZone instead. That zone is looked up again whenever TZ changes
// and at least once a minute, so a changed system zone is picked up soon.
QDateTime localTimeFromMs(qint64 ms);

} // namespace veskly
