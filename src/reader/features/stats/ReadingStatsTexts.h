#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace veskly {

// The texts of the reading statistics page, worked out from plain figures so they can be checked
// without a window.

struct DurationParts {
    QString value; // "59", "1", "1.5"
    QString unit; // "分钟" or "小时"
    bool operator==(const DurationParts&) const = default;
};

// Minutes (rounded up) below an hour; from 60 such minutes on, hours with one decimal unless whole.
DurationParts _splitDuration(qint64 seconds);
// Value and unit joined by one blank: "1.5 小时".
QString _formatDuration(qint64 seconds);
// "今天", "昨天", "n 天前", "n 周前" or "y/m/d", by calendar days between the two local dates.
QString _relativeDay(const QDateTime& day, const QDateTime& today);
// 12345 → "12,345".
QString _groupThousands(qint64 value);
// "今日还差 n 分钟达标" or "今日已达成".
QString todayGoalLine(int goalMinutes, qint64 todaySeconds);
// The minutes typed into the custom goal field: a whole number from 1 to 1440 after trimming.
std::optional<int> parseDailyGoalMinutesInput(const QString& text);

// The week comparison line: "近 7 日 " + last (bold) + " · 较前 7 日 " + change.
struct WeekComparisonText {
    QString lead; // "近 7 日 "
    QString last; // the last seven days' time, shown bold
    QString middle; // " · 较前 7 日 "
    QString change; // "持平", "+1.5 小时", "-20 分钟"
    QString whole() const { return lead + last + middle + change; }
};
WeekComparisonText weekComparisonText(qint64 lastSevenSeconds, qint64 previousSevenSeconds);

// "最长一日 " + the longest day's time, or nothing when no day has any reading.
std::optional<QString> longestDayText(const QList<qint64>& daySeconds);

// The goal card's right side: "未设置", "30 分钟" (query pending or failed) or
// "30 分钟 · 近半年达成 n 天".
QString goalCardValueText(int goalMinutes, std::optional<int> hitDays);

// "共翻过 1,234 页 · 自 2024 年 3 月 5 日 · 印记仅存本机"; the date part is left out when there is no
// first reading.
QString statsFooterText(qint64 pagesTurned, const std::optional<QDateTime>& firstReadAt);

// The detail line of a book row: sessions, last reading, and the book's counts when on the shelf.
QString bookRowDetailText(
    qint64 sessions, const QDateTime& lastReadAt, const QDateTime& today, int highlights, int thoughts);

// One choice of the daily goal sheet.
struct DailyGoalChoice {
    int value; // minutes; -1 asks for a custom value, 0 clears the goal
    QString label;
    std::optional<QString> subtitle;
    bool operator==(const DailyGoalChoice&) const = default;
};
inline constexpr int kCustomGoalChoice = -1;
// 15, 30, 45, 60 minutes, "自定义…" (with "当前 g 分钟" for a goal that is none of those), "不设目标".
QList<DailyGoalChoice> dailyGoalChoices(int currentGoal);
// The minutes the custom dialog starts from.
int customGoalInitialMinutes(int currentGoal);

} // namespace veskly
