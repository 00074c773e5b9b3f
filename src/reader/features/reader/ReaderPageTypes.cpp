/*
 * Builds the contents tree and the search hits from the kernel's JSON. Missing or null fields
 * become empty, while a field of the wrong type throws std::invalid_argument, which the caller has
 * to catch.
 */
#include "ReaderPageTypes.h"

#include <stdexcept>

namespace veskly {

namespace {
// Missing or null gives an empty text; any other non-text value is a malformed message.
QString textOf(const nlohmann::ordered_json& json, const char* key)
{
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
    return QString::fromStdString(it->get<std::string>());
}
} // namespace

TocItem TocItem::fromJson(const nlohmann::ordered_json& json)
{
    TocItem item { textOf(json, "href"), textOf(json, "label").trimmed(), {} };
    // The id is not kept; it is read so that one of the wrong type still refuses the message.
    textOf(json, "id");
    auto sub = json.find("subitems");
    if (sub != json.end() && !sub->is_null() && !sub->is_array())
        throw std::invalid_argument("\"subitems\" is not a list");
    // Children are built by recursion, and list entries that are not objects are skipped.
    if (sub != json.end() && sub->is_array())
        for (const auto& child : *sub)
            if (child.is_object())
                item.subitems.append(fromJson(child));
    return item;
}

SearchMatchResult SearchMatchResult::fromJson(const nlohmann::ordered_json& json)
{
    return { textOf(json, "cfi"), textOf(json, "excerpt").trimmed(), textOf(json, "href") };
}

} // namespace veskly
