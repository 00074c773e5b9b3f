/*
 * Writes reading events to the activity feed and reads them back, newest first. The record methods
 * build a JSON payload and a one-line summary, then hand both to recordActivity, which makes the
 * id, inserts the row and triggers schedulePush. Finished books take a detour through a serial
 * queue shared by all repositories, because they are checked for an earlier entry before being
 * written. The job lambdas sent to the database capture copies of what they need.
 */
#include "UserActivityRepository.h"

#include <sqlite3.h>

#include <deque>

#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/TextCut.h"
#include "reader/data/Book.h"

namespace veskly {

using db::Connection;
using db::Filter;
using db::Order;
using db::Query;
using Json = nlohmann::ordered_json;

namespace {

std::string s(const QString& text)
{
    return text.toStdString();
}

// Builds the common shape of the summaries: with prefix 在, title T, middle 划下金句： and excerpt E it
// gives 在《T》划下金句：“E”.
QString quoted(const QString& prefix, const QString& title, const QString& middle, const QString& excerpt)
{
    return prefix + QStringLiteral("《") + title + QStringLiteral("》") + middle + QStringLiteral("“") + excerpt
        + QStringLiteral("”");
}

QList<UserActivity> toList(std::vector<UserActivity> rows)
{
    return QList<UserActivity>(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

// Serialises the check-then-insert of finished books, so two overlapping calls for one book still
// leave a single entry.
SerialQueue& completionQueue()
{
    // Created on first use and never deleted, so it is not torn down during program exit while
    // something might still use it.
    static SerialQueue* queue = new SerialQueue;
    return *queue;
}

} // namespace

UserActivityRepository::UserActivityRepository(AppDatabase& database)
    : m_db(database)
{
}

UserActivityRepository::UserActivityRepository()
    : UserActivityRepository(sharedDatabase())
{
}

// The common end of all record methods. The row is written first and the push is requested
// afterwards, so a failed insert throws before schedulePush is reached.
QCoro::Task<> UserActivityRepository::recordActivity(
    QString bookTitle, Json payload, QString summary, UserActivityType type, std::optional<QString> bookId)
{
    // Read once, so that the id, the date and the timestamp of a row describe the same moment.
    const QDateTime now = Clock::current().now();
    const qint64 ms = now.toMSecsSinceEpoch();
    // The id joins time and type, such as act_1700000000000_book_added, so activities of different
    // types in the same millisecond do not collide.
    auto row
        = UserActivitiesCompanion::insert(QStringLiteral("act_") + QString::number(ms) + QLatin1Char('_') + type.key(),
            type.key(), now.date().toString(Qt::ISODate), ms, summary);
    row.bookId = bookId;
    row.bookTitle = std::optional<QString>(bookTitle);
    row.payloadJson = std::optional<QString>(QString::fromStdString(payload.dump()));
    std::function<void(Connection&)> job = [row](Connection& c) {
        // Two activities of one type in the same millisecond would share an id; the later one
        // gets a running suffix instead of being lost.
        auto attempt = row;
        // Suffixes are added to this base, not to the last attempt, so they do not pile up: the
        // tries are base, base_2, base_3 and so on.
        const QString baseId = row.id.get();
        for (int n = 2;; ++n) {
            try {
                c.insert(attempt.toCompanion());
                return;
            } catch (const sqlite::Error& e) {
                // Only a clash of the primary key is retried; any other error goes to the caller
                // at once. The limit ends the loop after base_1000 has failed too, when n is 1001.
                if (e.extendedCode() != SQLITE_CONSTRAINT_PRIMARYKEY || n > 1000)
                    throw;
            }
            attempt.id = baseId + QLatin1Char('_') + QString::number(n);
        }
    };
    co_await m_db.run<void>(std::move(job));
    // The callback is optional; an empty std::function would throw if called.
    if (schedulePush)
        schedulePush();
}

QCoro::Task<> UserActivityRepository::recordBookAdded(Book book)
{
    Json payload = Json::object();
    payload["author"] = s(book.author);
    payload["filePath"] = s(book.filePath);
    // The key is written even without a cover, with null as its value.
    payload["coverPath"] = book.coverPath ? Json(s(*book.coverPath)) : Json(nullptr);
    // The summary and the id are made before the call below, which moves the title out of book.
    QString summary = QStringLiteral("把《") + book.title + QStringLiteral("》收录到了书架");
    std::optional<QString> id = book.id;
    co_await recordActivity(
        std::move(book.title), std::move(payload), std::move(summary), UserActivityType::bookAdded, std::move(id));
}

QCoro::Task<> UserActivityRepository::recordNote(
    Book book, QString chapterTitle, QString highlightId, QString noteText, QString quoteText)
{
    // The trimmed note goes into both payload and summary, so blanks at its start do not use up
    // the excerpt's limit of 30. The quoted passage is stored as given.
    const QString note = noteText.trimmed();
    Json payload = Json::object();
    payload["highlightId"] = s(highlightId);
    payload["quoteText"] = s(quoteText);
    payload["noteContent"] = s(note);
    payload["chapterTitle"] = s(chapterTitle);
    QString summary = quoted(QStringLiteral("在"), book.title, QStringLiteral("留下想法："), excerptUtf16(note, 30));
    std::optional<QString> id = book.id;
    co_await recordActivity(
        std::move(book.title), std::move(payload), std::move(summary), UserActivityType::sparkNote, std::move(id));
}

QCoro::Task<> UserActivityRepository::recordHighlight(
    Book book, QString chapterTitle, QString highlightId, QString text, double percentage)
{
    // Trimmed once, so the stored quote and the excerpt in the summary begin with the same text.
    const QString passage = text.trimmed();
    Json payload = Json::object();
    payload["highlightId"] = s(highlightId);
    payload["quoteText"] = s(passage);
    payload["chapterTitle"] = s(chapterTitle);
    payload["percentage"] = double(percentage);
    QString summary = quoted(QStringLiteral("在"), book.title, QStringLiteral("划下金句："), excerptUtf16(passage, 30));
    std::optional<QString> id = book.id;
    co_await recordActivity(
        std::move(book.title), std::move(payload), std::move(summary), UserActivityType::sparkHighlight, std::move(id));
}

QCoro::Task<> UserActivityRepository::recordBookCompleted(Book book)
{
    // Queued so that two overlapping calls for one book still leave a single entry. The job
    // captures only pointers; the book waits in a list of its own.
    static std::deque<std::pair<UserActivityRepository*, Book>> waiting;
    // Added before the job is queued, one entry per job. As both run first in, first out, each job
    // finds its own book at the front. The raw pointer means that this repository has to live
    // until its job has run.
    waiting.emplace_back(this, std::move(book));
    std::function<QCoro::Task<>()> job = []() -> QCoro::Task<> {
        // The entry is moved out and removed before the first co_await, so later calls can add to
        // the list while this job is suspended.
        auto [repository, next] = std::move(waiting.front());
        waiting.pop_front();
        co_await repository->recordCompletionOnce(std::move(next));
    };
    co_await completionQueue().run<void>(std::move(job));
}

// To be reached through completionQueue only. The check and the insert are two separate database
// runs, and without the queue two calls could both find no entry and both insert one.
QCoro::Task<> UserActivityRepository::recordCompletionOnce(Book book)
{
    const QString bookId = book.id;
    // A book already recorded as completed is skipped without an error, so finishing it again adds
    // nothing and requests no push.
    if (co_await hasCompletedBook(bookId))
        co_return;
    Json payload = Json::object();
    payload["author"] = s(book.author);
    payload["totalHighlights"] = book.highlights.size();
    QString summary = QStringLiteral("读完了《") + book.title + QStringLiteral("》· 达成通读里程碑");
    std::optional<QString> id = bookId;
    co_await recordActivity(
        std::move(book.title), std::move(payload), std::move(summary), UserActivityType::bookCompleted, std::move(id));
}

QCoro::Task<> UserActivityRepository::recordQuoteShared(QString author, QString bookTitle, QString channel,
    std::optional<QString> chapterTitle, QString quoteText, std::optional<QString> bookId)
{
    const QString quote = quoteText.trimmed();
    Json payload = Json::object();
    payload["author"] = s(author);
    payload["quoteText"] = s(quote);
    // A missing chapter is stored as empty text, not as null, so the key always holds a string.
    payload["chapterTitle"] = s(chapterTitle.value_or(QString()));
    payload["channel"] = s(channel);
    // Shared quotes use a shorter excerpt limit, 25 instead of the 30 for notes and highlights;
    // the payload keeps the whole trimmed quote.
    QString summary = quoted(QStringLiteral("分享了"), bookTitle, QStringLiteral("的书摘："), excerptUtf16(quote, 25));
    co_await recordActivity(
        std::move(bookTitle), std::move(payload), std::move(summary), UserActivityType::quoteShared, std::move(bookId));
}

QCoro::Task<bool> UserActivityRepository::hasCompletedBook(QString bookId)
{
    // Both conditions must hold, since a book usually has activities of other types too. The first
    // match is enough.
    std::function<bool(Connection&)> job3 = [bookId](Connection& c) {
        return !c.select(Query(AppDatabase::userActivities())
                             .select({ QStringLiteral("id") })
                             .filter(Filter::equals(QStringLiteral("book_id"), bookId)
                                 && Filter::equals(
                                     QStringLiteral("type"), UserActivityType(UserActivityType::bookCompleted).key()))
                             .take(1))
                    .rows.empty();
    };
    co_return co_await m_db.run<bool>(std::move(job3));
}

QCoro::Task<QList<UserActivity>> UserActivityRepository::getTodayActivities()
{
    // Written in the same form as in recordActivity, which is what lets the exact comparison find
    // today's rows.
    QString today = Clock::current().now().date().toString(Qt::ISODate);
    co_return co_await getActivitiesByDate(std::move(today));
}

QCoro::Task<QList<UserActivity>> UserActivityRepository::getActivitiesByDate(QString date)
{
    // The date is compared as text, so a caller has to pass yyyy-MM-dd; another form matches no
    // row that recordActivity wrote and gives an empty list.
    std::function<QList<UserActivity>(Connection&)> job4 = [date](Connection& c) {
        return toList(db::readRows<UserActivity>(c.select(Query(AppDatabase::userActivities())
                                                              .filter(Filter::equals(QStringLiteral("date"), date))
                                                              .order(QStringLiteral("timestamp_ms"), Order::desc))));
    };
    co_return co_await m_db.run<QList<UserActivity>>(std::move(job4));
}

QCoro::Task<QList<UserActivity>> UserActivityRepository::getAllActivities()
{
    std::function<QList<UserActivity>(Connection&)> job5 = [](Connection& c) {
        // Reads the whole table into memory with no limit, so the cost grows with the length of
        // the feed.
        return toList(db::readRows<UserActivity>(
            c.select(Query(AppDatabase::userActivities()).order(QStringLiteral("timestamp_ms"), Order::desc))));
    };
    co_return co_await m_db.run<QList<UserActivity>>(std::move(job5));
}

} // namespace veskly
