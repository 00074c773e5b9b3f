/*
 * Turns a drive's JSON settings and provider type into the facts other code needs: address,
 * account, identity, completeness and a line fit to show. host, account and secret pick the field
 * that the type uses, and fingerprint, displaySummary and isComplete build on them. Addresses are
 * split by parseAddress, so one typed without a scheme still yields a host and a path.
 */
#include "account/lifecycle/CloudCredential.h"

#include <QStringList>
#include <QUrl>

namespace veskly {

namespace {

// An address with or without a scheme, read as a URL ("dav.example.com/x" has no scheme).
QUrl parseAddress(const QString& text)
{
    // Without the leading "//", QUrl would read all of "dav.example.com/x" as a relative path and
    // report an empty host.
    return QUrl(text.contains(QStringLiteral("://")) ? text : QStringLiteral("//") + text, QUrl::TolerantMode);
}

QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QString maskedAccount(const QString& account)
{
    // Five characters is the shortest account that gets masked: "maria" becomes "ma***ia".
    if (account.size() <= 4)
        return account;
    return account.left(2) + QStringLiteral("***") + account.right(2);
}

} // namespace

CloudCredential::CloudCredential(QString type, Json fields)
    : m_type(std::move(type))
    , m_fields(fields.is_object() ? std::move(fields) : Json::object())
{
    // toJson writes m_type first and then copies the fields over it, so a "type" left in here
    // would replace the real one.
    m_fields.erase("type");
}

std::optional<QString> CloudCredential::operator[](const QString& key) const
{
    const auto it = m_fields.find(toStd(key));
    if (it == m_fields.end())
        return std::nullopt;
    return jsonTextForm(*it);
}

CloudCredential CloudCredential::fromJson(const Json& object)
{
    const Json& type = jsonField(object, "type");
    Json fields = Json::object();
    if (object.is_object()) {
        // Nulls are dropped, so operator[] reports such a field as absent instead of returning
        // text made from null.
        for (const auto& [key, value] : object.items()) {
            if (key != "type" && !value.is_null())
                fields[key] = value;
        }
    }
    // A missing or null type becomes an empty string, for which isComplete returns false.
    return CloudCredential(type.is_null() ? QString() : jsonTextForm(type), std::move(fields));
}

Json CloudCredential::toJson() const
{
    Json json = Json::object();
    json["type"] = toStd(m_type);
    for (const auto& [key, value] : m_fields.items())
        json[key] = value;
    return json;
}

QString CloudCredential::field(const char* key) const
{
    return (*this)[QString::fromLatin1(key)].value_or(QString());
}

QString CloudCredential::host() const
{
    if (m_type == QLatin1String("webdav"))
        return field("serverUrl");
    if (m_type == QLatin1String("s3"))
        return field("endpoint");
    if (m_type == QLatin1String("baidu"))
        return baiduApiHost();
    return {};
}

QString CloudCredential::account() const
{
    if (m_type == QLatin1String("webdav"))
        return field("username");
    if (m_type == QLatin1String("s3"))
        return field("accessKey");
    // The drive's own user id: another Baidu account is another drive.
    if (m_type == QLatin1String("baidu"))
        return field("uk");
    return {};
}

QString CloudCredential::secret() const
{
    return m_type == QLatin1String("webdav") ? field("password") : field("secretKey");
}

QString CloudCredential::fingerprint() const
{
    return m_type + QLatin1Char('|') + normalizedAddress(host()) + QLatin1Char('|') + account();
}

QString CloudCredential::displaySummary() const
{
    const QString masked = maskedAccount(account());
    if (m_type == QLatin1String("webdav"))
        return QStringLiteral("WebDAV · ") + displayAddress(host()) + QStringLiteral(" · ") + masked;
    if (m_type == QLatin1String("s3"))
        return QStringLiteral("S3 · ") + field("bucket") + QStringLiteral(" · ") + masked;
    if (m_type == QLatin1String("baidu"))
        return QStringLiteral("百度网盘 · 已授权");
    return m_type;
}

bool CloudCredential::isComplete() const
{
    if (m_type == QLatin1String("webdav"))
        return !host().isEmpty() && !account().isEmpty() && !secret().isEmpty();
    if (m_type == QLatin1String("s3"))
        return !host().isEmpty() && !account().isEmpty() && !secret().isEmpty() && !field("bucket").isEmpty();
    if (m_type == QLatin1String("baidu"))
        return !field("accessToken").isEmpty() && !field("refreshToken").isEmpty();
    return false;
}

const QStringList& CloudCredential::secretFieldNames()
{
    static const QStringList names { QStringLiteral("password"), QStringLiteral("secretKey"),
        QStringLiteral("accessToken"), QStringLiteral("refreshToken") };
    return names;
}

QString CloudCredential::baiduApiHost()
{
    return QStringLiteral("pan.baidu.com");
}

QString CloudCredential::normalizedAddress(const QString& address)
{
    const QString text = withoutTrailingSlashes(address.trimmed());
    const QUrl url = parseAddress(text);
    // Text in which no host is found is compared as it stands, less outer spaces and trailing
    // slashes.
    if (!url.isValid() || url.host().isEmpty())
        return text;
    QString normalized;
    if (!url.scheme().isEmpty())
        normalized = url.scheme().toLower() + QStringLiteral("://");
    normalized += url.host().toLower();
    // port() is -1 when the address names no port.
    if (url.port() >= 0)
        normalized += QLatin1Char(':') + QString::number(url.port());
    return normalized + withoutTrailingSlashes(url.path(QUrl::FullyDecoded));
}

QString CloudCredential::displayAddress(const QString& address)
{
    const QUrl url = parseAddress(address.trimmed());
    if (!url.isValid() || (url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment()))
        return address;
    const QString shown = url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // toString keeps the "//" that parseAddress put before an address without a scheme, so
    // "dav.example.com/x?t=1" comes out as "//dav.example.com/x" and loses those two characters
    // again.
    return address.contains(QStringLiteral("://")) ? shown : shown.mid(2);
}

} // namespace veskly
