#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

#include "account/network/JsonReaders.h"
#include "reader/core/LocalTime.h"

namespace veskly {

// A record's JSON could not be read: a required key is missing or a key holds the wrong kind of
// value. What that means is the caller's decision.
using RecordReadError = JsonReadError;

namespace recordjson {

// The shared strict readers (account/network/JsonReaders.h) and the record's own conversions.
using jsonread::fail;
using jsonread::find;
using jsonread::objectList;
using jsonread::optInt;
using jsonread::optNumber;
using jsonread::optText;
using jsonread::reqText;

inline std::string str(const QString& s)
{
    return toStd(s);
}

inline QString qstr(const std::string& s)
{
    return toQString(s);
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

} // namespace recordjson
} // namespace veskly
