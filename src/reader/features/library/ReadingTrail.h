#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include "ReadingSpark.h"
#include "reader/data/Book.h"
#include "reader/data/ReadingStatsRepository.h"
#include "reader/data/UserActivity.h"

namespace veskly {

// One card of the reading trail banner's pager: something done today, with a way back into the
// book or its notebook.
struct ReadingTrailActivityItem {
    UserActivityType kind;
    QString bookTitle;
    QDateTime time;
    QString mainText;
    std::optional<QString> quote;
    std::optional<QString> chapterTitle;
    std::optional<double> percentage; // 0..1
    QString actionLabel;
    // None: the card cannot be tapped and shows no action chip.
    std::function<void()> action;

    using SparkCallback = std::function<void(const ReadingSpark&)>;
    // position: a highlight's range, or none for the book's saved position.
    using OpenBook = std::function<void(const Book&, std::optional<QString> position)>;
    using OpenNotebook = std::function<void(const Book&)>;

    // The callback gets a spark over copies taken now, so the card may outlive the book list.
    static ReadingTrailActivityItem fromSpark(const ReadingSpark& spark, SparkCallback onSpark = {});
    static ReadingTrailActivityItem fromActivity(
        const UserActivity& activity, const QList<Book>& books, OpenBook openBook, OpenNotebook openNotebook);
};

// The banner's cards for today: one per activity that gives a card; when none does, one per spark
// of today from the books (the sparks' callback then opens the reader at the highlight).
QList<ReadingTrailActivityItem> buildTrailCards(const QList<UserActivity>& todayActivities, const QList<Book>& books,
    const QDateTime& now, ReadingTrailActivityItem::OpenBook openBook,
    ReadingTrailActivityItem::OpenNotebook openNotebook, ReadingTrailActivityItem::SparkCallback onSpark);

// The texts and marks of the banner, from the day's summary and the goal.
class ReadingTrailTexts {
public:
    static bool _hasGoal(int goalMinutes) { return goalMinutes >= 1; }
    static bool _isGoalAchieved(int goalMinutes, qint64 todaySeconds)
    {
        return _hasGoal(goalMinutes) && todaySeconds >= qint64(goalMinutes) * 60;
    }

    // Either one plain muted text, or prefix + a large number part + unit.
    struct TodayLine {
        bool plain = false;
        QString plainText;
        QString prefix;
        QString number;
        QString unit;
        QString whole() const { return plain ? plainText : prefix + number + QLatin1Char(' ') + unit; }
    };
    static TodayLine _buildTodayLine(const DailyReadingSummary& summary, int goalMinutes);
    static QString _streakLine(const DailyReadingSummary& summary, int goalMinutes);

    enum class FootprintMark {
        emptyRing, // today, nothing read
        seal, // today, goal met
        todayDot, // today, read, goal not met or none
        readDot, // another day with reading
        faintDot, // another day without
    };
    struct FootprintDot {
        QString label; // "一" … "日"
        qint64 seconds = 0;
        bool isToday = false;
        bool goalMet = false;
        FootprintMark mark = FootprintMark::faintDot;
    };
    static QList<FootprintDot> _buildFootprintMatrix(const DailyReadingSummary& summary, int goalMinutes);
    static QString weekdayLabel(const QDate& date);

    // "刚刚", "n分钟前" or the card's local "HH:mm".
    static QString _formatSparkTime(const QDateTime& time, const QDateTime& now);
    static QString _resolveFooterInfo(const ReadingTrailActivityItem& item);

    enum class ActionIcon { play, openBook, bookPages };
    static ActionIcon _resolveActionIcon(UserActivityType kind);

    // The card header's position pill ("2/3"), only with two cards or more.
    static std::optional<QString> pillText(int index, int count);
    // "动态" for a single card, "全部" for more.
    static QString linkText(int count);
    // The line under the main text of the badge kinds when the card has no quote of its own.
    static std::optional<QString> fallbackQuote(UserActivityType kind);
};

} // namespace veskly
