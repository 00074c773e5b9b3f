/*
 * Turns a bookmark into a JSON object and back; both directions spell the same five keys, so
 * renaming one on one side alone loses that field on reload.
 */
#include "Bookmark.h"

namespace veskly {

using namespace recordjson;

Json Bookmark::toJson() const
{
    Json j = Json::object();
    j["id"] = str(id);
    j["cfi"] = str(cfi);
    j["chapterTitle"] = str(chapterTitle);
    j["percentage"] = percentage;
    j["createdAt"] = msOf(createdAt);
    return j;
}

Bookmark Bookmark::fromJson(const Json& json)
{
    Bookmark b;
    b.id = reqText(json, "id");
    b.cfi = reqText(json, "cfi");
    // Title and percentage have fallbacks, an empty string and 0.0, when the optional read yields
    // nothing.
    b.chapterTitle = optText(json, "chapterTitle").value_or(QString());
    b.percentage = optNumber(json, "percentage").value_or(0.0);
    b.createdAt = reqTime(json, "createdAt");
    return b;
}

} // namespace veskly
