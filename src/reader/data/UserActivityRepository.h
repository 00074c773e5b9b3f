#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "UserActivity.h"

namespace veskly {

class AppDatabase;
struct Book;

// The activity feed: the only writer and reader of user_activities.
class UserActivityRepository {
public:
    // Asks the reading-snapshot publisher to push later (ReaderCloudSync::schedulePush); set at
    // start-up by the sync side, nothing while unset. Called after each successful insert.
    static inline std::function<void()> schedulePush;

    explicit UserActivityRepository(AppDatabase& database);
    // Over the program's database.
    UserActivityRepository();

    QCoro::Task<> recordActivity(QString bookTitle, nlohmann::ordered_json payload, QString summary,
        UserActivityType type, std::optional<QString> bookId = std::nullopt);
    QCoro::Task<> recordBookAdded(Book book);
    QCoro::Task<> recordNote(Book book, QString chapterTitle, QString highlightId, QString noteText, QString quoteText);
    QCoro::Task<> recordHighlight(
        Book book, QString chapterTitle, QString highlightId, QString text, double percentage);
    QCoro::Task<> recordBookCompleted(Book book);
    // bookId, when given, is kept in the row's book column so the share leads back to its book;
    // shares recorded without one stay readable and simply have no way back.
    QCoro::Task<> recordQuoteShared(QString author, QString bookTitle, QString channel,
        std::optional<QString> chapterTitle, QString quoteText, std::optional<QString> bookId = std::nullopt);

    QCoro::Task<bool> hasCompletedBook(QString bookId);
    QCoro::Task<QList<UserActivity>> getTodayActivities();
    QCoro::Task<QList<UserActivity>> getActivitiesByDate(QString date);
    QCoro::Task<QList<UserActivity>> getAllActivities();

private:
    QCoro::Task<> recordCompletionOnce(Book book);

    AppDatabase& m_db;
};

} // namespace veskly
