#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <vector>

#include "ReadingSpark.h"
#include "reader/data/Book.h"

namespace veskly::notebook {

// The rows of the notebook's timeline: the filter row, then per day a header and its sparks.
struct TimelineRow {
    enum Kind : quint8 { filters, dayHeader, spark };
    Kind kind = spark;
    int index = 0; // into groups for a header, into sparks for a spark
};

struct DayGroup {
    QString header;
    int count = 0;
};

struct Timeline {
    std::vector<ReadingSpark> sparks; // newest first
    std::vector<DayGroup> groups; // newest day first
    std::vector<TimelineRow> rows; // none without sparks
    int allCount = 0; // sparks without the filter
    int thoughtCount = 0; // sparks of thoughts only

    // The sparks point into books, which must outlive the timeline unchanged.
    static Timeline build(const QList<Book>& books, bool onlyWithNotes, const QDateTime& now);
};

} // namespace veskly::notebook
