#pragma once

#include <QDateTime>
#include <QTimeZone>

namespace veskly {

// The local date-time of a point in time given in milliseconds since the epoch.
//
// With TZ unset, every Qt::LocalTime conversion makes glibc stat /etc/localtime again (about 6 µs
// a call), which alone made loading a large library's highlights take a second; then the time is
// built through the system's QTimeZone instead. That zone is looked up again whenever TZ changes
// and at least once a minute, so a changed system zone is picked up soon.
QDateTime localTimeFromMs(qint64 ms);
// The same point in time as a local date-time, by the same way (QDateTime::toLocalTime() would
// take the slow path every time); an invalid time stays invalid.
QDateTime localTimeOf(const QDateTime& time);

// localTimeFromMs for many times in a row (a whole library's records): the environment and the
// system zone are looked up once, when the converter is made, not at every call.
class LocalTimeConverter {
public:
    LocalTimeConverter();
    QDateTime operator()(qint64 ms) const
    {
        return m_zone.isValid() ? QDateTime::fromMSecsSinceEpoch(ms, m_zone) : QDateTime::fromMSecsSinceEpoch(ms);
    }

private:
    QTimeZone m_zone; // invalid: plain local time
};

} // namespace veskly
