/*
 * Builds ready-made values for account tests: a filled-in configuration, a JSON answer in the
 * server's code, msg and data form, and a session record that can serve as such data. The
 * functions are inline, so several test sources can include the header without clashing
 * definitions.
 */
#pragma once

// Shared by the account tests: the reader's configuration pointed at a loopback server, and the
// account server's answer envelope.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "support/FixtureHttpServer.h"
#include "support/ProgramLog.h"
#include "support/TestSupport.h"
#include "account/config/OrvellAccountConfig.h"
#include "account/log/UnifiedLog.h"

namespace veskly::test {

// The default address is on the loopback interface, so a test that passes none stays on its own
// machine. Tests that need answers pass their server's address.
inline OrvellAccountConfig readerConfig(const QString& apiBaseUrl = QStringLiteral("http://127.0.0.1:9/api/"))
{
    OrvellAccountConfig config;
    config.appId = QStringLiteral("1023");
    config.appName = QStringLiteral("Veskly");
    config.iconAsset = QStringLiteral("assets/icon/app_icon.png");
    config.apiBaseUrl = apiBaseUrl;
    config.appCode = QStringLiteral("reader");
    config.requestVersion = 5;
    config.appVersion = QStringLiteral("1.0.0");
    config.slogan = QStringLiteral("一字一句读书，少整花里胡哨。");
    config.tagline = QStringLiteral("关掉推荐流 · 安静读本书");
    config.shareSlogan = QStringLiteral("一字一句安静读书的阅读器，少整花里胡哨");
    config.makerAppsLine = QStringLiteral("Orvell还做了 18 款无广告小工具");
    return config;
}

// {"code": code, "msg": msg, "data": data} as the server sends it; data left out when null.
inline FixtureResponse envelope(
    int code, const QString& msg = {}, const nlohmann::ordered_json& data = nlohmann::ordered_json(), int status = 200)
{
    nlohmann::ordered_json body = { { "code", code }, { "msg", msg.toStdString() } };
    // A default-constructed json is null, so envelope(600) sends {"code":600,"msg":""} with HTTP
    // status 200. An empty object or array is not null and is still sent as data.
    if (!data.is_null())
        body["data"] = data;
    return FixtureResponse::json(QByteArray::fromStdString(body.dump()), status);
}

// Only the user id and token vary; the rest is fixed, so tests can compare against exact values.
// The appid equals the appId in readerConfig, so change the two together.
inline nlohmann::ordered_json sessionJson(
    const QString& userid = QStringLiteral("u-1"), const QString& token = QStringLiteral("tok-SECRET-1"))
{
    return { { "objectId", "sess-1" }, { "userid", userid.toStdString() }, { "appid", "1023" },
        { "email", "reader@example.com" }, { "nickname", "读者" }, { "token", token.toStdString() },
        { "deviceId", "dev-1" }, { "state", 1 }, { "encryptionSalt", "salt-1" }, { "createdAt", 1700000000000 },
        { "updatedAt", 1700000001000 } };
}

} // namespace veskly::test
