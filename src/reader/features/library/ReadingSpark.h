#pragma once

#include <QDateTime>
#include <QList>

#include <vector>

#include "reader/core/LocalTime.h"
#include "reader/data/Book.h"

namespace veskly {

// One reading trace: a thought on a highlight, or a highlight without thoughts, with its book and
// its time. Derived from the books as loaded and never stored. A spark points into the list it was
// made from, which must outlive it unchanged.
struct ReadingSpark {
    const Book* book = nullptr;
    const Highlight* highlight = nullptr;
    const HighlightNote* note = nullptr; // none for a highlight spark
    // A thought's update time (else its creation time); for a highlight spark the highlight's.
    qint64 timeMs = 0;

    QDateTime time() const { return localTimeFromMs(timeMs); }
    // A thought whose content is not blank.
    bool hasNote() const;

    // Every thought as a spark, and every highlight without thoughts unless onlyWithNotes; newest
    // first.
    static std::vector<ReadingSpark> fromBooks(const QList<Book>& books, bool onlyWithNotes = false);
    // The sparks whose time falls on the local date of now, in the given order.
    static std::vector<ReadingSpark> filterToday(const std::vector<ReadingSpark>& sparks, const QDateTime& now);
    static std::vector<ReadingSpark> filterToday(const std::vector<ReadingSpark>& sparks);
};

} // namespace veskly
