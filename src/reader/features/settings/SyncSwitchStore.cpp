/*
 * Supplies the sync switches as a set of functions that can be replaced as a whole, backed by the
 * preferences unless another set is registered. Auto sync is one field inside the agent settings
 * JSON, while book file backup has a boolean key of its own. Both read as on when nothing is
 * stored.
 */
#include "reader/features/settings/SyncSwitchStore.h"

#include <nlohmann/json.hpp>

#include "platform/PreferenceStore.h"

namespace veskly {

namespace {

using Json = nlohmann::ordered_json;

// The agent settings object, or none when it is missing or unreadable as a whole.
PreferenceStore& store(PreferenceStore* preferences)
{
    // A null pointer is resolved when a switch is used, not when preferenceBacked builds the set.
    return preferences ? *preferences : PreferenceStore::instance();
}

std::optional<Json> agentSettings(PreferenceStore& prefs)
{
    const QString text = prefs.getString(SyncSwitchStore::agentSettingsKey).value_or(QString());
    if (text.isEmpty())
        return std::nullopt;
    // With exceptions turned off, a parse failure gives a discarded value, which is not an object
    // and so returns none below.
    const Json json = Json::parse(text.toStdString(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    // One known field of the wrong kind rejects the whole object: {"url": 5, "autoSync": false}
    // reads as no settings, so auto sync counts as on.
    for (const char* key : { "url", "username", "password", "rootDir" })
        if (json.contains(key) && !json[key].is_string() && !json[key].is_null())
            return std::nullopt;
    if (json.contains("autoSync") && !json["autoSync"].is_boolean() && !json["autoSync"].is_null())
        return std::nullopt;
    return json;
}

} // namespace

SyncSwitchStore SyncSwitchStore::preferenceBacked(PreferenceStore* preferences)
{
    SyncSwitchStore flags;
    flags.loadAutoSync = [preferences]() -> QCoro::Task<bool> {
        const std::optional<Json> json = agentSettings(store(preferences));
        // The order matters: operator[] on a const object needs an existing key, and get<bool>
        // needs a boolean, which agentSettings has already ensured for a value that is not null.
        co_return !json || !json->contains("autoSync") || (*json)["autoSync"].is_null()
            || (*json)["autoSync"].get<bool>();
    };
    flags.saveAutoSync = [preferences](bool on) -> QCoro::Task<> {
        // Every other field of the settings stays as it is.
        PreferenceStore& prefs = store(preferences);
        Json json = agentSettings(prefs).value_or(Json::object());
        json["autoSync"] = on;
        const QString text = QString::fromStdString(json.dump());
        co_await prefs.setString(agentSettingsKey, text);
    };
    flags.isBookFileBackupEnabled
        = [preferences]() -> QCoro::Task<bool> { co_return store(preferences).getBool(bookFilesKey).value_or(true); };
    flags.setBookFileBackupEnabled = [preferences](bool on) -> QCoro::Task<> {
        PreferenceStore& prefs = store(preferences);
        co_await prefs.setBool(bookFilesKey, on);
    };
    // Does nothing in this set, but can be called and awaited like the others.
    flags.sweepBookFiles = []() -> QCoro::Task<> { co_return; };
    return flags;
}

SyncSwitchStore& syncSwitchStore()
{
    static SyncSwitchStore registered = SyncSwitchStore::preferenceBacked();
    return registered;
}

void registerSyncSwitchStore(SyncSwitchStore store)
{
    // Assigns into the shared object, so references obtained earlier see the new functions.
    syncSwitchStore() = std::move(store);
}

} // namespace veskly
