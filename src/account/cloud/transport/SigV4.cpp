/*
 * Computes AWS Signature Version 4 for a request already in canonical form. encodedPath and
 * canonicalQuery prepare its address; sign then hashes the canonical request, ties the hash to a
 * time and scope, and signs that text with a key derived for the day. No state is kept between
 * calls. The caller has to send the same path, query, host, payload hash and amzDate that were
 * signed, or the server arrives at another signature.
 */
#include "account/cloud/transport/SigV4.h"

#include <QStringList>

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace veskly::sigv4 {

namespace {

// Plain range tests do not depend on the locale, and the bytes of a multi-byte UTF-8 character
// fail them whether char is signed or not.
bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

} // namespace

QByteArray sha256(const QByteArray& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.constData(), size_t(data.size()), digest, &length, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(sha256(data).toHex());
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(data.constData()),
        size_t(data.size()), mac, &length);
    return QByteArray(reinterpret_cast<const char*>(mac), int(length));
}

// Each round's raw 32 bytes, not their hex form, are the key of the next round.
QByteArray signingKey(const QString& secret, const QString& dateStamp, const QString& region, const QString& service)
{
    QByteArray key = hmacSha256("AWS4" + secret.toUtf8(), dateStamp.toUtf8());
    key = hmacSha256(key, region.toUtf8());
    key = hmacSha256(key, service.toUtf8());
    return hmacSha256(key, QByteArrayLiteral("aws4_request"));
}

QString uriEncode(const QString& text, bool keepSlash)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (isUnreserved(c) || (keepSlash && c == '/')) {
            out += c;
        } else {
            // As a signed char, a byte above 0x7F would be negative and index outside hex. "é"
            // (bytes C3 A9) becomes "%C3%A9".
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return QString::fromLatin1(out);
}

QString encodedPath(const QString& path)
{
    // split keeps empty parts, so leading and doubled slashes survive: "/a b/c" gives "/a%20b/c".
    QStringList parts = path.split(QLatin1Char('/'));
    for (QString& part : parts)
        part = uriEncode(part, false);
    const QString joined = parts.join(QLatin1Char('/'));
    return joined.isEmpty() ? QStringLiteral("/") : joined;
}

QString canonicalQuery(QList<QPair<QString, QString>> parameters)
{
    QStringList encoded;
    for (const auto& [name, value] : parameters)
        encoded.append(uriEncode(name, false) + QLatin1Char('=') + uriEncode(value, false));
    // Sorted by the encoded name (byte order), then value, as the signature's canonical form asks.
    std::sort(encoded.begin(), encoded.end(), [](const QString& a, const QString& b) {
        // A "=" inside a name is already "%3D", so the first "=" ends the name. Comparing whole
        // strings would put "a-b=1" before "a=1", since "-" sorts below "="; comparing names puts
        // "a" first.
        const QString nameA = a.section(QLatin1Char('='), 0, 0);
        const QString nameB = b.section(QLatin1Char('='), 0, 0);
        return nameA == nameB ? a < b : nameA < nameB;
    });
    return encoded.join(QLatin1Char('&'));
}

QString amzDate(const QDateTime& utc)
{
    return utc.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

QString dateStamp(const QDateTime& utc)
{
    return utc.toUTC().toString(QStringLiteral("yyyyMMdd"));
}

Signed sign(const Request& request, const QString& accessKey, const QString& secretKey, const QString& region,
    const QString& service, const QDateTime& now)
{
    Signed result;
    result.amzDate = amzDate(now);
    // Taken from the same now as amzDate, so the scope's day matches the timestamp even around
    // midnight.
    const QString day = dateStamp(now);
    const QString signedHeaders = QStringLiteral("host;x-amz-content-sha256;x-amz-date");
    // The block ends in a newline and the join below adds another: the blank line the canonical
    // form has before the signed header names. The order here must match signedHeaders.
    const QString canonicalHeaders = QStringLiteral("host:") + request.host.trimmed()
        + QStringLiteral("\nx-amz-content-sha256:") + request.payloadHash + QStringLiteral("\nx-amz-date:")
        + result.amzDate + QLatin1Char('\n');
    result.canonicalRequest = QStringList { QString::fromLatin1(request.method.toUpper()), request.encodedPath,
        request.canonicalQuery, canonicalHeaders, signedHeaders, request.payloadHash }
                                  .join(QLatin1Char('\n'));

    const QString scope
        = day + QLatin1Char('/') + region + QLatin1Char('/') + service + QStringLiteral("/aws4_request");
    const QString stringToSign = QStringLiteral("AWS4-HMAC-SHA256\n") + result.amzDate + QLatin1Char('\n') + scope
        + QLatin1Char('\n') + sha256Hex(result.canonicalRequest.toUtf8());
    const QByteArray key = signingKey(secretKey, day, region, service);
    const QString signature = QString::fromLatin1(hmacSha256(key, stringToSign.toUtf8()).toHex());
    result.authorization = QStringLiteral("AWS4-HMAC-SHA256 Credential=") + accessKey + QLatin1Char('/') + scope
        + QStringLiteral(", SignedHeaders=") + signedHeaders + QStringLiteral(", Signature=") + signature;
    return result;
}

} // namespace veskly::sigv4
