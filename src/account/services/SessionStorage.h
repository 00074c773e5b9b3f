#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "account/models/AccountSession.h"

namespace veskly {

class PreferenceStore;

// Keeps the session, the device id and simple flags on this machine. The session's token lives only
// in the secure store; the preference holds the rest of the session.
class SessionStorage {
public:
    static constexpr const char* sessionKey = "orvell_account_session";
    static constexpr const char* deviceIdKey = "orvell_account_device_id";
    static constexpr const char* tokenSecretKey = "orvell_account_session_token";

    // Uses the process's preference store unless one is given.
    explicit SessionStorage(PreferenceStore* preferences = nullptr);

    QCoro::Task<> saveSession(AccountSession session);
    // None when nothing is stored or the stored text is no session.
    QCoro::Task<std::optional<AccountSession>> getSession();
    QCoro::Task<> clearSession();
    QCoro::Task<QString> getDeviceId();

    bool getFlag(const QString& key) const;
    QCoro::Task<> setFlag(QString key);

private:
    PreferenceStore& preferences() const;
    PreferenceStore* m_preferences;
};

} // namespace veskly
