#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "ReadingSession.h"

namespace veskly {

class AppDatabase;

struct DailyReadingSeconds {
    QDateTime date; // local midnight of the day
    qint64 seconds = 0;
};

struct DayFootprint {
    QDateTime date; // local midnight
    qint64 seconds = 0;
};

struct DailyReadingSummary {
    qint64 todaySeconds = 0;
    int streakDays = 0;
    QList<DayFootprint> footprints; // 7 days, oldest first, today last
    bool hasAnyRecord = false;
};

struct AllTimeReadingSummary {
    qint64 totalSeconds = 0;
    qint64 sessionCount = 0;
    qint64 bookCount = 0;
    qint64 pagesTurned = 0;
    std::optional<QDateTime> firstReadAt;
};

struct BookReadingSummary {
    qint64 sessionCount = 0;
    qint64 totalSeconds = 0;
    QDateTime firstReadAt;
};

struct BookTimeEntry {
    QString bookId;
    QString bookTitle;
    qint64 seconds = 0;
    qint64 sessionCount = 0;
    QDateTime lastReadAt;
};

struct SessionDayRollup {
    QString date; // day key
    qint64 seconds = 0;
    qint64 pages = 0;

    nlohmann::ordered_json toJson() const;
};

// Reading time, read from the reading_sessions rows, in local calendar days. A row belongs to the
// day in its date column.
class ReadingStatsRepository {
public:
    explicit ReadingStatsRepository(AppDatabase& database);
    // Over the program's database.
    ReadingStatsRepository();

    // "yyyy-MM-dd" of the local date; also the form of the rows' date column.
    static QString _dateKey(const QDateTime& time);
    static QString _dateKey(const QDate& date);

    // The days read in a row up to today, or up to yesterday while today has no reading yet;
    // readOn says whether a day has reading, or nothing when it does not know: then so does this.
    static std::optional<int> _streak(
        const QDate& today, const std::function<std::optional<bool>(const QDate&)>& readOn);

    QCoro::Task<QList<DailyReadingSeconds>> secondsPerDay(QDateTime first, QDateTime last);
    QCoro::Task<int> readingStreak(std::optional<QDateTime> now = std::nullopt);
    QCoro::Task<bool> hasAnyRecord();
    QCoro::Task<DailyReadingSummary> dailySummary();
    QCoro::Task<int> countGoalHitDays(int goalMinutes);
    QCoro::Task<AllTimeReadingSummary> allTimeSummary();
    QCoro::Task<QList<BookTimeEntry>> perBookSummaries();
    // allTimeSummary and perBookSummaries from one pass over the rows.
    QCoro::Task<std::pair<AllTimeReadingSummary, QList<BookTimeEntry>>> allTimeAndPerBook();
    QCoro::Task<std::optional<BookReadingSummary>> summaryOfBook(QString bookId);
    QCoro::Task<QList<SessionDayRollup>> dailyRollups();
    QCoro::Task<QList<ReadingSession>> allSessions();
    QCoro::Task<> updateBookTitle(QString bookId, QString title);

private:
    AppDatabase& m_db;
};

} // namespace veskly
