/*
 * Splits a login session between two stores: the token goes to SecureStore, the remaining JSON to
 * the preferences, and getSession joins them again. A failing secure store is logged and costs the
 * token alone, while a refused preference write in the saving and clearing methods ends in
 * std::runtime_error. The device id and the flags use the preferences only.
 */
#include "account/services/SessionStorage.h"

#include <QUuid>

#include "account/log/UnifiedLog.h"
#include "platform/PreferenceStore.h"
#include "platform/SecureStore.h"

namespace veskly {

namespace {
const QString kTag = QStringLiteral("AccountService");

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

void requireWritten(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("preference write failed: ") + what);
}
} // namespace

SessionStorage::SessionStorage(PreferenceStore* preferences)
    : m_preferences(preferences)
{
}

PreferenceStore& SessionStorage::preferences() const
{
    return m_preferences ? *m_preferences : PreferenceStore::instance();
}

QCoro::Task<> SessionStorage::saveSession(AccountSession session)
{
    try {
        if (session.token.isEmpty())
            co_await SecureStore::remove(key(tokenSecretKey));
        else
            co_await SecureStore::write(key(tokenSecretKey), session.token);
    } catch (const SecureStoreError& e) {
        // Without a working secure store the token is not kept at all; it never goes to the preference.
        UnifiedLog::warn(kTag, QStringLiteral("session token not kept: ") + QString::fromUtf8(e.what()));
    }
    Json stored = session.toJson();
    // The entry must go even when the token is empty: getSession takes a stored "token" entry as
    // the old layout and would then skip the secure store.
    stored.erase("token");
    requireWritten(co_await preferences().setString(key(sessionKey), toQString(stored.dump())), sessionKey);
}

QCoro::Task<std::optional<AccountSession>> SessionStorage::getSession()
{
    const auto text = preferences().getString(key(sessionKey));
    if (!text || text->isEmpty())
        co_return std::nullopt;
    // With exceptions off, a parse error gives a discarded value, so damaged text counts as no
    // session.
    Json stored = Json::parse(text->toStdString(), nullptr, false);
    if (stored.is_discarded() || !stored.is_object())
        co_return std::nullopt;

    AccountSession session;
    try {
        session = AccountSession::fromJson(stored);
    } catch (const RecordFormatError&) {
        co_return std::nullopt;
    }

    if (stored.contains("token")) {
        // An older version kept the token in the clear: move it to the secure store once.
        bool moved = true;
        if (!session.token.isEmpty()) {
            try {
                co_await SecureStore::write(key(tokenSecretKey), session.token);
            } catch (const SecureStoreError& e) {
                moved = false;
                UnifiedLog::warn(kTag, QStringLiteral("session token not moved: ") + QString::fromUtf8(e.what()));
            }
        }
        // The clear text is erased only after the secure write went through. Otherwise it stays,
        // and the next getSession tries the move again.
        if (moved) {
            stored.erase("token");
            co_await preferences().setString(key(sessionKey), toQString(stored.dump()));
        }
        co_return session;
    }

    try {
        // A missing or unreadable secure entry leaves the token empty, and the rest of the session
        // is still returned.
        session.token = (co_await SecureStore::read(key(tokenSecretKey))).value_or(QString());
    } catch (const SecureStoreError& e) {
        UnifiedLog::warn(kTag, QStringLiteral("session token not readable: ") + QString::fromUtf8(e.what()));
    }
    co_return session;
}

QCoro::Task<> SessionStorage::clearSession()
{
    // The result is checked last, so the token's removal is attempted even when the preference
    // answers false.
    const bool removed = co_await preferences().remove(key(sessionKey));
    try {
        co_await SecureStore::remove(key(tokenSecretKey));
    } catch (const SecureStoreError& e) {
        UnifiedLog::warn(kTag, QStringLiteral("session token not removed: ") + QString::fromUtf8(e.what()));
    }
    requireWritten(removed, sessionKey);
}

QCoro::Task<QString> SessionStorage::getDeviceId()
{
    if (const auto stored = preferences().getString(key(deviceIdKey)); stored && !stored->isEmpty())
        co_return *stored;
    // Id128 gives 32 hex digits without braces or dashes. The id is handed out only after its
    // write succeeded, so a later call finds the same one.
    const QString id = QUuid::createUuid().toString(QUuid::Id128);
    requireWritten(co_await preferences().setString(key(deviceIdKey), id), deviceIdKey);
    co_return id;
}

bool SessionStorage::getFlag(const QString& flagKey) const
{
    return preferences().getBool(flagKey).value_or(false);
}

QCoro::Task<> SessionStorage::setFlag(QString flagKey)
{
    requireWritten(co_await preferences().setBool(flagKey, true), "flag");
}

} // namespace veskly
