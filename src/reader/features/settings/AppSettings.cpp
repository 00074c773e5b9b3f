/*
 * Translates the settings between their in-memory form and the stored JSON, and merges partial
 * changes into a copy. The two enum tables tie each choice to its stored code and its visible
 * label. fromJson begins with the defaults and reads the keys through small helpers that tell an
 * absent value from one of the wrong kind. A new field must be added to copyWith, toJson, fromJson
 * and operator== together, or it gets lost on one of those paths.
 */
#include "AppSettings.h"

#include <stdexcept>

#include "reader/core/EnumNames.h"

namespace veskly {

using Json = nlohmann::ordered_json;

namespace {

// The first argument is the fallback value. The codes are written to the stored JSON, so renaming
// one makes settings saved earlier read as the fallback; the labels are not stored.
constexpr auto themeModes = enumNames(ThemeModePreference::system,
    {
        { ThemeModePreference::system, u"system", u"跟随系统" },
        { ThemeModePreference::light, u"light", u"浅色素纸" },
        { ThemeModePreference::dark, u"dark", u"深色夜墨" },
    });

constexpr auto aiQueryModes = enumNames(AiQueryModePreference::explain,
    {
        { AiQueryModePreference::explain, u"explain", u"释义" },
        { AiQueryModePreference::explore, u"explore", u"探讨" },
    });

} // namespace

QString ThemeModePreference::code() const
{
    return themeModes.nameOf(m_value);
}

QString ThemeModePreference::label() const
{
    return themeModes.labelOf(m_value);
}

ThemeModePreference ThemeModePreference::fromCode(const std::optional<QString>& code)
{
    return themeModes.valueOf(code);
}

QString AiQueryModePreference::code() const
{
    return aiQueryModes.nameOf(m_value);
}

QString AiQueryModePreference::label() const
{
    return aiQueryModes.labelOf(m_value);
}

AiQueryModePreference AiQueryModePreference::fromCode(const std::optional<QString>& code)
{
    return aiQueryModes.valueOf(code);
}

const AppSettings& AppSettings::defaults()
{
    static const AppSettings d;
    return d;
}

// A field counts as changed when its optional is set, even to false, 0 or an empty string:
// aiApiKey set to "" clears the key, while an unset one keeps the current key.
AppSettings AppSettings::copyWith(const Changes& c) const
{
    AppSettings s = *this;
    if (c.scrollReadingMode)
        s.scrollReadingMode = *c.scrollReadingMode;
    if (c.keepScreenAwake)
        s.keepScreenAwake = *c.keepScreenAwake;
    if (c.themeMode)
        s.themeMode = *c.themeMode;
    if (c.isGridView)
        s.isGridView = *c.isGridView;
    if (c.dailyGoalMinutes)
        s.dailyGoalMinutes = *c.dailyGoalMinutes;
    if (c.aiApiKey)
        s.aiApiKey = *c.aiApiKey;
    if (c.aiBaseUrl)
        s.aiBaseUrl = *c.aiBaseUrl;
    if (c.aiModel)
        s.aiModel = *c.aiModel;
    if (c.aiQueryMode)
        s.aiQueryMode = *c.aiQueryMode;
    return s;
}

Json AppSettings::toJson() const
{
    Json j = Json::object();
    j["scrollReadingMode"] = scrollReadingMode;
    j["keepScreenAwake"] = keepScreenAwake;
    j["themeMode"] = themeMode.code().toStdString();
    j["isGridView"] = isGridView;
    j["dailyGoalMinutes"] = dailyGoalMinutes;
    j["aiBaseUrl"] = aiBaseUrl.toStdString();
    j["aiModel"] = aiModel.toStdString();
    j["aiQueryMode"] = aiQueryMode.code().toStdString();
    return j;
}

namespace {

// Treats an absent key and an explicit null alike. The pointer leads into json, so it is good only
// while json lives unchanged.
const Json* member(const Json& json, const char* key)
{
    auto it = json.find(key);
    return it == json.end() || it->is_null() ? nullptr : &*it;
}

// For example, "isGridView": null gives the fallback, while "isGridView": 1 throws. One throw
// makes SettingsRepository::loadSettings drop the whole record for the defaults.
bool readBool(const Json& json, const char* key, bool fallback)
{
    const Json* v = member(json, key);
    if (!v)
        return fallback;
    if (!v->is_boolean())
        throw std::runtime_error(std::string("settings key ") + key + " is not a boolean");
    return v->get<bool>();
}

// An empty string counts as present, so a stored "aiBaseUrl": "" stays empty and does not become
// the default.
std::optional<QString> readText(const Json& json, const char* key)
{
    const Json* v = member(json, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        throw std::runtime_error(std::string("settings key ") + key + " is not text");
    return QString::fromStdString(v->get<std::string>());
}

} // namespace

AppSettings AppSettings::fromJson(const Json& json)
{
    if (!json.is_object())
        throw std::runtime_error("settings are not a JSON object");
    // s holds the defaults at this point, so passing a field as its own fallback keeps its
    // default.
    AppSettings s;
    s.scrollReadingMode = readBool(json, "scrollReadingMode", s.scrollReadingMode);
    s.keepScreenAwake = readBool(json, "keepScreenAwake", s.keepScreenAwake);
    s.themeMode = ThemeModePreference::fromCode(readText(json, "themeMode"));
    s.isGridView = readBool(json, "isGridView", s.isGridView);
    if (const Json* goal = member(json, "dailyGoalMinutes")) {
        if (!goal->is_number())
            throw std::runtime_error("settings key dailyGoalMinutes is not a number");
        // A fractional number is accepted and truncated: 30.7 gives 30.
        s.dailyGoalMinutes = goal->get<int>();
    }
    s.aiApiKey = readText(json, "aiApiKey").value_or(QString());
    s.aiBaseUrl = readText(json, "aiBaseUrl").value_or(defaultAiBaseUrl);
    const auto model = readText(json, "aiModel");
    // A stored "deepseek-chat" is replaced by the default model on load, and the next save writes
    // the replacement. Other names are kept as they are.
    s.aiModel = !model || *model == QLatin1String("deepseek-chat") ? defaultAiModel : *model;
    s.aiQueryMode = AiQueryModePreference::fromCode(readText(json, "aiQueryMode"));
    return s;
}

// The API key takes part, so two settings with identical JSON can still be unequal.
bool AppSettings::operator==(const AppSettings& o) const
{
    return scrollReadingMode == o.scrollReadingMode && keepScreenAwake == o.keepScreenAwake && themeMode == o.themeMode
        && isGridView == o.isGridView && dailyGoalMinutes == o.dailyGoalMinutes && aiApiKey == o.aiApiKey
        && aiBaseUrl == o.aiBaseUrl && aiModel == o.aiModel && aiQueryMode == o.aiQueryMode;
}

} // namespace veskly
