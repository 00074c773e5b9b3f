#pragma once

// The account server's store of encrypted account configurations, on a loopback FixtureHttpServer:
// "/api/account/cloudConfig" by session and "/api/account/userCloudConfig" by user, one document per
// user, each user with a salt of 32 characters. The server never decrypts.

#include <QDateTime>
#include <QMap>

#include <nlohmann/json.hpp>

#include "FixtureHttpServer.h"

namespace veskly::test {

class CloudConfigServerFixture {
public:
    struct Stored {
        QString encryptedConfig;
        qint64 updatedAt = 0;
    };

    QMap<QString, Stored> documents; // by user id
    QMap<QString, QString> userSalts; // by user id
    QMap<QString, QString> sessions; // session id → user id
    int saves = 0;
    // Answers every call with this code instead of serving it (0: serve).
    int failWithCode = 0;

    explicit CloudConfigServerFixture(FixtureHttpServer& server, const QString& prefix = QStringLiteral("/api"))
    {
        server.route("GET", prefix + QStringLiteral("/account/userCloudConfig"),
            [this](const RecordedRequest& r) { return fetch(r.queryValue(QStringLiteral("userid")), true); });
        server.route("POST", prefix + QStringLiteral("/account/userCloudConfig"),
            [this](const RecordedRequest& r) { return save(r.formValue(QStringLiteral("userid")), r); });
        server.route("GET", prefix + QStringLiteral("/account/cloudConfig"), [this](const RecordedRequest& r) {
            return fetch(sessions.value(r.queryValue(QStringLiteral("sessionId"))), false);
        });
        server.route("POST", prefix + QStringLiteral("/account/cloudConfig"), [this](const RecordedRequest& r) {
            return save(sessions.value(r.formValue(QStringLiteral("sessionId"))), r);
        });
    }

    // A user with a salt of 32 characters derived from the id.
    void addUser(const QString& userid, const QString& sessionId = QString())
    {
        userSalts[userid] = (QStringLiteral("salt-") + userid + QString(32, QLatin1Char('x'))).left(32);
        if (!sessionId.isEmpty())
            sessions[sessionId] = userid;
    }

    static FixtureResponse answer(int code, const nlohmann::ordered_json& data = nullptr, const char* msg = "")
    {
        nlohmann::ordered_json body = { { "code", code }, { "msg", msg } };
        if (!data.is_null())
            body["data"] = data;
        return FixtureResponse::json(QByteArray::fromStdString(body.dump()));
    }

private:
    FixtureResponse fetch(const QString& userid, bool byUser)
    {
        if (failWithCode)
            return answer(failWithCode, nullptr, "服务器繁忙");
        if (userid.isEmpty() || !userSalts.contains(userid))
            return answer(401, nullptr, "会话无效");
        nlohmann::ordered_json data = nlohmann::ordered_json::object();
        if (documents.contains(userid)) {
            data["encryptedConfig"] = documents[userid].encryptedConfig.toStdString();
            data["updatedAt"] = documents[userid].updatedAt;
        }
        if (byUser)
            data["userSalt"] = userSalts[userid].toStdString();
        return answer(600, data);
    }

    FixtureResponse save(const QString& userid, const RecordedRequest& r)
    {
        if (failWithCode)
            return answer(failWithCode, nullptr, "服务器繁忙");
        if (userid.isEmpty() || !userSalts.contains(userid))
            return answer(401, nullptr, "会话无效");
        ++saves;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        documents[userid] = { r.formValue(QStringLiteral("encryptedConfig")), now };
        return answer(600, { { "updatedAt", now } });
    }
};

} // namespace veskly::test
