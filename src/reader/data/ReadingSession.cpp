/*
 * Converts reading-time records between their C++ members and database values. One field list for
 * the record and one for its companion drive the conversions, so a field left out of a list is
 * left out of what is built from it. ReadingSession::toCompanion() builds on insert() and then
 * sets the remaining columns.
 */
#include "ReadingSession.h"

#include "reader/core/RowFields.h"

namespace veskly {

namespace {

// Keeps the order of the members and of ReadingSession::Column; a new field has to be added in all
// three places and in the list below.
constexpr auto sessionFields = db::fields(&ReadingSession::id, &ReadingSession::bookId, &ReadingSession::bookTitle,
    &ReadingSession::date, &ReadingSession::startMs, &ReadingSession::endMs, &ReadingSession::durationSeconds,
    &ReadingSession::startCfi, &ReadingSession::endCfi, &ReadingSession::startPercentage,
    &ReadingSession::endPercentage, &ReadingSession::pagesTurned);

constexpr auto sessionCompanionFields = db::fields(&ReadingSessionsCompanion::id, &ReadingSessionsCompanion::bookId,
    &ReadingSessionsCompanion::bookTitle, &ReadingSessionsCompanion::date, &ReadingSessionsCompanion::startMs,
    &ReadingSessionsCompanion::endMs, &ReadingSessionsCompanion::durationSeconds, &ReadingSessionsCompanion::startCfi,
    &ReadingSessionsCompanion::endCfi, &ReadingSessionsCompanion::startPercentage,
    &ReadingSessionsCompanion::endPercentage, &ReadingSessionsCompanion::pagesTurned);

} // namespace

ReadingSession ReadingSession::fromReader(const db::RowReader& r)
{
    return db::readRecord(r, sessionFields);
}

std::vector<db::SqlValue> ReadingSession::values() const
{
    return db::valuesOf(*this, sessionFields);
}

ReadingSessionsCompanion ReadingSessionsCompanion::insert(const QString& id, const QString& bookId,
    const QString& bookTitle, const QString& date, qint64 startMs, qint64 endMs, qint64 durationSeconds)
{
    // The fields not given here stay as db::Value builds them by default, for the caller to set.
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

db::Companion ReadingSession::toCompanion() const
{
    ReadingSessionsCompanion c
        = ReadingSessionsCompanion::insert(id, bookId, bookTitle, date, startMs, endMs, durationSeconds);
    // Assigned even when the optional is empty, so an upsert can replace an older value with null.
    c.startCfi = startCfi;
    c.endCfi = endCfi;
    c.startPercentage = startPercentage;
    c.endPercentage = endPercentage;
    c.pagesTurned = pagesTurned;
    return c.toCompanion();
}

db::Companion ReadingSessionsCompanion::toCompanion() const
{
    return db::companionOf(AppDatabase::readingSessions(), *this, sessionCompanionFields);
}

} // namespace veskly
