/*
 * Reads values out of JSON in two families that share the lookup and conversion helpers. The loose
 * readers take a value already looked up, usually through jsonField, and turn what they cannot
 * convert into a default. The strict readers take an object and a key, go through find, and throw
 * through fail when the kind is wrong. Both treat null like a missing key. Some results are copies
 * and others point into the source JSON, so check which before letting the source go.
 */
#include "account/network/JsonReaders.h"

#include <cmath>
#include <limits>

namespace veskly {

namespace {
std::optional<qint64> truncated(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // The cast below is undefined for values out of range, so the limits are tested first. The
    // upper literal rounds to 2^63 as a double, hence >=; the lower limit, -2^63, is itself
    // representable and is let through.
    const double t = std::trunc(value);
    // Doubles beyond this range cannot be held as an integer.
    if (t >= 9223372036854775807.0 || t < -9223372036854775808.0)
        return std::nullopt;
    return qint64(t);
}

std::optional<qint64> integerText(const QString& text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}
} // namespace

QString toQString(const std::string& utf8)
{
    // The size is passed along, so a text with an embedded zero character is not cut short.
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

std::string toStd(const QString& text)
{
    return text.toStdString();
}

const Json& jsonField(const Json& object, const char* key)
{
    // One shared null serves each failed lookup, which makes it possible to return a reference and
    // to chain calls. A found entry is a reference into object and lasts only as long as that
    // entry does.
    static const Json null;
    if (!object.is_object())
        return null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// Text comes back without quotes, true as "true" and a list as "[1,2]". Null would become the word
// "null", so callers that want a default test for it first.
QString jsonTextForm(const Json& value)
{
    if (value.is_string())
        return toQString(value.get_ref<const std::string&>());
    return toQString(value.dump());
}

qint64 jsonInt(const Json& value, qint64 defaultValue)
{
    if (value.is_number_integer())
        return value.is_number_unsigned() ? qint64(value.get<quint64>()) : value.get<qint64>();
    if (value.is_number_float())
        return truncated(value.get<double>()).value_or(defaultValue);
    if (value.is_string()) {
        const QString text = jsonTextForm(value).trimmed();
        // Whole integers are tried before doubles to keep their digits: "9007199254740993" is
        // exact here but would end in 2 as a double.
        if (const auto whole = integerText(text))
            return *whole;
        bool ok = false;
        // Takes fractions and exponents: "12.9" gives 12, "-1.5" gives -1 and "1e3" gives 1000.
        // "inf" parses as well, but truncated refuses it and the default is used.
        const double real = text.toDouble(&ok);
        if (ok)
            return truncated(real).value_or(defaultValue);
    }
    return defaultValue;
}

QString jsonString(const Json& value, const QString& defaultValue)
{
    // Only null takes the default; an empty text is returned as it is.
    if (value.is_null())
        return defaultValue;
    return jsonTextForm(value);
}

// Any non-zero number is true, and " TRUE " matches after trimming and lowering. Other texts, such
// as "yes" or "2", give the default.
bool jsonBool(const Json& value, bool defaultValue)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    if (value.is_string()) {
        const QString text = jsonTextForm(value).trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            return false;
    }
    return defaultValue;
}

std::optional<Json> jsonMap(const Json& value)
{
    if (value.is_object())
        return value;
    return std::nullopt;
}

// Elements are copied, so the result does not depend on value staying alive. Those that are not
// objects are dropped, and a value that is no list gives an empty result.
std::vector<Json> jsonMapList(const Json& value)
{
    std::vector<Json> maps;
    if (!value.is_array())
        return maps;
    for (const auto& element : value) {
        if (element.is_object())
            maps.push_back(element);
    }
    return maps;
}

namespace jsonread {

const Json* find(const Json& object, const char* key)
{
    // On a value that is no object the library's find returns end(), so this reads as a missing
    // key rather than an error.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// The message reads like: key "size": expected a number.
void fail(const char* key, const char* expected)
{
    throw JsonReadError(std::string("key \"") + key + "\": expected " + expected);
}

namespace {
// The value under key when it is of the kind the test accepts; nullptr for none; refused otherwise.
template <typename IsKind> const Json* ofKind(const Json& object, const char* key, IsKind isKind, const char* expected)
{
    const Json* v = find(object, key);
    // A missing or null entry skips the test and comes back as nullptr; only a present value of
    // the wrong kind throws.
    if (v && !isKind(*v))
        fail(key, expected);
    return v;
}
} // namespace

std::optional<QString> optText(const Json& object, const char* key)
{
    const Json* v = ofKind(
        object, key, [](const Json& j) { return j.is_string(); }, "text");
    return v ? std::optional<QString>(toQString(v->get_ref<const std::string&>())) : std::nullopt;
}

QString reqText(const Json& object, const char* key)
{
    // Absence is refused here, so the optional below holds a value when it is dereferenced; a
    // wrong kind throws inside optText.
    if (!find(object, key))
        fail(key, "text, found none");
    return *optText(object, key);
}

std::optional<double> optNumber(const Json& object, const char* key)
{
    const Json* v = ofKind(
        object, key, [](const Json& j) { return j.is_number(); }, "a number");
    // Integers pass the test too and are converted to double.
    return v ? std::optional<double>(v->get<double>()) : std::nullopt;
}

// Numbers only: the text "12", which jsonInt converts, is refused here.
std::optional<qint64> optInt(const Json& object, const char* key)
{
    const Json* v = find(object, key);
    if (!v)
        return std::nullopt;
    if (v->is_number_integer())
        return v->is_number_unsigned() ? qint64(v->get<quint64>()) : v->get<qint64>();
    // Floored, as the stored message column reads times: -1.5 ms is -2.
    if (v->is_number_float()) {
        // 2.7 becomes 2. The value is already whole after the floor, so truncated serves as the
        // check for finite and in range.
        if (const auto whole = truncated(std::floor(v->get<double>())))
            return whole;
    }
    // Reached by other kinds and by floats that do not fit; fail does not return, so no value is
    // needed after it.
    fail(key, "an integer");
}

std::optional<bool> optBool(const Json& object, const char* key)
{
    const Json* v = ofKind(
        object, key, [](const Json& j) { return j.is_boolean(); }, "a boolean");
    return v ? std::optional<bool>(v->get<bool>()) : std::nullopt;
}

const Json* optObject(const Json& object, const char* key)
{
    return ofKind(
        object, key, [](const Json& j) { return j.is_object(); }, "an object");
}

const Json* optArray(const Json& object, const char* key)
{
    return ofKind(
        object, key, [](const Json& j) { return j.is_array(); }, "a list");
}

// The pointers refer into object's list, so object must outlive the result and that list must not
// change meanwhile. A value that is no list throws, whereas single elements of another kind are
// skipped.
std::vector<const Json*> objectList(const Json& object, const char* key)
{
    std::vector<const Json*> out;
    const Json* v = optArray(object, key);
    if (!v)
        return out;
    for (const Json& e : *v)
        if (e.is_object())
            out.push_back(&e);
    return out;
}

} // namespace jsonread

} // namespace veskly
