/*
 * Turns a point in time into a short label, first by the time elapsed and then, from one hour on,
 * by comparing local calendar dates.
 */
#include "NoteTimestamp.h"

#include "platform/Clock.h"
#include "reader/core/LocalTime.h"

#include <algorithm>

namespace veskly {

namespace {

QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QString formatNoteTimestamp(const QDateTime& time, const QDateTime& now)
{
    const qint64 elapsedMs = time.msecsTo(now);
    if (elapsedMs < 45 * 1000)
        return QStringLiteral("刚刚");
    // 45 to 59 seconds would count as "0分钟前"; it reads as one minute.
    const qint64 minutes = std::max<qint64>(1, elapsedMs / 60000);
    if (minutes < 60)
        return QString::number(minutes) + QStringLiteral("分钟前");

    const QDateTime local = localTimeOf(time);
    const QDateTime localNow = localTimeOf(now);
    const QString clock = twoDigits(local.time().hour()) + QLatin1Char(':') + twoDigits(local.time().minute());
    const qint64 hours = elapsedMs / 3600000;
    // Less than 24 hours may still cross midnight: at 09:00, 23:00 of the evening before is 10
    // hours old and gets its date instead. Within that span, an equal day of the month means the
    // same date.
    if (hours < 24 && local.date().day() == localNow.date().day())
        return QStringLiteral("今天 ") + clock;
    const QDate date = local.date();
    // On 1 January, the evening before already counts as another year and loses its clock time.
    if (date.year() == localNow.date().year())
        return QStringLiteral("%1月%2日 ").arg(date.month()).arg(date.day()) + clock;
    return QStringLiteral("%1年%2月%3日").arg(date.year()).arg(date.month()).arg(date.day());
}

QString formatNoteTimestamp(const QDateTime& time)
{
    return formatNoteTimestamp(time, Clock::current().now());
}

} // namespace veskly
