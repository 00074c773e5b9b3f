/*
 * Copies a thought with new content and converts it to and from JSON, filling in what a record
 * lacks instead of refusing it.
 */
#include "HighlightNote.h"

#include "platform/Clock.h"

namespace veskly {

using namespace recordjson;

HighlightNote HighlightNote::copyWith(const QString& newContent, const std::optional<QDateTime>& newUpdatedAt) const
{
    HighlightNote n = *this;
    n.content = newContent;
    if (newUpdatedAt)
        n.updatedAt = newUpdatedAt;
    return n;
}

Json HighlightNote::toJson() const
{
    Json j = Json::object();
    j["id"] = str(id);
    j["content"] = str(content);
    j["createdAt"] = msOf(createdAt);
    j["updatedAt"] = msOrNull(updatedAt);
    return j;
}

HighlightNote HighlightNote::fromJson(const Json& json)
{
    HighlightNote n;
    const auto createdMs = optInt(json, "createdAt");
    // A record without a creation time takes the current one, which also goes into the id when
    // that is missing too; such a thought gets a different id when read again later.
    const qint64 fallbackMs = createdMs ? *createdMs : Clock::current().nowMs();
    n.id = optText(json, "id").value_or(QStringLiteral("note-") + QString::number(fallbackMs));
    n.content = optText(json, "content").value_or(QString());
    n.createdAt = createdMs ? fromMs(*createdMs) : Clock::current().now();
    n.updatedAt = optTime(json, "updatedAt");
    return n;
}

} // namespace veskly
