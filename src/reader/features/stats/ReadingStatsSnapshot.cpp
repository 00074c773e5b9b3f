#include "ReadingStatsSnapshot.h"

#include "platform/Clock.h"
#include "reader/core/AppDatabase.h"

namespace veskly {

QDate ReadingStatsSnapshot::heatmapStart(const QDate& today)
{
    const QDate monday = today.addDays(-(today.dayOfWeek() - 1));
    return monday.addDays(-175);
}

QCoro::Task<ReadingStatsSnapshot> loadReadingStatsSnapshot(
    AppDatabase* database, std::function<QCoro::Task<QList<Book>>()> loadBooks)
{
    // Every step back is by calendar days, so a 23- or 25-hour day in between changes nothing.
    const QDateTime now = Clock::current().now();
    const QDate today = now.date();
    ReadingStatsSnapshot s;
    s.today = today.startOfDay();

    ReadingStatsRepository stats(*database);
    s.summary = co_await stats.allTimeSummary();
    QDateTime heatFirst = ReadingStatsSnapshot::heatmapStart(today).startOfDay();
    QDateTime last = today.startOfDay();
    s.heatDays = co_await stats.secondsPerDay(std::move(heatFirst), last);
    QDateTime comparisonFirst = today.addDays(-13).startOfDay();
    const QList<DailyReadingSeconds> fortnight = co_await stats.secondsPerDay(std::move(comparisonFirst), last);
    for (int i = 0; i < fortnight.size(); ++i)
        (i < fortnight.size() - 7 ? s.previousSeven : s.lastSeven) += fortnight[i].seconds;
    s.perBook = co_await stats.perBookSummaries();
    s.streak = co_await stats.readingStreak(now);

    const QList<Book> books = co_await loadBooks();
    HighlightRepository highlights(*database);
    const QHash<QString, BookNoteCounts> counts = co_await highlights.noteCountsByBook();
    s.booksById.reserve(books.size());
    s.countsById.reserve(books.size());
    for (const Book& book : books) {
        const BookNoteCounts c = counts.value(book.id);
        s.highlightCount += c.highlights;
        s.thoughtCount += c.thoughts;
        s.booksById.insert(book.id, book);
        s.countsById.insert(book.id, c);
    }
    co_return s;
}

} // namespace veskly
