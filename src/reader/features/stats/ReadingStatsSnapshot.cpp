#include "ReadingStatsSnapshot.h"

#include <algorithm>
#include <exception>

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

    // The shelf is read on the books' own thread while the database answers the rest.
    QCoro::Task<QList<Book>> shelfRead = loadBooks();
    std::exception_ptr failure;
    QHash<QString, BookNoteCounts> counts;
    try {
        ReadingStatsRepository stats(*database);
        const std::pair<AllTimeReadingSummary, QList<BookTimeEntry>> totals = co_await stats.allTimeAndPerBook();
        s.summary = totals.first;
        s.perBook = totals.second;
        QDateTime heatFirst = ReadingStatsSnapshot::heatmapStart(today).startOfDay();
        QDateTime last = today.startOfDay();
        s.heatDays = co_await stats.secondsPerDay(std::move(heatFirst), last);
        // The two weeks compared are the heatmap's last fourteen days (it always holds more).
        const qsizetype days = s.heatDays.size();
        for (qsizetype i = std::max<qsizetype>(0, days - 14); i < days; ++i)
            (i < days - 7 ? s.previousSeven : s.lastSeven) += s.heatDays[i].seconds;
        // The heatmap's days tell the streak, unless it reaches back before them.
        const QDate heatStart = s.heatDays.isEmpty() ? today : s.heatDays.first().date.date();
        const std::function<std::optional<bool>(const QDate&)> readOn
            = [&s, heatStart](const QDate& day) -> std::optional<bool> {
            const qint64 at = heatStart.daysTo(day);
            if (at < 0 || at >= s.heatDays.size())
                return std::nullopt;
            return s.heatDays[at].seconds > 0;
        };
        const std::optional<int> streak = ReadingStatsRepository::_streak(today, readOn);
        s.streak = streak ? *streak : co_await stats.readingStreak(now);
        HighlightRepository highlights(*database);
        counts = co_await highlights.noteCountsByBook();
    } catch (...) {
        failure = std::current_exception();
    }
    // Awaited even after a failure: the read must not outlive what it was started from.
    const QList<Book> books = co_await shelfRead;
    if (failure)
        std::rethrow_exception(failure);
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
