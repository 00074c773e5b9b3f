/*
 * Reads and writes update times as microseconds since the epoch, orders two versions of a record
 * by them, compares entity tags and checks record ids. The functions share no state.
 * syncTimeMicros is the base of the time rules: a text it rejects counts as no time when versions
 * are ordered, and isUsableSyncTime lets such a text through only when it is empty.
 */
#include "account/cloud/engine/SyncRules.h"

#include <QDateTime>
#include <QRegularExpression>

namespace veskly {

std::optional<qint64> syncTimeMicros(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?([Zz]|([+-])(\d{2}):?(\d{2}))?$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    qint64 micros = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch() * 1000;
    // Fraction digits beyond the microsecond are cut.
    micros += (m.captured(7) + QStringLiteral("000000")).left(6).toLongLong();
    // The fields were taken as UTC above, so an offset is subtracted: 08:15:30+02:00 has 120
    // minutes and becomes 06:15:30 UTC, while a "-" offset is added. With "Z" or no zone at all
    // this group is empty and the text counts as UTC.
    if (!m.captured(9).isEmpty()) {
        const qint64 offsetMinutes = m.captured(10).toInt() * 60 + m.captured(11).toInt();
        micros -= (m.captured(9) == QLatin1String("-") ? -1 : 1) * offsetMinutes * 60 * 1000000;
    }
    return micros;
}

QString syncTimeText(qint64 micros)
{
    // Rounds down, so that rest stays within 0 to 999 before the epoch too: -1 gives ms -1 and
    // rest 999, where plain division would give 0 and -1.
    const qint64 ms = micros >= 0 ? micros / 1000 : (micros - 999) / 1000;
    const qint64 rest = micros - ms * 1000;
    QString text = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (rest != 0)
        text += QStringLiteral("%1").arg(rest, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

bool isUsableSyncTime(const QString& text)
{
    return text.isEmpty() || syncTimeMicros(text).has_value();
}

int compareSyncVersions(const QString& aUpdatedAt, qint64 aRevision, const QString& bUpdatedAt, qint64 bRevision)
{
    const std::optional<qint64> a = syncTimeMicros(aUpdatedAt);
    const std::optional<qint64> b = syncTimeMicros(bUpdatedAt);
    // Two missing times compare equal here, so the revision decides between them.
    if (a != b) {
        if (!a)
            return -1;
        if (!b)
            return 1;
        return *a < *b ? -1 : 1;
    }
    if (aRevision != bRevision)
        return aRevision < bRevision ? -1 : 1;
    return 0;
}

bool sameEntityTag(const std::optional<QString>& a, const std::optional<QString>& b)
{
    // A missing or empty tag matches nothing, not even another missing one.
    if (!a || !b || a->isEmpty() || b->isEmpty())
        return false;
    const auto strong = [](const QString& tag) {
        const QStringView view(tag);
        return view.startsWith(u"W/") ? view.mid(2) : view;
    };
    return strong(*a) == strong(*b);
}

bool isValidRecordId(const QString& id)
{
    if (id.isEmpty() || id.size() > 128 || id.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : id) {
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.');
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace veskly
