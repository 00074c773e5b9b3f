/*
 * Turns the sync state of one record into JSON and back. toJson writes the basic keys each time
 * and the others only when they are set. fromJson reads them through small helpers that treat null
 * like a missing key and fail on a wrong type, so a key toJson left out comes back as the field's
 * default.
 */
#include "reader/data/sync/SyncStateEntry.h"

#include <cmath>

#include "reader/data/RecordJson.h"

namespace veskly {

namespace {

const Json* member(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<QString> optionalText(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        recordjson::fail(key, "text");
    return QString::fromStdString(value->get_ref<const std::string&>());
}

// A fraction is cut toward zero: 3.9 gives 3 and -3.9 gives -3. The range check comes before the
// conversion because casting NaN, infinity or a double too large for qint64 is undefined
// behaviour.
std::optional<qint64> truncatedNumber(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_integer())
        return value->get<qint64>();
    if (value->is_number_float()) {
        const double number = value->get<double>();
        if (!std::isfinite(number) || std::fabs(number) > 9.0e15)
            recordjson::fail(key, "a number in range");
        return qint64(std::trunc(number));
    }
    recordjson::fail(key, "a number");
}

} // namespace

// These names are written into the stored state and matched again when it is read, so a renamed
// key would leave the existing table unrecognized. The empty result is reached only by a value
// outside the enum.
QString syncTableKey(SyncTable table)
{
    switch (table) {
    case SyncTable::books:
        return QStringLiteral("books");
    case SyncTable::highlights:
        return QStringLiteral("highlights");
    case SyncTable::sessions:
        return QStringLiteral("sessions");
    }
    return {};
}

Json SyncStateEntry::toJson() const
{
    Json j = Json::object();
    j["etag"] = etag ? Json(toStd(*etag)) : Json(nullptr);
    j["status"] = toStd(status);
    j["rev"] = revision;
    j["updatedAt"] = toStd(updatedAt);
    j["removed"] = removed;
    if (wire)
        j["wire"] = *wire;
    if (fileSha256)
        j["fileSha256"] = toStd(*fileSha256);
    if (fileSize)
        j["fileSize"] = *fileSize;
    if (!progressAt.isEmpty())
        j["progressAt"] = toStd(progressAt);
    if (!editedAt.isEmpty())
        j["editedAt"] = toStd(editedAt);
    if (!contentDigest.isEmpty())
        j["contentDigest"] = toStd(contentDigest);
    if (base)
        j["base"] = *base;
    return j;
}

// A throw here costs more than one entry: readState catches it and marks the whole table
// unreadable.
SyncStateEntry SyncStateEntry::fromJson(const Json& json)
{
    if (!json.is_object())
        throw RecordReadError("sync state entry: expected an object");
    SyncStateEntry e;
    e.etag = optionalText(json, "etag");
    // An entry without a status counts as pending, not as synced. Any other text is taken as it
    // stands.
    e.status = optionalText(json, "status").value_or(pending);
    e.revision = truncatedNumber(json, "rev").value_or(0);
    e.updatedAt = optionalText(json, "updatedAt").value_or(QString());
    if (const Json* removed = member(json, "removed")) {
        if (!removed->is_boolean())
            recordjson::fail("removed", "a boolean");
        e.removed = removed->get<bool>();
    }
    if (const Json* wire = member(json, "wire")) {
        if (!wire->is_object())
            recordjson::fail("wire", "an object");
        e.wire = *wire;
    }
    e.fileSha256 = optionalText(json, "fileSha256");
    e.fileSize = truncatedNumber(json, "fileSize");
    e.progressAt = optionalText(json, "progressAt").value_or(QString());
    e.editedAt = optionalText(json, "editedAt").value_or(QString());
    e.contentDigest = optionalText(json, "contentDigest").value_or(QString());
    // A base that cannot be used only costs the merge its knowledge of deletions.
    if (const Json* base = member(json, "base"); base && base->is_object())
        e.base = *base;
    return e;
}

} // namespace veskly
