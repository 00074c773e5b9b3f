/*
 * Binds the row and companion records of the highlight tables to the db helpers. For each record a
 * compile-time list of member pointers says which members take part; reading a row, turning it
 * into values and building a companion all go through such a list, with no per-column code in the
 * methods. A companion starts in insert(), may have further slots assigned by the caller, and then
 * becomes a db::Companion through toCompanion().
 */
#include "HighlightRows.h"

#include "reader/core/RowFields.h"

namespace veskly {

namespace {

// Same order as the struct, with chapterTitle at position 0 and origin at 14. values() returns
// bare values without names, so their order is all that ties them to the columns when toString()
// passes them to rowText.
constexpr auto highlightFields = db::fields(&HighlightRow::chapterTitle, &HighlightRow::percentage, &HighlightRow::type,
    &HighlightRow::color, &HighlightRow::createdAtMs, &HighlightRow::updatedAtMs, &HighlightRow::anchorStatus,
    &HighlightRow::errorCount, &HighlightRow::prefix, &HighlightRow::suffix, &HighlightRow::textPayload,
    &HighlightRow::cfiRange, &HighlightRow::bookId, &HighlightRow::id, &HighlightRow::origin);

// A second list is needed because a member pointer belongs to one class: those of HighlightRow
// can't reach into HighlightsCompanion. A new column goes into both.
constexpr auto highlightCompanionFields
    = db::fields(&HighlightsCompanion::chapterTitle, &HighlightsCompanion::percentage, &HighlightsCompanion::type,
        &HighlightsCompanion::color, &HighlightsCompanion::createdAtMs, &HighlightsCompanion::updatedAtMs,
        &HighlightsCompanion::anchorStatus, &HighlightsCompanion::errorCount, &HighlightsCompanion::prefix,
        &HighlightsCompanion::suffix, &HighlightsCompanion::textPayload, &HighlightsCompanion::cfiRange,
        &HighlightsCompanion::bookId, &HighlightsCompanion::id, &HighlightsCompanion::origin);

constexpr auto noteFields = db::fields(&HighlightNoteRow::content, &HighlightNoteRow::createdAtMs,
    &HighlightNoteRow::updatedAtMs, &HighlightNoteRow::highlightId, &HighlightNoteRow::id);

constexpr auto noteCompanionFields
    = db::fields(&HighlightNotesCompanion::content, &HighlightNotesCompanion::createdAtMs,
        &HighlightNotesCompanion::updatedAtMs, &HighlightNotesCompanion::highlightId, &HighlightNotesCompanion::id);

constexpr auto aiThreadFields = db::fields(&HighlightAiThreadRow::id, &HighlightAiThreadRow::highlightId,
    &HighlightAiThreadRow::createdAtMs, &HighlightAiThreadRow::updatedAtMs, &HighlightAiThreadRow::model,
    &HighlightAiThreadRow::status, &HighlightAiThreadRow::messagesJson);

constexpr auto aiThreadCompanionFields = db::fields(&HighlightAiThreadsCompanion::id,
    &HighlightAiThreadsCompanion::highlightId, &HighlightAiThreadsCompanion::createdAtMs,
    &HighlightAiThreadsCompanion::updatedAtMs, &HighlightAiThreadsCompanion::model,
    &HighlightAiThreadsCompanion::status, &HighlightAiThreadsCompanion::messagesJson);

} // namespace

// A member left out of highlightFields would still compile and keep its default here, such as 0
// for percentage, whatever the database holds.
HighlightRow HighlightRow::fromReader(const db::RowReader& r)
{
    return db::readRecord(r, highlightFields);
}

std::vector<db::SqlValue> HighlightRow::values() const
{
    return db::valuesOf(*this, highlightFields);
}

HighlightNoteRow HighlightNoteRow::fromReader(const db::RowReader& r)
{
    return db::readRecord(r, noteFields);
}

std::vector<db::SqlValue> HighlightNoteRow::values() const
{
    return db::valuesOf(*this, noteFields);
}

HighlightAiThreadRow HighlightAiThreadRow::fromReader(const db::RowReader& r)
{
    return db::readRecord(r, aiThreadFields);
}

std::vector<db::SqlValue> HighlightAiThreadRow::values() const
{
    return db::valuesOf(*this, aiThreadFields);
}

// textPayload, cfiRange, bookId and id follow each other as plain strings, so swapped arguments
// compile without complaint.
HighlightsCompanion HighlightsCompanion::insert(const QString& chapterTitle, double percentage, qint64 createdAtMs,
    const QString& textPayload, const QString& cfiRange, const QString& bookId, const QString& id)
{
    HighlightsCompanion c;
    c.chapterTitle = chapterTitle;
    c.percentage = percentage;
    c.createdAtMs = createdAtMs;
    c.textPayload = textPayload;
    c.cfiRange = cfiRange;
    c.bookId = bookId;
    c.id = id;
    return c;
}

db::Companion HighlightsCompanion::toCompanion() const
{
    return db::companionOf(AppDatabase::highlights(), *this, highlightCompanionFields);
}

// The highlight's id comes before the note's own id; HighlightAiThreadsCompanion::insert takes the
// two the other way round.
HighlightNotesCompanion HighlightNotesCompanion::insert(
    const QString& content, qint64 createdAtMs, const QString& highlightId, const QString& id)
{
    HighlightNotesCompanion c;
    c.content = content;
    c.createdAtMs = createdAtMs;
    c.highlightId = highlightId;
    c.id = id;
    return c;
}

db::Companion HighlightNotesCompanion::toCompanion() const
{
    return db::companionOf(AppDatabase::highlightNotes(), *this, noteCompanionFields);
}

// status isn't among the parameters, so a caller that wants a particular one assigns it on the
// result before toCompanion().
HighlightAiThreadsCompanion HighlightAiThreadsCompanion::insert(
    const QString& id, const QString& highlightId, qint64 createdAtMs, const QString& messagesJson)
{
    HighlightAiThreadsCompanion c;
    c.id = id;
    c.highlightId = highlightId;
    c.createdAtMs = createdAtMs;
    c.messagesJson = messagesJson;
    return c;
}

db::Companion HighlightAiThreadsCompanion::toCompanion() const
{
    return db::companionOf(AppDatabase::highlightAiThreads(), *this, aiThreadCompanionFields);
}

} // namespace veskly
