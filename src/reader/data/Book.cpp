/*
 * Makes changed copies of a book record and converts records to and from the JSON they are stored
 * as. Writing and reading share the same keys, so a key renamed in toJson has to be renamed in
 * fromJson too, or stored books fail to load or lose that value. The two on-disk flags stay out of
 * the JSON, so a record read back starts with their defaults.
 */
#include "Book.h"

namespace veskly {

using namespace recordjson;

Book Book::copyWith(const Changes& c) const
{
    Book b = *this;
    if (c.title)
        b.title = *c.title;
    if (c.author)
        b.author = *c.author;
    // An unset argument means no change, so a copy can replace the cover, the position or the
    // reading time but cannot clear them.
    if (c.coverPath)
        b.coverPath = c.coverPath;
    if (c.lastCfi)
        b.lastCfi = c.lastCfi;
    if (c.lastPercentage)
        b.lastPercentage = *c.lastPercentage;
    if (c.lastReadAt)
        b.lastReadAt = c.lastReadAt;
    if (c.bookmarks)
        b.bookmarks = *c.bookmarks;
    if (c.highlights)
        b.highlights = *c.highlights;
    return b;
}

Json Book::toJson() const
{
    Json j = Json::object();
    j["id"] = str(id);
    j["title"] = str(title);
    j["author"] = str(author);
    j["filePath"] = str(filePath);
    j["format"] = str(format.name());
    j["addedAt"] = msOf(addedAt);
    j["coverPath"] = textOrNull(coverPath);
    j["lastCfi"] = textOrNull(lastCfi);
    j["lastPercentage"] = double(lastPercentage);
    j["lastReadAt"] = msOrNull(lastReadAt);
    Json marks = Json::array();
    for (const Bookmark& m : bookmarks)
        marks.push_back(m.toJson());
    j["bookmarks"] = std::move(marks);
    Json list = Json::array();
    for (const Highlight& h : highlights)
        list.push_back(h.toJson());
    j["highlights"] = std::move(list);
    return j;
}

Book Book::fromJson(const Json& json)
{
    Book b;
    b.id = reqText(json, "id");
    b.title = reqText(json, "title");
    b.author = optText(json, "author").value_or(QString());
    b.filePath = reqText(json, "filePath");
    b.addedAt = reqTime(json, "addedAt");
    const auto format = optText(json, "format");
    // A record without a format takes it from its file path, so filePath has to be read before
    // this line.
    b.format = format ? BookFormat::fromString(format) : BookFormat::fromPath(b.filePath);
    b.coverPath = optText(json, "coverPath");
    b.lastCfi = optText(json, "lastCfi");
    b.lastPercentage = optNumber(json, "lastPercentage").value_or(0.0);
    b.lastReadAt = optTime(json, "lastReadAt");
    for (const Json* m : objectList(json, "bookmarks"))
        b.bookmarks.append(Bookmark::fromJson(*m));
    for (const Json* h : objectList(json, "highlights"))
        b.highlights.append(Highlight::fromJson(*h));
    return b;
}

} // namespace veskly
