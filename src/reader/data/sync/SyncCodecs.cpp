/*
 * Turns books, highlights and reading sessions with their sync state into JSON records and back.
 * Each decode starts with the shared reader of id and sync fields, and gives nullopt when the
 * value is no object or has no usable id; a field of the wrong type or out of range goes to fail
 * instead. The etag comes from the caller, since the records don't carry it. Each encode writes
 * the row's own fields and the shared ones, and removed books and highlights shrink to a record
 * with blank content.
 */
#include "reader/data/sync/SyncCodecs.h"

#include <QDir>

#include "account/cloud/engine/SyncRules.h"
#include "account/network/JsonReaders.h"

namespace veskly {

using namespace recordjson;

namespace {

// The common sync fields; false when the record has no usable id.
bool readSyncFields(const Json& object, SyncStateEntry& state, QString& id)
{
    // A numeric id is accepted too and kept in its text form, so an id of 42 becomes "42". Any
    // other type leaves id empty, which ends in false below.
    const Json& idValue = jsonField(object, "id");
    if (idValue.is_string() || idValue.is_number())
        id = jsonTextForm(idValue);
    if (id.isEmpty())
        return false;
    if (const Json* removed = find(object, "removed")) {
        if (!removed->is_boolean())
            fail("removed", "a boolean");
        state.removed = removed->get<bool>();
    }
    if (const Json* revision = find(object, "revision")) {
        if (!revision->is_number())
            fail("revision", "a number");
        const double number = revision->get<double>();
        // The range is checked before the conversion because casting NaN, infinity or a too large
        // double to qint64 is undefined. The limit lies just under 2^53, up to which a double
        // holds whole numbers exactly.
        if (!std::isfinite(number) || std::fabs(number) > 9.0e15)
            fail("revision", "a number in range");
        // Integers are read directly, and a fractional revision is cut toward zero: 7.9 becomes 7
        // and -7.9 becomes -7.
        state.revision = revision->is_number_integer() ? revision->get<qint64>() : qint64(std::trunc(number));
    }
    state.updatedAt = optText(object, "updatedAt").value_or(QString());
    // The status is not part of the record, so a decoded row counts as synced until a caller sets
    // something else.
    state.status = SyncStateEntry::synced;
    return true;
}

// Writes only what other devices need: the etag and the status stay local.
void writeSyncFields(Json& j, const SyncStateEntry& state)
{
    j["updatedAt"] = str(state.updatedAt);
    j["revision"] = state.revision;
    j["removed"] = state.removed;
}

// Reads a number as a whole one, cut toward zero, so 1500.8 gives 1500. Only a missing value
// yields the fallback; one that is not finite or too large fails. Sizes, durations and page counts
// go through here as well as times.
qint64 truncatedMs(const Json& object, const char* key, qint64 fallback)
{
    const auto number = optNumber(object, key);
    if (!number)
        return fallback;
    if (!std::isfinite(*number) || std::fabs(*number) > 8.0e15)
        fail(key, "a time in range");
    return qint64(std::trunc(*number));
}

QString textOr(const Json& object, const char* key)
{
    return optText(object, key).value_or(QString());
}

} // namespace

// Holds just the title, author and bookmarks. The reading position is left out, so two copies of a
// book that differ only in progress give equal results, while a changed order of bookmarks counts
// as a difference.
Json bookEditFields(const Book& book)
{
    Json j = Json::object();
    j["title"] = str(book.title);
    j["author"] = str(book.author);
    Json marks = Json::array();
    for (const Bookmark& b : book.bookmarks)
        marks.push_back(b.toJson());
    j["bookmarks"] = std::move(marks);
    return j;
}

// Stands in for the book of a removed record, which has no content to restore. The path ends in
// .epub whatever the book was, because a removed record carries no format.
Book BookSyncCodec::placeholder(const QString& id) const
{
    Book book;
    book.id = id;
    book.filePath = QDir(m_booksFolder).filePath(id + QStringLiteral(".epub"));
    book.addedAt = fromMs(0);
    return book;
}

Json BookSyncCodec::encode(const BookSyncRow& row) const
{
    Json j = Json::object();
    // A removed book keeps the same basic keys with blank values, so readers still find them. The
    // file hash, file size and the two merge times are not written.
    if (row.state.removed) {
        j["id"] = str(row.id);
        j["title"] = "";
        j["author"] = "";
        j["addedAt"] = 0;
        j["lastPercentage"] = 0.0;
        j["bookmarks"] = Json::array();
        writeSyncFields(j, row.state);
        return j;
    }
    const Book& book = row.value;
    j["id"] = str(book.id);
    j["title"] = str(book.title);
    j["author"] = str(book.author);
    // Written for PDFs only; for other books the key is absent and decode passes that absence to
    // BookFormat::fromString.
    if (book.format == BookFormat::pdf)
        j["format"] = "pdf";
    j["addedAt"] = msOf(book.addedAt);
    j["lastReadAt"] = msOrNull(book.lastReadAt);
    j["lastCfi"] = textOrNull(book.lastCfi);
    j["lastPercentage"] = double(book.lastPercentage);
    if (row.state.fileSha256)
        j["fileSha256"] = str(*row.state.fileSha256);
    if (row.state.fileSize)
        j["fileSize"] = *row.state.fileSize;
    Json marks = Json::array();
    for (const Bookmark& b : book.bookmarks)
        marks.push_back(b.toJson());
    j["bookmarks"] = std::move(marks);
    writeSyncFields(j, row.state);
    // When the reading position and the rest last changed: lets a device merge a progress save
    // with an edit made elsewhere instead of one overwriting the other.
    if (!row.state.progressAt.isEmpty())
        j["progressAt"] = str(row.state.progressAt);
    if (!row.state.editedAt.isEmpty())
        j["editedAt"] = str(row.state.editedAt);
    return j;
}

std::optional<BookSyncRow> BookSyncCodec::decode(const Json& object, std::optional<QString> etag) const
{
    BookSyncRow row;
    if (!object.is_object() || !readSyncFields(object, row.state, row.id))
        return std::nullopt;
    row.state.etag = std::move(etag);
    if (const Json* sha = find(object, "fileSha256")) {
        if (!sha->is_string())
            fail("fileSha256", "text");
        row.state.fileSha256 = qstr(sha->get<std::string>());
    }
    // The check keeps an unknown size unset; without it a missing field would read as a size of 0.
    if (find(object, "fileSize"))
        row.state.fileSize = truncatedMs(object, "fileSize", 0);
    row.state.progressAt = textOr(object, "progressAt");
    row.state.editedAt = textOr(object, "editedAt");
    // Must come after the sync state is filled and before the content is read, so that the blank
    // values of a removed record never pass for a real title or position.
    if (row.state.removed) {
        row.value = placeholder(row.id);
        return row;
    }
    Book& book = row.value;
    book.id = row.id;
    book.format = BookFormat::fromString(optText(object, "format"));
    book.title = textOr(object, "title");
    book.author = textOr(object, "author");
    // The file path is never sent, as it differs between devices. It is rebuilt from this device's
    // books folder, the id and the format, so the format has to be read first.
    book.filePath
        = QDir(m_booksFolder)
              .filePath(row.id + (book.format == BookFormat::pdf ? QStringLiteral(".pdf") : QStringLiteral(".epub")));
    book.addedAt = fromMs(truncatedMs(object, "addedAt", 0));
    // A book without this field stays unread instead of being dated to the epoch.
    if (find(object, "lastReadAt"))
        book.lastReadAt = fromMs(truncatedMs(object, "lastReadAt", 0));
    book.lastCfi = optText(object, "lastCfi");
    book.lastPercentage = optNumber(object, "lastPercentage").value_or(0.0);
    for (const Json* mark : objectList(object, "bookmarks"))
        book.bookmarks.append(Bookmark::fromJson(*mark));
    return row;
}

Json HighlightSyncCodec::encode(const HighlightSyncRow& row) const
{
    const Highlight& h = row.value;
    Json j = Json::object();
    // The book id survives removal, so the deletion can still be tied to its book.
    if (row.state.removed) {
        j["id"] = str(row.id);
        j["bookId"] = str(h.bookId);
        j["cfiRange"] = "";
        j["text"] = "";
        j["chapterTitle"] = "";
        j["percentage"] = 0.0;
        j["createdAt"] = 0;
        writeSyncFields(j, row.state);
        return j;
    }
    j["id"] = str(h.id);
    j["bookId"] = str(h.bookId);
    j["cfiRange"] = str(h.cfiRange);
    j["text"] = str(h.text);
    // Prefix and suffix are left out when unset, so that decode can tell a missing one from an
    // empty one.
    if (h.prefix)
        j["prefix"] = str(*h.prefix);
    if (h.suffix)
        j["suffix"] = str(*h.suffix);
    j["chapterTitle"] = str(h.chapterTitle);
    j["percentage"] = double(h.percentage);
    j["type"] = str(h.type.name());
    j["color"] = str(h.color.name());
    Json notes = Json::array();
    for (const HighlightNote& n : h.notes)
        notes.push_back(n.toJson());
    j["notes"] = std::move(notes);
    j["origin"] = str(h.origin.name());
    Json threads = Json::array();
    for (const AiThread& t : h.aiThreads)
        threads.push_back(t.toJson());
    j["aiThreads"] = std::move(threads);
    j["createdAt"] = msOf(h.createdAt);
    writeSyncFields(j, row.state);
    return j;
}

std::optional<HighlightSyncRow> HighlightSyncCodec::decode(const Json& object, std::optional<QString> etag) const
{
    HighlightSyncRow row;
    if (!object.is_object() || !readSyncFields(object, row.state, row.id))
        return std::nullopt;
    row.state.etag = std::move(etag);
    // Removed records take the same path as live ones. They have no type or color, so fromName
    // gets an empty string for both.
    Highlight& h = row.value;
    h.id = row.id;
    h.bookId = textOr(object, "bookId");
    h.cfiRange = textOr(object, "cfiRange");
    h.text = textOr(object, "text");
    h.prefix = optText(object, "prefix");
    h.suffix = optText(object, "suffix");
    h.chapterTitle = textOr(object, "chapterTitle");
    h.percentage = optNumber(object, "percentage").value_or(0.0);
    h.type = HighlightType::fromName(textOr(object, "type"));
    h.color = HighlightColor::fromName(textOr(object, "color"));
    for (const Json* note : objectList(object, "notes"))
        h.notes.append(HighlightNote::fromJson(*note));
    for (const Json* thread : objectList(object, "aiThreads"))
        h.aiThreads.append(AiThread::fromJson(*thread));
    h.origin = HighlightOrigin::fromString(optText(object, "origin"));
    h.createdAt = fromMs(truncatedMs(object, "createdAt", 0));
    return row;
}

Json ReadingSessionSyncCodec::encode(const SessionSyncRow& row) const
{
    const ReadingSession& s = row.value;
    Json j = Json::object();
    j["v"] = 1;
    j["id"] = str(s.id);
    j["bookId"] = str(s.bookId);
    j["bookTitle"] = str(s.bookTitle);
    j["date"] = str(s.date);
    j["startMs"] = s.startMs;
    j["endMs"] = s.endMs;
    j["durationSeconds"] = s.durationSeconds;
    j["pagesTurned"] = s.pagesTurned;
    writeSyncFields(j, row.state);
    // Overwrites what writeSyncFields has just set, so it must follow that call: a session is sent
    // as present even if its state says removed.
    j["removed"] = false;
    return j;
}

std::optional<SessionSyncRow> ReadingSessionSyncCodec::decode(const Json& object, std::optional<QString> etag) const
{
    SessionSyncRow row;
    if (!object.is_object() || !readSyncFields(object, row.state, row.id))
        return std::nullopt;
    row.state.etag = std::move(etag);
    ReadingSession& s = row.value;
    s.id = row.id;
    s.durationSeconds = truncatedMs(object, "durationSeconds", 0);
    s.startMs = truncatedMs(object, "startMs", 0);
    // Needs startMs to be read first: a session without an end gets its start as the end, a span
    // of zero length.
    s.endMs = truncatedMs(object, "endMs", s.startMs);
    s.pagesTurned = truncatedMs(object, "pagesTurned", 0);
    s.bookId = textOr(object, "bookId");
    s.bookTitle = textOr(object, "bookTitle");
    s.date = textOr(object, "date");
    // A record without its own update time takes the end of the session, scaled from milliseconds
    // by 1000: an endMs of 2000 passes 2000000. The limit in truncatedMs keeps the product at
    // 8.0e18 or less, within the qint64 maximum of about 9.22e18.
    if (!find(object, "updatedAt"))
        row.state.updatedAt = syncTimeText(s.endMs * 1000);
    return row;
}

} // namespace veskly
