#pragma once

#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

namespace veskly {

class ThemeModePreference {
public:
    enum Value : quint8 { system, light, dark };
    constexpr ThemeModePreference(Value v = system)
        : m_value(v)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString code() const;
    QString label() const;
    // The value with that code; system for anything else, none included.
    static ThemeModePreference fromCode(const std::optional<QString>& code);

private:
    Value m_value;
};

class AiQueryModePreference {
public:
    enum Value : quint8 { explain, explore };
    constexpr AiQueryModePreference(Value v = explain)
        : m_value(v)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString code() const;
    QString label() const;
    // explore for "explore", explain for anything else.
    static AiQueryModePreference fromCode(const std::optional<QString>& code);

private:
    Value m_value;
};

// The program's global choices. The API key is never part of the JSON: it lives in the secure
// store.
struct AppSettings {
    // The default provider's endpoint; the AI client falls back to the same value.
    static inline const QString defaultAiBaseUrl = QStringLiteral("https://api.deepseek.com");
    static inline const QString defaultAiModel = QStringLiteral("deepseek-flash");

    bool scrollReadingMode = false;
    bool keepScreenAwake = true;
    ThemeModePreference themeMode = ThemeModePreference::system;
    bool isGridView = true;
    int dailyGoalMinutes = 0;
    QString aiApiKey;
    QString aiBaseUrl = defaultAiBaseUrl;
    QString aiModel = defaultAiModel;
    AiQueryModePreference aiQueryMode = AiQueryModePreference::explain;

    static const AppSettings& defaults();

    struct Changes {
        std::optional<bool> scrollReadingMode;
        std::optional<bool> keepScreenAwake;
        std::optional<ThemeModePreference> themeMode;
        std::optional<bool> isGridView;
        std::optional<int> dailyGoalMinutes;
        std::optional<QString> aiApiKey;
        std::optional<QString> aiBaseUrl;
        std::optional<QString> aiModel;
        std::optional<AiQueryModePreference> aiQueryMode;
    };
    AppSettings copyWith(const Changes& changes) const;

    // Without the API key.
    nlohmann::ordered_json toJson() const;
    // Missing or null keys give defaults; a value of the wrong kind throws. A clear-text
    // "aiApiKey" member, when present, is read into aiApiKey.
    static AppSettings fromJson(const nlohmann::ordered_json& json);

    bool operator==(const AppSettings& other) const;
};

} // namespace veskly
