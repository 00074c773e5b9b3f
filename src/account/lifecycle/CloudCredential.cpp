#include "account/lifecycle/CloudCredential.h"

namespace veskly {

CloudCredential::CloudCredential(QString type, Json fields)
    : m_type(std::move(type))
    , m_fields(fields.is_object() ? std::move(fields) : Json::object())
{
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
        for (const auto& [key, value] : object.items()) {
            if (key != "type" && !value.is_null())
                fields[key] = value;
        }
    }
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

} // namespace veskly
