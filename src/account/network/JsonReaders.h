#pragma once

#include <QString>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace veskly {

using Json = nlohmann::ordered_json;

// Tolerant readers for loosely typed server values: they never throw, they fall back to a default.
qint64 jsonInt(const Json& value, qint64 defaultValue = 0);
QString jsonString(const Json& value, const QString& defaultValue = {});
bool jsonBool(const Json& value, bool defaultValue = false);
std::optional<Json> jsonMap(const Json& value);
std::vector<Json> jsonMapList(const Json& value);

// The entry under key, or null when the value is no object or lacks the key.
const Json& jsonField(const Json& object, const char* key);
// Any value in text form: a text as it is, anything else as its JSON text.
QString jsonTextForm(const Json& value);

QString toQString(const std::string& utf8);
std::string toStd(const QString& text);

} // namespace veskly
