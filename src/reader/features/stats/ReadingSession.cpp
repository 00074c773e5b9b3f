/*
 * Converts reading sessions between database rows and structs: fromReader takes in a row, values
 * lists its fields as SQL values, and a companion carries the fields for a write. The values list
 * and the numbers in toCompanion follow one column order, so a new column has to be added to both
 * and to fromReader.
 */
#include "ReadingSession.h"

namespace veskly {

using db::toSql;

ReadingSession ReadingSession::fromReader(const db::RowReader& r)
{
    // Filled by position: start, end and duration are all integers, so swapping two of them would
    // still compile.
    return ReadingSession { r.text(cId), r.text(cBookId), r.text(cBookTitle), r.text(cDate), r.integer(cStartMs),
        r.integer(cEndMs), r.integer(cDurationSeconds), r.optText(cStartCfi), r.optText(cEndCfi),
        r.optReal(cStartPercentage), r.optReal(cEndPercentage), r.integer(cPagesTurned) };
}

std::vector<db::SqlValue> ReadingSession::values() const
{
    return { toSql(id), toSql(bookId), toSql(bookTitle), toSql(date), toSql(startMs), toSql(endMs),
        toSql(durationSeconds), toSql(startCfi), toSql(endCfi), toSql(startPercentage), toSql(endPercentage),
        toSql(pagesTurned) };
}

ReadingSessionsCompanion ReadingSessionsCompanion::insert(const QString& id, const QString& bookId,
    const QString& bookTitle, const QString& date, qint64 startMs, qint64 endMs, qint64 durationSeconds)
{
    // Sets the seven fields the caller must supply; the start and end positions, percentages,
    // pages turned and rowid keep the companion's defaults.
    ReadingSessionsCompanion c;
    c.id = id;
    c.bookId = bookId;
    c.bookTitle = bookTitle;
    c.date = date;
    c.startMs = startMs;
    c.endMs = endMs;
    c.durationSeconds = durationSeconds;
    return c;
}

db::Companion ReadingSessionsCompanion::toCompanion() const
{
    db::Companion c(AppDatabase::readingSessions());
    c.put(0, id);
    c.put(1, bookId);
    c.put(2, bookTitle);
    c.put(3, date);
    c.put(4, startMs);
    c.put(5, endMs);
    c.put(6, durationSeconds);
    c.put(7, startCfi);
    c.put(8, endCfi);
    c.put(9, startPercentage);
    c.put(10, endPercentage);
    c.put(11, pagesTurned);
    if (rowid.present())
        c.rowid = rowid.get();
    return c;
}

} // namespace veskly
