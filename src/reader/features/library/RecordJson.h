#pragma once

#include <QDateTime>
#include <QString>

#include <cmath>
#include <optional>
#include <vector>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "reader/core/LocalTime.h"

namespace veskly {

using Json = nlohmann::ordered_json;

// A record's JSON could not be read: a required key is missing or a key holds the wrong kind of
// value. What that means is the caller's decision.
class RecordReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace recordjson {

inline std::string str(const QString& s)
{
    return s.toStdString();
}

inline QString qstr(const std::string& s)
{
    return QString::fromStdString(s);
}

inline qint64 msOf(const QDateTime& t)
{
    return t.toMSecsSinceEpoch();
}

inline QDateTime fromMs(qint64 ms)
{
    return localTimeFromMs(ms);
}

inline Json msOrNull(const std::optional<QDateTime>& t)
{
    return t ? Json(msOf(*t)) : Json(nullptr);
}

inline Json textOrNull(const std::optional<QString>& s)
{
    return s ? Json(str(*s)) : Json(nullptr);
}

// The value under key, or nullptr for a missing key and a null value alike.
inline const Json* find(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return nullptr;
    return &*it;
}

[[noreturn]] inline void fail(const char* key, const char* expected)
{
    throw RecordReadError(std::string("key \"") + key + "\": expected " + expected);
}

inline std::optional<QString> optText(const Json& obj, const char* key)
{
    const Json* v = find(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        fail(key, "text");
    return qstr(v->get<std::string>());
}

inline QString reqText(const Json& obj, const char* key)
{
    if (!find(obj, key))
        fail(key, "text, found none");
    return *optText(obj, key);
}

inline std::optional<double> optNumber(const Json& obj, const char* key)
{
    const Json* v = find(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number())
        fail(key, "a number");
    return v->get<double>();
}

inline std::optional<qint64> optInt(const Json& obj, const char* key)
{
    const Json* v = find(obj, key);
    if (!v)
        return std::nullopt;
    if (v->is_number_integer())
        return v->get<qint64>();
    if (v->is_number_float())
        return qint64(std::floor(v->get<double>()));
    fail(key, "an integer");
}

inline std::optional<QDateTime> optTime(const Json& obj, const char* key)
{
    const auto ms = optInt(obj, key);
    return ms ? std::optional<QDateTime>(fromMs(*ms)) : std::nullopt;
}

inline QDateTime reqTime(const Json& obj, const char* key)
{
    const auto t = optTime(obj, key);
    if (!t)
        fail(key, "a time in milliseconds, found none");
    return *t;
}

// The elements of a list-valued key that are JSON objects; a missing or null key gives none.
inline std::vector<const Json*> objectList(const Json& obj, const char* key)
{
    std::vector<const Json*> out;
    const Json* v = find(obj, key);
    if (!v)
        return out;
    if (!v->is_array())
        fail(key, "a list");
    for (const Json& e : *v)
        if (e.is_object())
            out.push_back(&e);
    return out;
}

} // namespace recordjson
} // namespace veskly
