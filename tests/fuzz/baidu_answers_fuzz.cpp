// Answers of the Baidu Netdisk API (listings, uploads, file metadata) and of the account server's
// token renewal.
#include "FuzzSupport.h"

#include "account/cloud/transport/BaiduOAuthTokenManager.h"
#include "account/cloud/transport/BaiduPanBackend.h"
#include "account/cloud/transport/TransportSafety.h"

using namespace veskly;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Installs the standing clock, so the time read below equals the one the token code sees.
    fuzz::setUp();
    const Json answer = BaiduPanBackend::answerOf(fuzz::bytes(data, size));
    BaiduPanBackend::errnoOf(answer);
    for (const Json& entry : jsonMapList(jsonField(answer, "list"))) {
        const CloudFile file = BaiduPanBackend::fileOf(entry);
        // The size may be missing, but one that is given must equal the field. The number is
        // fetched only when a size exists, since get would throw on another type.
        fuzz::check(!file.size || *file.size == jsonField(entry, "size").get<qint64>(), "a size read wrongly");
        jsonString(jsonField(entry, "dlink"));
    }
    BaiduPanBackend::entityTagOf(answer, "mtime");
    redactedAnswer(answer);

    const CloudCredential credential = BaiduOAuthTokenManager::credentialFromTokens(answer, Json::object());
    bool ok = false;
    const qint64 expiresAt = credential[QStringLiteral("expiresAt")].value_or(QString()).toLongLong(&ok);
    const qint64 now = Clock::current().nowMs();
    // 347,846,400,000 ms, too large for 32 bits, hence the LL.
    const qint64 elevenYearsMs = 11LL * 366 * 86400 * 1000;
    // A missing expiresAt becomes an empty string, which leaves ok false and fails the check.
    fuzz::check(
        ok && expiresAt > now - elevenYearsMs && expiresAt < now + elevenYearsMs, "a token lifetime beyond its bounds");
    return 0;
}
