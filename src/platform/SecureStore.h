#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace veskly {

// The secure store failed (no Secret Service, locked, refused). The message is fit for the log;
// it never carries the secret.
class SecureStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Secrets in the desktop's Secret Service through QtKeychain, under the service name "veskly".
// There is no clear-text fallback: without a Secret Service every operation fails.
class SecureStore {
public:
    // Nothing when the key is not stored; throws SecureStoreError on any other failure.
    static QCoro::Task<std::optional<QString>> read(QString key);
    static QCoro::Task<> write(QString key, QString value);
    // Removing a missing key is not an error.
    static QCoro::Task<> remove(QString key);

    // Tests: another service name, so runs do not meet each other's secrets.
    static void setServiceName(const QString& service);
    static QString serviceName();
};

} // namespace veskly
