#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "AppSettings.h"

namespace veskly {

class PreferenceStore;
class SettingsController;

// Loads and saves AppSettings: the JSON under "reader_vesk.global_settings", the older view flag
// "is_grid_view" beside it, and the API key in the secure store. Saving is reserved to
// SettingsController, the one writer, so no screen can store a stale copy of the settings.
class SettingsRepository {
public:
    static inline const QString settingsKey = QStringLiteral("reader_vesk.global_settings");
    static inline const QString gridViewKey = QStringLiteral("is_grid_view");
    static inline const QString apiKeyEntry = QStringLiteral("reader_vesk.ai_api_key");

    // Over the given preferences, or the process's when none is given.
    explicit SettingsRepository(PreferenceStore* preferences = nullptr)
        : m_prefs(preferences)
    {
    }

    QCoro::Task<AppSettings> loadSettings();

private:
    friend class SettingsController;
    // Writes the JSON (never the key) and the view flag, then, with writeKey, the key to the secure
    // store (an empty key removes it).
    QCoro::Task<> saveSettings(AppSettings settings, bool writeKey);

    PreferenceStore& prefs();
    PreferenceStore* m_prefs = nullptr;
};

} // namespace veskly
