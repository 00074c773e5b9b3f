#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace veskly {

class BookRepository;
class ReadingStatsRepository;

// The mine page's reading figures.
struct MineStatsSnapshot {
    int streakDays = 0;
    double totalHours = 0;
    int highlightCount = 0;
    int thoughtCount = 0;

    static QCoro::Task<MineStatsSnapshot> fetch(ReadingStatsRepository& stats, const BookRepository& books);
    // One decimal below 10 hours (9.96 gives "10.0"), none from 10 on (12.4 gives "12").
    static QString hoursText(double hours);
};

} // namespace veskly
