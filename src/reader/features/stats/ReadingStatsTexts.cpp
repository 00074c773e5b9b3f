/*
 * Turns plain reading figures into the texts of the statistics page. Total, weekly and longest-day
 * times go through _splitDuration, so they share one rounding rule. The functions keep no changing
 * state and read no clock: today is passed in, and dates are compared in the local time zone.
 * Missing figures arrive as an empty optional or a zero and lead to a shorter text or to none.
 */
#include "ReadingStatsTexts.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace veskly {

namespace {

const QString kMinutes = QStringLiteral("分钟");
const QString kHours = QStringLiteral("小时");

qint64 ceilDiv(qint64 value, qint64 by)
{
    // Adding by - 1 before the division rounds up: 61 s by 60 gives 120 / 60 = 2. Zero and
    // negative values give 0.
    return value <= 0 ? 0 : (value + by - 1) / by;
}

} // namespace

DurationParts _splitDuration(qint64 seconds)
{
    const qint64 minutes = ceilDiv(seconds, 60);
    // The test uses the rounded minutes, so 3540 s is "59 分钟" but 3541 s already counts as 60 and
    // falls through to "1.0 小时".
    if (minutes < 60)
        return { QString::number(minutes), kMinutes };
    // Whole hours drop the decimal: 7200 s is "2", 5400 s is "1.5". A time just short of a whole
    // hour keeps it, as 7190 s gives "2.0".
    if (seconds % 3600 == 0)
        return { QString::number(seconds / 3600), kHours };
    return { QString::number(double(seconds) / 3600.0, 'f', 1), kHours };
}

QString _formatDuration(qint64 seconds)
{
    const DurationParts parts = _splitDuration(seconds);
    return parts.value + QLatin1Char(' ') + parts.unit;
}

QString _relativeDay(const QDateTime& day, const QDateTime& today)
{
    // Calendar days, not 24-hour blocks: across a 23-hour day the day before is still "昨天".
    const QDate date = day.toLocalTime().date();
    const qint64 d = date.daysTo(today.toLocalTime().date());
    // A day later than today also reads as today, for instance after the clock was set back.
    if (d <= 0)
        return QStringLiteral("今天");
    if (d == 1)
        return QStringLiteral("昨天");
    if (d <= 6)
        return QString::number(d) + QStringLiteral(" 天前");
    // Weeks are rounded up: 7 days are 1 week, 8 days are 2, and 29 days are 5.
    if (d <= 29)
        return QString::number(ceilDiv(d, 7)) + QStringLiteral(" 周前");
    return QStringLiteral("%1/%2/%3").arg(date.year()).arg(date.month()).arg(date.day());
}

QString _groupThousands(qint64 value)
{
    const QString digits = QString::number(value < 0 ? -value : value);
    QString out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits remains: in "12345" that is at i =
        // 2, giving "12,345". The sign is added at the end so that it does not count as a digit.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out.append(QLatin1Char(','));
        out.append(digits[i]);
    }
    return value < 0 ? QLatin1Char('-') + out : out;
}

QString todayGoalLine(int goalMinutes, qint64 todaySeconds)
{
    // The goal is widened before multiplying, so a large one cannot overflow int. A goal of 30
    // with 1741 s read leaves 59 s, shown as 1 minute.
    const qint64 missing = qint64(goalMinutes) * 60 - todaySeconds;
    if (missing > 0)
        return QStringLiteral("今日还差 ") + QString::number(ceilDiv(missing, 60)) + QStringLiteral(" 分钟达标");
    return QStringLiteral("今日已达成");
}

std::optional<int> parseDailyGoalMinutesInput(const QString& text)
{
    bool ok = false;
    const int minutes = text.trimmed().toInt(&ok);
    // Empty text, "1.5" and numbers too large for int fail the conversion; the upper bound is the
    // minutes of one day.
    if (!ok || minutes < 1 || minutes > 1440)
        return std::nullopt;
    return minutes;
}

WeekComparisonText weekComparisonText(qint64 lastSevenSeconds, qint64 previousSevenSeconds)
{
    WeekComparisonText t;
    t.lead = QStringLiteral("近 7 日 ");
    t.last = _formatDuration(lastSevenSeconds);
    t.middle = QStringLiteral(" · 较前 7 日 ");
    if (lastSevenSeconds == previousSevenSeconds)
        t.change = QStringLiteral("持平");
    else
        t.change = (lastSevenSeconds < previousSevenSeconds ? QStringLiteral("-") : QStringLiteral("+"))
            + _formatDuration(std::abs(lastSevenSeconds - previousSevenSeconds));
    return t;
}

std::optional<QString> longestDayText(const QList<qint64>& daySeconds)
{
    // max_element returns end() for an empty list, which must not be dereferenced.
    const qint64 longest = daySeconds.isEmpty() ? 0 : *std::max_element(daySeconds.begin(), daySeconds.end());
    if (longest <= 0)
        return std::nullopt;
    return QStringLiteral("最长一日 ") + _formatDuration(longest);
}

QString goalCardValueText(int goalMinutes, std::optional<int> hitDays)
{
    if (goalMinutes < 1)
        return QStringLiteral("未设置");
    QString text = QString::number(goalMinutes) + QStringLiteral(" 分钟");
    // Tests for presence and not for zero, so a finished count of no days is still shown.
    if (hitDays)
        text += QStringLiteral(" · 近半年达成 ") + QString::number(*hitDays) + QStringLiteral(" 天");
    return text;
}

QString statsFooterText(qint64 pagesTurned, const std::optional<QDateTime>& firstReadAt)
{
    QString text = QStringLiteral("共翻过 ") + _groupThousands(pagesTurned) + QStringLiteral(" 页");
    if (firstReadAt) {
        const QDate d = firstReadAt->toLocalTime().date();
        text += QStringLiteral(" · 自 %1 年 %2 月 %3 日").arg(d.year()).arg(d.month()).arg(d.day());
    }
    return text + QStringLiteral(" · 印记仅存本机");
}

QString bookRowDetailText(
    qint64 sessions, const QDateTime& lastReadAt, const QDateTime& today, int highlights, int thoughts)
{
    QStringList parts { QString::number(sessions) + QStringLiteral(" 次"), _relativeDay(lastReadAt, today) };
    if (highlights > 0)
        parts << QString::number(highlights) + QStringLiteral(" 划线");
    if (thoughts > 0)
        parts << QString::number(thoughts) + QStringLiteral(" 想法");
    return parts.join(QStringLiteral(" · "));
}

QList<DailyGoalChoice> dailyGoalChoices(int currentGoal)
{
    static const QList<int> presets { 15, 30, 45, 60 };
    QList<DailyGoalChoice> choices;
    for (int minutes : presets)
        choices.append({ minutes, QString::number(minutes) + QStringLiteral(" 分钟"), std::nullopt });
    // A goal of 20 is no preset, so the custom row names it; a preset or no goal leaves that row
    // without a subtitle.
    std::optional<QString> current;
    if (currentGoal >= 1 && !presets.contains(currentGoal))
        current = QStringLiteral("当前 ") + QString::number(currentGoal) + QStringLiteral(" 分钟");
    choices.append({ kCustomGoalChoice, QStringLiteral("自定义…"), current });
    choices.append({ 0, QStringLiteral("不设目标"), std::nullopt });
    return choices;
}

int customGoalInitialMinutes(int currentGoal)
{
    return currentGoal > 0 ? currentGoal : 30;
}

} // namespace veskly
