/*
 * Flattens the books into a list of sparks sorted by their last change, and cuts from such a list
 * the part that falls on one local day. The sparks borrow pointers from the books, and filtering
 * copies the sparks but not what they point to.
 */
#include "ReadingSpark.h"

#include <algorithm>

#include "platform/Clock.h"
#include "reader/core/LocalTime.h"

namespace veskly {

namespace {

qint64 changedMs(const QDateTime& created, const std::optional<QDateTime>& updated)
{
    return (updated ? *updated : created).toMSecsSinceEpoch();
}

} // namespace

// A thought of spaces alone still gets a spark in fromBooks, but doesn't count as a note here.
bool ReadingSpark::hasNote() const
{
    return note && !note->content.trimmed().isEmpty();
}

std::vector<ReadingSpark> ReadingSpark::fromBooks(const QList<Book>& books, bool onlyWithNotes)
{
    std::vector<ReadingSpark> sparks;
    for (const Book& book : books) {
        for (const Highlight& h : book.highlights) {
            // A highlight with two thoughts gives two sparks and none for itself.
            if (!h.notes.isEmpty()) {
                for (const HighlightNote& n : h.notes)
                    sparks.push_back({ &book, &h, &n, changedMs(n.createdAt, n.updatedAt) });
            } else if (!onlyWithNotes) {
                sparks.push_back({ &book, &h, nullptr, changedMs(h.createdAt, h.updatedAt) });
            }
        }
    }
    // Stable, so sparks with the same time stay in book order.
    std::stable_sort(
        sparks.begin(), sparks.end(), [](const ReadingSpark& a, const ReadingSpark& b) { return a.timeMs > b.timeMs; });
    return sparks;
}

std::vector<ReadingSpark> ReadingSpark::filterToday(const std::vector<ReadingSpark>& sparks, const QDateTime& now)
{
    const QDate today = localTimeOf(now).date();
    const qint64 start = today.startOfDay().toMSecsSinceEpoch();
    const qint64 end = today.addDays(1).startOfDay().toMSecsSinceEpoch();
    std::vector<ReadingSpark> out;
    for (const ReadingSpark& s : sparks)
        if (s.timeMs >= start && s.timeMs < end)
            out.push_back(s);
    return out;
}

std::vector<ReadingSpark> ReadingSpark::filterToday(const std::vector<ReadingSpark>& sparks)
{
    return filterToday(sparks, Clock::current().now());
}

} // namespace veskly
