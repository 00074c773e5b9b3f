/*
 * Converts feedback reports and their attachments from the server's loosely typed JSON, and
 * attachments back to JSON. Reading does not fail on a wrong kind of value: the loose readers
 * convert it or use a default. The raw status number is kept in the item and mapped to a status
 * and label only when asked for.
 */
#include "account/models/Feedback.h"

namespace veskly {

Json FeedbackAttachment::toJson() const
{
    // Json is an ordered type, so the keys are written out in the order they are assigned here.
    Json object = Json::object();
    object["url"] = toStd(url);
    object["name"] = toStd(name);
    object["mime"] = toStd(mime);
    object["size"] = size;
    object["kind"] = toStd(kind);
    return object;
}

FeedbackAttachment FeedbackAttachment::fromJson(const Json& object)
{
    FeedbackAttachment attachment;
    attachment.url = jsonString(jsonField(object, "url"));
    attachment.name = jsonString(jsonField(object, "name"));
    attachment.mime = jsonString(jsonField(object, "mime"));
    attachment.size = jsonInt(jsonField(object, "size"));
    const QString kind = jsonString(jsonField(object, "kind"));
    // Applied to an empty text as well as a missing key, so kind is not empty after reading.
    attachment.kind = kind.isEmpty() ? QStringLiteral("image") : kind;
    return attachment;
}

FeedbackStatus feedbackStatusOf(qint64 status)
{
    if (status == 0)
        return FeedbackStatus::pending;
    if (status == 1)
        return FeedbackStatus::processing;
    return FeedbackStatus::done;
}

QString feedbackStatusLabel(FeedbackStatus status)
{
    switch (status) {
    case FeedbackStatus::pending:
        return QStringLiteral("待处理");
    case FeedbackStatus::processing:
        return QStringLiteral("处理中");
    // Leaves the switch for the shared return below, which also serves a value outside the
    // enumerators.
    case FeedbackStatus::done:
        break;
    }
    return QStringLiteral("已处理");
}

QString FeedbackItem::deviceBadge() const
{
    // Trimmed and lowered first, so " Android " matches and a text of blanks counts as no device.
    const QString device = deviceType.trimmed().toLower();
    if (device.isEmpty())
        return {};
    if (device == QLatin1String("android"))
        return QStringLiteral("📱");
    if (device == QLatin1String("ios"))
        return QStringLiteral("🍎");
    return QStringLiteral("💻");
}

// Either sign is enough: kind "file" with mime "image/png" is a picture, and so is kind "image"
// with an empty mime. Both comparisons are case-sensitive.
bool FeedbackItem::isImage(const FeedbackAttachment& attachment)
{
    return attachment.kind == QLatin1String("image") || attachment.mime.startsWith(QLatin1String("image/"));
}

FeedbackItem FeedbackItem::fromJson(const Json& object)
{
    FeedbackItem item;
    item.title = jsonString(jsonField(object, "title"));
    item.content = jsonString(jsonField(object, "content"));
    // A missing or unreadable status becomes 0 and so shows as pending; the text "1" reads as 1,
    // processing.
    item.status = jsonInt(jsonField(object, "status"));
    item.reply = jsonString(jsonField(object, "reply"));
    item.deviceType = jsonString(jsonField(object, "deviceType"));
    // jsonMapList returns copies and drops elements that are not objects, so each entry here is an
    // object.
    for (const Json& entry : jsonMapList(jsonField(object, "attachments"))) {
        FeedbackAttachment attachment = FeedbackAttachment::fromJson(entry);
        if (!attachment.url.isEmpty())
            item.attachments.append(std::move(attachment));
    }
    item.createdAt = jsonInt(jsonField(object, "createdAt"));
    return item;
}

} // namespace veskly
