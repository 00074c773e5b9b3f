#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

#include "account/network/JsonReaders.h"

namespace veskly {

// A cloud drive credential: the provider type ("webdav", "s3", "baidu") and its flat settings.
// Immutable. Two credentials are equal when their fingerprints are: same drive, same account,
// whatever the password or token.
class CloudCredential {
public:
    CloudCredential(QString type, Json fields);

    const QString& type() const { return m_type; }
    const Json& fields() const { return m_fields; }
    // The field as text; none when absent.
    std::optional<QString> operator[](const QString& key) const;

    static CloudCredential fromJson(const Json& object);
    // "type" first, then every field in order.
    Json toJson() const;

    // The drive's address as the user typed it ("serverUrl", "endpoint"), or the Baidu API host.
    QString host() const;
    // The account name ("username", "accessKey", Baidu's user id "uk"); empty for other types.
    QString account() const;
    // type|host|account, without any secret. The host is compared as a drive address: a trailing
    // "/" or the letter case of the scheme and host name make no other drive.
    QString fingerprint() const;
    // One line for logs and the confirmation sheet; the address never shows user info or a query.
    QString displaySummary() const;
    bool isComplete() const;

    bool operator==(const CloudCredential& other) const { return fingerprint() == other.fingerprint(); }

    // The field names whose values are secrets (kept only in the secure store).
    static const QStringList& secretFieldNames();
    // The host name of Baidu Netdisk's open-platform API; the Baidu backend calls the same host.
    static QString baiduApiHost();

    // A drive address reduced to what names the drive: scheme and host in lower case, user info,
    // query, fragment and trailing "/" dropped, the path kept as typed.
    static QString normalizedAddress(const QString& address);
    // The address as it may be shown or logged: user info, query and fragment removed.
    static QString displayAddress(const QString& address);

private:
    QString field(const char* key) const;
    QString secret() const;

    QString m_type;
    Json m_fields;
};

inline size_t qHash(const CloudCredential& credential, size_t seed = 0)
{
    return qHash(credential.fingerprint(), seed);
}

} // namespace veskly
