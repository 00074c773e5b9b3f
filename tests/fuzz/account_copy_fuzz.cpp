// The account configuration copy on the account server: its decryption under a derived key and
// the document it holds. Inputs starting with '+' are plain documents, encrypted here first, so
// that the document reader is reached through the whole path; the others are encrypted texts.
#include "FuzzSupport.h"

#include "account/services/CloudConfigDocument.h"
#include "account/services/CloudCryptoService.h"

using namespace veskly;

namespace {

const QByteArray kKey(32, '\x5a');
const QByteArray kIv(16, '\x11');
const QString kSalt = QStringLiteral("0123456789abcdef0123456789abcdef");

void readDocument(const QString& plain)
{
    try {
        const Json document = cloudConfigDocument(plain);
        cloudConfigSections(document);
        document.dump();
    } catch (const std::invalid_argument&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setUp();
    if (size > 0 && data[0] == '+') {
        const QString plain = fuzz::text(data + 1, size - 1);
        const std::optional<QString> encrypted = CloudCryptoService::encryptWithKey(plain, kSalt, kIv, kKey);
        fuzz::check(encrypted.has_value(), "encryption refused");
        fuzz::check(CloudCryptoService::saltOf(*encrypted) == kSalt, "the salt does not come back");
        const std::optional<QString> opened = CloudCryptoService::decryptWithKey(*encrypted, kKey);
        fuzz::check(opened == plain, "the plain text does not come back");
        readDocument(*opened);
        return 0;
    }
    const QString encrypted = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    CloudCryptoService::saltOf(encrypted);
    if (const std::optional<QString> plain = CloudCryptoService::decryptWithKey(encrypted, kKey))
        readDocument(*plain);
    return 0;
}
