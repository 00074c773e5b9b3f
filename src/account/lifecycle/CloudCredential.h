#pragma once

#include <QString>

#include <optional>

#include "account/network/JsonReaders.h"

namespace veskly {

// A cloud drive credential: the provider type ("webdav", "s3", "baidu") and its flat settings.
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

private:
    QString m_type;
    Json m_fields;
};

} // namespace veskly
