/*
 * Divides a credential's JSON between SecureStore and the preferences under one key and merges the
 * halves on reading. Reading, writing and removing each wrap their work in a closure and await it
 * on the shared chain, so a read does not meet a write that another instance has half done.
 */
#include "account/services/SharedPrefsCredentialStore.h"

#include <stdexcept>

#include "account/lifecycle/CloudCredential.h"
#include "account/network/JsonReaders.h"
#include "platform/PreferenceStore.h"
#include "platform/SecureStore.h"
#include "platform/SerialQueue.h"

namespace veskly {

namespace {

SerialQueue& chain()
{
    static SerialQueue* queue = new SerialQueue; // as long-lived as the stores it orders
    return *queue;
}

// Null stands for anything that is not an object, broken text included, as parsing runs with
// exceptions off. An empty object stays distinct from it.
Json parseObject(const QString& text)
{
    Json json = Json::parse(toStd(text), nullptr, false);
    return json.is_object() ? json : Json();
}

// Takes the secret entries out of object and returns them as one object.
Json takeSecrets(Json& object)
{
    Json secrets = Json::object();
    for (const QString& name : CloudCredential::secretFieldNames()) {
        const std::string key = toStd(name);
        if (const auto it = object.find(key); it != object.end()) {
            secrets[key] = *it;
            object.erase(it);
        }
    }
    return secrets;
}

void requireWritten(bool ok)
{
    if (!ok)
        throw std::runtime_error("preference write failed: drive credential");
}

} // namespace

SharedPrefsCredentialStore::SharedPrefsCredentialStore(PreferenceStore* preferences)
    : m_preferences(preferences)
{
}

PreferenceStore& SharedPrefsCredentialStore::preferences() const
{
    return m_preferences ? *m_preferences : PreferenceStore::instance();
}

QCoro::Task<std::optional<QString>> SharedPrefsCredentialStore::read(QString key)
{
    // The queued operations keep no pointer to this store: it may close while one is still waiting.
    std::function<QCoro::Task<std::optional<QString>>()> operation
        = [prefs = &preferences(), key]() -> QCoro::Task<std::optional<QString>> {
        const std::optional<QString> stored = prefs->getString(key);
        if (!stored)
            co_return std::nullopt;
        Json object = parseObject(*stored);
        if (object.is_null())
            co_return stored;

        // For {"host":"h","password":"p"} this leaves {"host":"h"} in object and gives
        // {"password":"p"}; the answer below holds both again.
        Json inClear = takeSecrets(object);
        if (!inClear.empty()) {
            // Written in the clear by an older version: move those values to the secure store.
            Json secure = parseObject((co_await SecureStore::read(key)).value_or(QString()));
            if (secure.is_null())
                secure = Json::object();
            // A value found in the clear replaces the secure one of the same name; other secure
            // values stay.
            for (const auto& [name, value] : inClear.items())
                secure[name] = value;
            // The secure store comes first: if the preference write then fails, the secrets are
            // still in the preference and the next read repeats the move.
            co_await SecureStore::write(key, toQString(secure.dump()));
            requireWritten(co_await prefs->setString(key, toQString(object.dump())));
        }

        const Json secrets = parseObject((co_await SecureStore::read(key)).value_or(QString()));
        if (secrets.is_object()) {
            for (const auto& [name, value] : secrets.items())
                object[name] = value;
        }
        co_return toQString(object.dump());
    };
    co_return co_await chain().run(operation);
}

QCoro::Task<> SharedPrefsCredentialStore::write(QString key, QString json)
{
    std::function<QCoro::Task<>()> operation = [prefs = &preferences(), key, json]() -> QCoro::Task<> {
        Json object = parseObject(json);
        // Thrown before either store is touched, so the earlier credential stays as it was.
        if (object.is_null())
            throw std::invalid_argument("drive credential is not a JSON object");
        const Json secrets = takeSecrets(object);
        // Without this removal, read would merge the previous credential's secrets into a new one
        // that has none.
        if (secrets.empty())
            co_await SecureStore::remove(key);
        else
            co_await SecureStore::write(key, toQString(secrets.dump()));
        requireWritten(co_await prefs->setString(key, toQString(object.dump())));
    };
    co_await chain().run(operation);
}

QCoro::Task<> SharedPrefsCredentialStore::remove(QString key)
{
    std::function<QCoro::Task<>()> operation = [prefs = &preferences(), key]() -> QCoro::Task<> {
        // If the secure store throws here, the preference entry is still there and the removal can
        // be repeated.
        co_await SecureStore::remove(key);
        requireWritten(co_await prefs->remove(key));
    };
    co_await chain().run(operation);
}

} // namespace veskly
