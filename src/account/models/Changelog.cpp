/*
 * Reads a changelog record into sections and lines, then renders it as one announcement text.
 * Reading is loose about single values, which become text whatever their kind, but strict about
 * structure: a list field holding something else throws. The rendering keeps the record's order
 * and does not sort or group sections by type.
 */
#include "account/models/Changelog.h"

#include "account/models/AccountSession.h" // RecordFormatError

namespace veskly {

namespace {
// Any value as its text form; missing or null gives the fallback.
QString textOf(const Json& value, const QString& fallback)
{
    return value.is_null() ? fallback : jsonTextForm(value);
}

// Null passes through for a missing key, so callers still test is_array. The result refers into
// object, which must outlive it.
const Json& listOrNull(const Json& object, const char* key, const char* what)
{
    const Json& value = jsonField(object, key);
    if (!value.is_null() && !value.is_array())
        throw RecordFormatError(std::string(what) + " is not a list");
    return value;
}
} // namespace

ChangeSection ChangeSection::fromJson(const Json& object)
{
    ChangeSection section;
    section.type = textOf(jsonField(object, "type"), QStringLiteral("other"));
    section.title = textOf(jsonField(object, "title"), {});
    const Json& items = listOrNull(object, "items", "items");
    if (items.is_array()) {
        // A null item is kept as the word "null", so the section has as many lines as the record.
        for (const Json& item : items)
            section.items.append(item.is_null() ? QStringLiteral("null") : jsonTextForm(item));
    }
    return section;
}

Changelog Changelog::fromJson(const Json& object)
{
    if (!object.is_object())
        throw RecordFormatError("changelog is not an object");
    Changelog changelog;
    changelog.version = textOf(jsonField(object, "version"), {});
    changelog.date = textOf(jsonField(object, "date"), {});
    const Json& changes = listOrNull(object, "changes", "changes");
    if (changes.is_array()) {
        for (const Json& element : changes) {
            if (element.is_object())
                changelog.changes.append(ChangeSection::fromJson(element));
        }
    }
    return changelog;
}

QString Changelog::toShareText(const QString& productName, const QString& downloadLink) const
{
    // Product "Demo" with version "1.2" starts the text as "【Demo v1.2 更新日志】", followed directly
    // by the date.
    QString text = QStringLiteral("【") + productName + QLatin1Char(' ') + QLatin1Char('v') + version
        + QStringLiteral(" 更新日志】") + date;
    // The stock line stands in only when there are no sections at all; a section without items
    // still prints its title.
    if (changes.isEmpty())
        text += QStringLiteral("\n\n- 本次更新包含稳定性与体验优化");
    for (const ChangeSection& section : changes) {
        text += QStringLiteral("\n\n· ") + section.title;
        for (const QString& item : section.items)
            text += QStringLiteral("\n- ") + item;
    }
    if (!downloadLink.isEmpty())
        text += QStringLiteral("\n\n下载地址：") + downloadLink;
    return text;
}

} // namespace veskly
