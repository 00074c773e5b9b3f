#include "SettingsRepository.h"

#include <stdexcept>

#include "account/log/UnifiedLog.h"
#include "platform/PreferenceStore.h"
#include "platform/SecureStore.h"

namespace veskly {

namespace {
const QString tag = QStringLiteral("SettingsRepository");
}

PreferenceStore& SettingsRepository::prefs()
{
    if (!m_prefs)
        m_prefs = &PreferenceStore::instance();
    return *m_prefs;
}

QCoro::Task<AppSettings> SettingsRepository::loadSettings()
{
    const QString text = prefs().getString(settingsKey).value_or(QString());
    if (text.isEmpty()) {
        const auto grid = prefs().getBool(gridViewKey);
        if (!grid)
            co_return AppSettings::defaults();
        const AppSettings settings = AppSettings::defaults().copyWith({ .isGridView = *grid });
        // The key is unknown here, so the secure store is left alone.
        co_await saveSettings(settings, false);
        co_return settings;
    }

    AppSettings settings;
    try {
        settings = AppSettings::fromJson(nlohmann::ordered_json::parse(text.toStdString()));
    } catch (const std::exception& e) {
        UnifiedLog::warn(
            tag, QStringLiteral("stored settings unreadable, using defaults: ") + QString::fromUtf8(e.what()));
        co_return AppSettings::defaults();
    }

    const QString clearKey = settings.aiApiKey; // a key still stored in the clear, if any
    std::optional<QString> storedKey;
    bool storeReachable = true;
    try {
        storedKey = co_await SecureStore::read(apiKeyEntry);
    } catch (const std::exception& e) {
        storeReachable = false;
        UnifiedLog::warn(
            tag, QStringLiteral("secure store unavailable, AI key not loaded: ") + QString::fromUtf8(e.what()));
    }

    if (storedKey && !storedKey->isEmpty()) {
        settings.aiApiKey = *storedKey;
        if (!clearKey.isEmpty())
            co_await saveSettings(settings, false); // drop the clear-text copy
    } else if (!clearKey.isEmpty() && storeReachable) {
        // Move the clear-text key into the secure store and rewrite the JSON without it.
        co_await saveSettings(settings, true);
    }
    // Secure store unreachable: the clear-text key stays where it is until it can be moved.
    co_return settings;
}

QCoro::Task<> SettingsRepository::saveSettings(AppSettings settings, bool writeKey)
{
    auto& store = prefs();
    const QString json = QString::fromStdString(settings.toJson().dump());
    if (!co_await store.setString(settingsKey, json))
        throw std::runtime_error("settings could not be written");
    if (!co_await store.setBool(gridViewKey, settings.isGridView))
        throw std::runtime_error("settings could not be written");
    if (!writeKey)
        co_return;
    if (settings.aiApiKey.isEmpty())
        co_await SecureStore::remove(apiKeyEntry);
    else
        co_await SecureStore::write(apiKeyEntry, settings.aiApiKey);
}

} // namespace veskly
