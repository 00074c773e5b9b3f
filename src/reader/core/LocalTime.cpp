#include "LocalTime.h"

#include <QElapsedTimer>
#include <QTimeZone>

namespace veskly {

namespace {

struct ZoneCache {
    QByteArray tzVariable;
    bool tzSet = false;
    QTimeZone zone;
    QElapsedTimer age;
};

const QTimeZone& systemZone()
{
    thread_local ZoneCache cache;
    const bool tzSet = qEnvironmentVariableIsSet("TZ");
    const QByteArray tz = tzSet ? qgetenv("TZ") : QByteArray();
    if (!cache.age.isValid() || cache.age.elapsed() > 60000 || tzSet != cache.tzSet || tz != cache.tzVariable) {
        cache.tzSet = tzSet;
        cache.tzVariable = tz;
        cache.zone = QTimeZone::systemTimeZone();
        cache.age.start();
    }
    return cache.zone;
}

} // namespace

QDateTime localTimeFromMs(qint64 ms)
{
    // With TZ set, glibc keeps its zone data and local time is both exact and the cheapest form.
    if (qEnvironmentVariableIsSet("TZ"))
        return QDateTime::fromMSecsSinceEpoch(ms);
    const QTimeZone& zone = systemZone();
    // A TZ value Qt cannot name (a POSIX rule string) leaves the slower but exact local time.
    if (!zone.isValid())
        return QDateTime::fromMSecsSinceEpoch(ms);
    return QDateTime::fromMSecsSinceEpoch(ms, zone);
}

QDateTime localTimeOf(const QDateTime& time)
{
    if (!time.isValid())
        return time;
    return localTimeFromMs(time.toMSecsSinceEpoch());
}

LocalTimeConverter::LocalTimeConverter()
{
    if (!qEnvironmentVariableIsSet("TZ"))
        m_zone = systemZone();
}

} // namespace veskly
