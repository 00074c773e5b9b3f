/*
 * Builds the timeline in one go: it counts over all books, collects the sparks, then walks them
 * once to lay out day headers and rows.
 */
#include "NotebookTimeline.h"

#include "NotebookTexts.h"
#include "reader/core/LocalTime.h"

namespace veskly::notebook {

Timeline Timeline::build(const QList<Book>& books, bool onlyWithNotes, const QDateTime& now)
{
    Timeline t;
    // Counted apart from the filter. Highlights with 0, 2 and 1 thoughts give 4 in all and 3
    // thoughts.
    for (const Book& book : books) {
        for (const Highlight& h : book.highlights) {
            t.thoughtCount += int(h.notes.size());
            t.allCount += h.notes.isEmpty() ? 1 : int(h.notes.size());
        }
    }
    t.sparks = ReadingSpark::fromBooks(books, onlyWithNotes);
    if (t.sparks.empty())
        return t;

    t.rows.reserve(t.sparks.size() + 64);
    t.rows.push_back({ TimelineRow::filters, 0 });
    // Sparks come newest first, so each day is one run; only the first spark of a run needs its
    // local date worked out.
    qint64 dayStart = 0;
    qint64 dayEnd = 0;
    for (int i = 0; i < int(t.sparks.size()); ++i) {
        const qint64 ms = t.sparks[size_t(i)].timeMs;
        // The end is exclusive: a spark at midnight belongs to the new day.
        if (t.groups.empty() || ms < dayStart || ms >= dayEnd) {
            const QDateTime time = localTimeFromMs(ms);
            const QDate date = time.date();
            dayStart = date.startOfDay().toMSecsSinceEpoch();
            // Asks for the start of the next date instead of adding 24 hours, which would miss it
            // on a day with a clock change.
            dayEnd = date.addDays(1).startOfDay().toMSecsSinceEpoch();
            t.groups.push_back({ dayHeader(time, now), 0 });
            t.rows.push_back({ TimelineRow::dayHeader, int(t.groups.size()) - 1 });
        }
        ++t.groups.back().count;
        t.rows.push_back({ TimelineRow::spark, i });
    }
    return t;
}

} // namespace veskly::notebook
