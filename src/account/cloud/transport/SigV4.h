#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

namespace veskly::sigv4 {

QByteArray sha256(const QByteArray& data);
// Lower-case hexadecimal.
QString sha256Hex(const QByteArray& data);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);

// The key that signs one day's requests to one region and service: "AWS4" + the secret, then
// HMAC over the date stamp, the region, the service and "aws4_request".
QByteArray signingKey(const QString& secret, const QString& dateStamp, const QString& region, const QString& service);

// Every UTF-8 byte but A–Z, a–z, 0–9, "-", ".", "_" and "~" as "%XX" (upper-case hex); "/" stays
// when keepSlash is set.
QString uriEncode(const QString& text, bool keepSlash);
// A request path (not encoded) as it goes on the wire and into the canonical request: each part
// between "/" encoded.
QString encodedPath(const QString& path);
// Query parameters (not encoded) sorted by name, encoded, joined with "&": both the canonical query
// and the query sent.
QString canonicalQuery(QList<QPair<QString, QString>> parameters);

QString amzDate(const QDateTime& utc); // 20150830T123600Z
QString dateStamp(const QDateTime& utc); // 20150830

// One request to sign. The path and query are already in their encoded, canonical form.
struct Request {
    QByteArray method;
    QString encodedPath;
    QString canonicalQuery;
    QString host; // as the Host header carries it, with a non-default port
    QString payloadHash; // hex SHA-256 of the body (of the empty input without one)
};

struct Signed {
    QString amzDate;
    QString authorization;
    QString canonicalRequest; // for tests and diagnostics; holds no secret
};

// Signs host, x-amz-content-sha256 and x-amz-date of the request for the service at the given time.
Signed sign(const Request& request, const QString& accessKey, const QString& secretKey, const QString& region,
    const QString& service, const QDateTime& now);

} // namespace veskly::sigv4
