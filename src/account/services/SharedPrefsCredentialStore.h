#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace veskly {

class PreferenceStore;

// Keeps a drive credential's JSON under one key: the secret fields ("password", "secretKey",
// "accessToken", "refreshToken") in the secure store under the same key, everything else in the
// preferences. Stateless; every operation of every instance runs on one process-wide chain.
class SharedPrefsCredentialStore {
public:
    // Uses the process's preference store unless one is given.
    explicit SharedPrefsCredentialStore(PreferenceStore* preferences = nullptr);

    // The stored JSON text with its secrets put back, or none. Secrets an older version left in the
    // preference are moved to the secure store first. A stored value that is no JSON object comes
    // back unchanged. Throws the preference or secure store's error.
    QCoro::Task<std::optional<QString>> read(QString key);
    // Throws std::invalid_argument when the text is no JSON object, and the stores' errors.
    QCoro::Task<> write(QString key, QString json);
    QCoro::Task<> remove(QString key);

private:
    PreferenceStore& preferences() const;
    PreferenceStore* m_preferences;
};

} // namespace veskly
