#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "reader/data/Book.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/ReadingStatsRepository.h"

namespace veskly {

class AppDatabase;

// Everything the reading statistics page shows, read once when the page opens.
struct ReadingStatsSnapshot {
    QDateTime today; // local midnight of the day of loading
    AllTimeReadingSummary summary;
    int streak = 0;
    QList<DailyReadingSeconds> heatDays; // from the Monday 25 weeks before this week's through today
    qint64 lastSeven = 0; // today and the six days before
    qint64 previousSeven = 0; // the seven days before those
    QList<BookTimeEntry> perBook; // most seconds first
    QHash<QString, Book> booksById; // the books now on the shelf, without their highlights
    QHash<QString, BookNoteCounts> countsById; // of the books on the shelf
    qint64 highlightCount = 0;
    qint64 thoughtCount = 0;

    // No reading-time rows at all: the page shows its empty view.
    bool isEmpty() const { return summary.sessionCount == 0; }
    qint64 todaySeconds() const { return heatDays.isEmpty() ? 0 : heatDays.last().seconds; }

    // The first day of the heatmap for a given local date: this week's Monday minus 175 days.
    static QDate heatmapStart(const QDate& today);
};

// Reads the snapshot: the database's figures one after another, the shelf (loadBooks) beside
// them; what the shelf's highlights add up to is counted in the database. The clock's now decides
// today. A failing read fails the whole load.
QCoro::Task<ReadingStatsSnapshot> loadReadingStatsSnapshot(
    AppDatabase* database, std::function<QCoro::Task<QList<Book>>()> loadBooks);

} // namespace veskly
