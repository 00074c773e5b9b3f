/*
 * Moves highlights, their notes and their AI threads between C++ structs and database rows by
 * column position. Rows come in through fromReader and go back out as a value list from values,
 * while the companions carry writes in which some fields may be left unset: insert fills the
 * required ones and toCompanion binds them to a table. Each table has one column order shared by
 * all three paths, so adding or moving a column means changing fromReader, values and toCompanion
 * together.
 */
#include "HighlightRows.h"

namespace veskly {

using db::toSql;

// Indexes are positions in the result row, so a query feeding this must yield the columns in the
// order used by values: position 5, for example, is updatedAtMs in both. Positions 5, 8 and 9 use
// the optional readers, since an update time, prefix or suffix may be absent.
HighlightRow HighlightRow::fromReader(const db::RowReader& r)
{
    return HighlightRow { r.text(0), r.real(1), r.text(2), r.text(3), r.integer(4), r.optInteger(5), r.text(6),
        r.integer(7), r.optText(8), r.optText(9), r.text(10), r.text(11), r.text(12), r.text(13), r.text(14) };
}

std::vector<db::SqlValue> HighlightRow::values() const
{
    return { toSql(chapterTitle), toSql(percentage), toSql(type), toSql(color), toSql(createdAtMs), toSql(updatedAtMs),
        toSql(anchorStatus), toSql(errorCount), toSql(prefix), toSql(suffix), toSql(textPayload), toSql(cfiRange),
        toSql(bookId), toSql(id), toSql(origin) };
}

HighlightNoteRow HighlightNoteRow::fromReader(const db::RowReader& r)
{
    return HighlightNoteRow { r.text(0), r.integer(1), r.optInteger(2), r.text(3), r.text(4) };
}

std::vector<db::SqlValue> HighlightNoteRow::values() const
{
    return { toSql(content), toSql(createdAtMs), toSql(updatedAtMs), toSql(highlightId), toSql(id) };
}

HighlightAiThreadRow HighlightAiThreadRow::fromReader(const db::RowReader& r)
{
    return HighlightAiThreadRow { r.text(0), r.text(1), r.integer(2), r.optInteger(3), r.optText(4), r.text(5),
        r.text(6) };
}

// Here id comes first, at position 0, whereas highlights keep it at 13 and notes at 4; an index
// can't be carried over from one table to another.
std::vector<db::SqlValue> HighlightAiThreadRow::values() const
{
    return { toSql(id), toSql(highlightId), toSql(createdAtMs), toSql(updatedAtMs), toSql(model), toSql(status),
        toSql(messagesJson) };
}

// Takes just the fields a new highlight must supply; type, color, origin, anchorStatus and the
// others stay as the companion's defaults until the caller assigns them. The last four arguments
// are all strings, so swapping two of them still compiles.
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
    db::Companion c(AppDatabase::highlights());
    c.put(0, chapterTitle);
    c.put(1, percentage);
    c.put(2, type);
    c.put(3, color);
    c.put(4, createdAtMs);
    c.put(5, updatedAtMs);
    c.put(6, anchorStatus);
    c.put(7, errorCount);
    c.put(8, prefix);
    c.put(9, suffix);
    c.put(10, textPayload);
    c.put(11, cfiRange);
    c.put(12, bookId);
    c.put(13, id);
    c.put(14, origin);
    // The rowid lies outside the numbered columns and is read only after present confirms that it
    // was set.
    if (rowid.present())
        c.rowid = rowid.get();
    return c;
}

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
    db::Companion c(AppDatabase::highlightNotes());
    c.put(0, content);
    c.put(1, createdAtMs);
    c.put(2, updatedAtMs);
    c.put(3, highlightId);
    c.put(4, id);
    if (rowid.present())
        c.rowid = rowid.get();
    return c;
}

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
    db::Companion c(AppDatabase::highlightAiThreads());
    c.put(0, id);
    c.put(1, highlightId);
    c.put(2, createdAtMs);
    c.put(3, updatedAtMs);
    c.put(4, model);
    c.put(5, status);
    c.put(6, messagesJson);
    if (rowid.present())
        c.rowid = rowid.get();
    return c;
}

} // namespace veskly
