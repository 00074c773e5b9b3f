/*
 * Gathers the reading figures one query after another, then counts highlights and their notes over
 * the whole library. An exception from any query ends the fetch, so no half-filled snapshot comes
 * back. Both repositories are held by reference and must outlive the task.
 */
#include "reader/features/mine/MineStatsSnapshot.h"

#include "reader/data/BookRepository.h"
#include "reader/data/ReadingStatsRepository.h"

namespace veskly {

QCoro::Task<MineStatsSnapshot> MineStatsSnapshot::fetch(ReadingStatsRepository& stats, const BookRepository& books)
{
    MineStatsSnapshot snapshot;
    auto daily = stats.dailySummary();
    snapshot.streakDays = (co_await std::move(daily)).streakDays;
    auto allTime = stats.allTimeSummary();
    // 5400 seconds give 1.5 hours.
    snapshot.totalHours = double((co_await std::move(allTime)).totalSeconds) / 3600.0;
    auto loading = books.loadBooks();
    const QList<Book> library = co_await std::move(loading);
    for (const Book& book : library) {
        snapshot.highlightCount += int(book.highlights.size());
        for (const Highlight& highlight : book.highlights)
            snapshot.thoughtCount += int(highlight.notes.size());
    }
    co_return snapshot;
}

QString MineStatsSnapshot::hoursText(double hours)
{
    return hours < 10 ? QString::number(hours, 'f', 1) : QString::number(hours, 'f', 0);
}

} // namespace veskly
