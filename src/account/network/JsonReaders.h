#pragma once

#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

namespace veskly {

using Json = nlohmann::ordered_json;

// Every reader here follows one rule: a missing key and a null value are the same, no value. A value
// of another kind is where the two families differ, by where the JSON comes from:
//  - json*: server answers, whose typing is loose by nature ("12" for 12, 1 for true). They
//    convert what they can and otherwise fall back to the default; they never throw.
//  - jsonread::opt*/req*: our own records and the reading kernel's messages. A value of another
//    kind is a fault there, refused with JsonReadError naming the key; what that means (skip the
//    record, drop the message) is the caller's decision.
// Where a whole number is wanted, the loose readers cut a fraction toward zero (as servers mean
// it) and the strict ones floor it (as stored times are read everywhere else).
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

// A record or message could not be read: a required key is missing or a key holds the wrong kind
// of value.
class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace jsonread {

// The value under key, or nullptr for a missing key and a null value alike.
const Json* find(const Json& object, const char* key);
[[noreturn]] void fail(const char* key, const char* expected);

std::optional<QString> optText(const Json& object, const char* key);
QString reqText(const Json& object, const char* key);
std::optional<double> optNumber(const Json& object, const char* key);
std::optional<qint64> optInt(const Json& object, const char* key);
std::optional<bool> optBool(const Json& object, const char* key);
const Json* optObject(const Json& object, const char* key);
const Json* optArray(const Json& object, const char* key);
// The elements of a list-valued key that are JSON objects; a missing or null key gives none.
std::vector<const Json*> objectList(const Json& object, const char* key);

} // namespace jsonread

} // namespace veskly
