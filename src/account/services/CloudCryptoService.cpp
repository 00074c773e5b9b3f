/*
 * Encrypts text with a password into one Base64 string that holds salt, IV and ciphertext in that
 * order, and reads it back. Because the salt travels in front, decrypting needs only the password.
 * The key comes from PBKDF2, run in a worker pool, and the WithKey methods do the AES step for a
 * key already derived. Encrypting reports failure by CloudCryptoException, decrypting by none.
 */
#include "account/services/CloudCryptoService.h"

#include <QStringDecoder>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "platform/BackgroundWork.h"

namespace veskly {

namespace {

constexpr int kKeyBytes = 32;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// Empty when OpenSSL refuses.
QByteArray pbkdf2(const QByteArray& password, const QByteArray& salt)
{
    // The empty array stands for failure; _deriveKey recognises it by its length.
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    const int ok = PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), bytes(salt), int(salt.size()),
        CloudCryptoService::kIterations, EVP_sha256(), kKeyBytes, reinterpret_cast<unsigned char*>(key.data()));
    return ok == 1 ? key : QByteArray();
}

// AES-256-CBC with PKCS #7 padding either way; none when OpenSSL refuses (a bad padding included).
std::optional<QByteArray> aesCbc(bool encrypt, const QByteArray& key, const QByteArray& iv, const QByteArray& input)
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context
        || EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, bytes(key), bytes(iv), encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // Padding makes the output longer than the input: 20 bytes encrypt to 32, 16 from the update
    // and 16 from the final call. The spare block leaves room for that, and the buffer is then cut
    // to what was written.
    QByteArray output(input.size() + EVP_MAX_BLOCK_LENGTH, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    if (EVP_CipherUpdate(context.get(), out, &written, bytes(input), int(input.size())) != 1
        || EVP_CipherFinal_ex(context.get(), out + written, &last) != 1)
        return std::nullopt;
    output.truncate(written + last);
    return output;
}

std::optional<QString> strictUtf8(const QByteArray& data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result is assigned to a QString, so hasError has a meaning only
    // after this line.
    QString text = decoder(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

CloudCryptoException::CloudCryptoException(QString message, QString cause)
    : std::runtime_error(("CloudCryptoException: " + message + " (" + cause + ")").toStdString())
    , m_message(std::move(message))
    , m_cause(std::move(cause))
{
}

QString CloudCryptoException::toString() const
{
    return QString::fromUtf8(what());
}

CloudCryptoService& CloudCryptoService::instance()
{
    static CloudCryptoService service;
    return service;
}

QCoro::Task<QByteArray> CloudCryptoService::_deriveKey(QString password, QString saltText)
{
    const QByteArray passwordBytes = password.toUtf8();
    const QByteArray salt = saltText.toUtf8();
    // 100000 rounds take a noticeable moment: never on the UI thread.
    const auto derive = [passwordBytes, salt] { return pbkdf2(passwordBytes, salt); };
    // The lambda owns its byte arrays, so the worker does not depend on this coroutine's locals.
    const QByteArray key = co_await runInPool(WorkPool::shared(), derive);
    if (key.size() != kKeyBytes)
        throw CloudCryptoException(QStringLiteral("密钥派生失败"), QStringLiteral("PBKDF2 refused"));
    co_return key;
}

QCoro::Task<QString> CloudCryptoService::encrypt(QString plainText, QString password, QString saltText)
{
    // The length is counted in UTF-8 bytes, not characters, so "é" counts as two. It must match
    // exactly because the reader cuts the salt off at a fixed offset.
    const QByteArray salt = saltText.toUtf8();
    if (salt.size() != kSaltBytes)
        throw CloudCryptoException(QStringLiteral("加密失败"),
            QStringLiteral("salt must be %1 bytes, got %2").arg(kSaltBytes).arg(salt.size()));
    QByteArray key;
    try {
        key = co_await _deriveKey(std::move(password), saltText);
    } catch (const CloudCryptoException& e) {
        throw CloudCryptoException(QStringLiteral("加密失败"), e.toString());
    }
    // A fresh random IV for each call makes the same text and password give a different result
    // every time.
    QByteArray iv(kIvBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), kIvBytes) != 1)
        throw CloudCryptoException(QStringLiteral("加密失败"), QStringLiteral("no secure random bytes"));
    const std::optional<QString> encrypted = encryptWithKey(plainText, saltText, iv, key);
    if (!encrypted)
        throw CloudCryptoException(QStringLiteral("加密失败"), QStringLiteral("AES-256-CBC refused"));
    co_return *encrypted;
}

// Expects kIvBytes of IV and kKeyBytes of key: OpenSSL gets bare pointers and reads the lengths
// the cipher requires.
std::optional<QString> CloudCryptoService::encryptWithKey(
    const QString& plainText, const QString& saltText, const QByteArray& iv, const QByteArray& key)
{
    const std::optional<QByteArray> cipher = aesCbc(true, key, iv, plainText.toUtf8());
    if (!cipher)
        return std::nullopt;
    return QString::fromLatin1((saltText.toUtf8() + iv + *cipher).toBase64());
}

std::optional<QString> CloudCryptoService::saltOf(const QString& encrypted)
{
    // Characters outside Base64 abort the decoding, and data too short for salt and IV gives none,
    // so the fixed offsets used later stay within the data.
    const auto decoded = QByteArray::fromBase64Encoding(encrypted.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < kSaltBytes + kIvBytes)
        return std::nullopt;
    return strictUtf8(decoded.decoded.left(kSaltBytes));
}

std::optional<QString> CloudCryptoService::decryptWithKey(const QString& encrypted, const QByteArray& key)
{
    // saltOf serves as the format check here, so the lenient decoding below sees only well-formed
    // text.
    if (!saltOf(encrypted) || key.size() != kKeyBytes)
        return std::nullopt;
    const QByteArray data = QByteArray::fromBase64(encrypted.toLatin1());
    const std::optional<QByteArray> plain
        = aesCbc(false, key, data.mid(kSaltBytes, kIvBytes), data.mid(kSaltBytes + kIvBytes));
    if (!plain)
        return std::nullopt;
    return strictUtf8(*plain);
}

// A wrong password derives a different key, which normally shows as bad padding or invalid UTF-8
// and gives none, as do malformed input and a failed derivation.
QCoro::Task<std::optional<QString>> CloudCryptoService::decrypt(QString encrypted, QString password)
{
    const std::optional<QString> saltText = saltOf(encrypted);
    if (!saltText)
        co_return std::nullopt;
    QByteArray key;
    try {
        key = co_await _deriveKey(std::move(password), *saltText);
    } catch (const CloudCryptoException&) {
        co_return std::nullopt;
    }
    co_return decryptWithKey(encrypted, key);
}

} // namespace veskly
