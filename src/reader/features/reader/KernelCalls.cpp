/*
 * Builds JavaScript call statements as text. Values are turned into ordered JSON first, and call()
 * dumps each one into the argument list, so quoting and escaping are left to the JSON library.
 */
#include "KernelCalls.h"

namespace veskly::KernelCalls {

using Json = nlohmann::ordered_json;

Json text(const QString& value)
{
    return value.toStdString();
}

Json textOrNull(const std::optional<QString>& value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

QString call(const QString& name, const Json::array_t& args)
{
    QString out = name + QLatin1Char('(');
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            out += QStringLiteral(", ");
        // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would
        // throw; indent -1 keeps each argument on one line.
        out += QString::fromStdString(args[i].dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    return out + QStringLiteral(");");
}

Json highlightEntry(const Highlight& h)
{
    Json j;
    j["id"] = text(h.id);
    j["cfiRange"] = text(h.cfiRange);
    j["style"] = text(h.style().name());
    j["type"] = text(h.type.name());
    j["color"] = text(h.color.name());
    j["text"] = text(h.text);
    j["note"] = textOrNull(h.note());
    j["origin"] = text(h.origin.name());
    return j;
}

Json chapterEntries(const QList<Highlight>& highlights)
{
    // Starting from an explicit array makes an empty result dump as [] rather than null.
    Json list = Json::array();
    for (const Highlight& h : highlights) {
        if (h.origin != HighlightOrigin::chapter || h.notes.isEmpty())
            continue;
        Json e;
        e["cfi"] = text(h.cfiRange);
        e["count"] = h.notes.size();
        list.push_back(std::move(e));
    }
    return list;
}

} // namespace veskly::KernelCalls
