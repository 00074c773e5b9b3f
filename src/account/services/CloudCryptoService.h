#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace veskly {

// Encryption or key derivation failed; the text names the failure and its cause, never a secret.
class CloudCryptoException : public std::runtime_error {
public:
    CloudCryptoException(QString message, QString cause);
    const QString& message() const { return m_message; }
    const QString& cause() const { return m_cause; }
    // "CloudCryptoException: <message> (<cause>)"
    QString toString() const;

private:
    QString m_message;
    QString m_cause;
};

// The account configuration's encryption: Base64 of salt text (32 UTF-8 bytes), a random 16-byte
// IV and the AES-256-CBC ciphertext with PKCS #7 padding. The key is PBKDF2-HMAC-SHA256 of the
// login password with the salt text, 100000 rounds, 256 bits, derived on a pool thread.
class CloudCryptoService {
public:
    static constexpr int kSaltBytes = 32;
    static constexpr int kIvBytes = 16;
    static constexpr int kIterations = 100000;

    static CloudCryptoService& instance();

    // Throws CloudCryptoException "加密失败", also for a salt text that is not 32 bytes in UTF-8
    // (decryption reads the salt back as exactly 32 bytes, so such a document could never be read).
    QCoro::Task<QString> encrypt(QString plainText, QString password, QString saltText);
    // None on any failure: malformed Base64, too short, wrong password, bad padding, not UTF-8.
    QCoro::Task<std::optional<QString>> decrypt(QString encrypted, QString password);
    // Throws CloudCryptoException "密钥派生失败".
    QCoro::Task<QByteArray> _deriveKey(QString password, QString saltText);

    // The steps around the key's derivation. The salt text an encrypted text carries: none for
    // malformed Base64, a text too short or a salt that is not UTF-8.
    static std::optional<QString> saltOf(const QString& encrypted);
    // The plain text under a derived key; none as decrypt gives none.
    static std::optional<QString> decryptWithKey(const QString& encrypted, const QByteArray& key);
    // The encrypted text of plainText under a derived key and the given IV; none when OpenSSL refuses.
    static std::optional<QString> encryptWithKey(
        const QString& plainText, const QString& saltText, const QByteArray& iv, const QByteArray& key);
};

} // namespace veskly
