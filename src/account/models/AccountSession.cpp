#include "account/models/AccountSession.h"

#include <QRegularExpression>

#include <cmath>

namespace veskly {

namespace {
QString anyText(const Json& value)
{
    return value.is_null() ? QString() : jsonTextForm(value);
}

QString textOnly(const Json& object, const char* key)
{
    const Json& value = jsonField(object, key);
    if (value.is_null())
        return {};
    if (!value.is_string())
        throw RecordFormatError(std::string("session field is not a text: ") + key);
    return jsonTextForm(value);
}
} // namespace

qint64 strictInt(const Json& value, qint64 fallback)
{
    if (value.is_number_integer())
        return value.is_number_unsigned() ? qint64(value.get<quint64>()) : value.get<qint64>();
    if (value.is_number_float()) {
        const double real = value.get<double>();
        if (!std::isfinite(real) || std::fabs(real) >= 9.2e18)
            return fallback;
        return qint64(std::trunc(real));
    }
    if (value.is_string()) {
        static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
        const QString text = jsonTextForm(value);
        if (!wholeNumber.match(text).hasMatch())
            return fallback;
        bool ok = false;
        const qint64 parsed = text.toLongLong(&ok);
        return ok ? parsed : fallback;
    }
    return fallback;
}

AccountSession AccountSession::fromJson(const Json& object)
{
    if (!object.is_object())
        throw RecordFormatError("session is not a JSON object");
    AccountSession session;
    const Json& objectId = jsonField(object, "objectId");
    session.objectId = anyText(objectId.is_null() ? jsonField(object, "_id") : objectId);
    session.userid = anyText(jsonField(object, "userid"));
    session.appid = anyText(jsonField(object, "appid"));
    session.email = textOnly(object, "email");
    session.nickname = textOnly(object, "nickname");
    session.token = textOnly(object, "token");
    session.deviceId = textOnly(object, "deviceId");
    session.state = strictInt(jsonField(object, "state"), -1);
    session.encryptionSalt = textOnly(object, "encryptionSalt");
    session.createdAt = strictInt(jsonField(object, "createdAt"), -1);
    session.updatedAt = strictInt(jsonField(object, "updatedAt"), -1);
    return session;
}

Json AccountSession::toJson() const
{
    Json json = Json::object();
    json["objectId"] = toStd(objectId);
    json["userid"] = toStd(userid);
    json["appid"] = toStd(appid);
    json["email"] = toStd(email);
    json["nickname"] = toStd(nickname);
    json["token"] = toStd(token);
    json["deviceId"] = toStd(deviceId);
    json["state"] = state;
    json["encryptionSalt"] = toStd(encryptionSalt);
    json["createdAt"] = createdAt;
    json["updatedAt"] = updatedAt;
    return json;
}

} // namespace veskly
