/*
 * Answers account requests from two maps in memory, one of accounts and one of mailed codes, which
 * tests can also read directly. The constructor ties each path to a handler; a handler checks the
 * form values, changes the maps and wraps its answer with envelope(), where 600 marks success.
 * Registering, logging in and changing the nickname all end in sessionFor(), which issues a new
 * session with a token of its own.
 */
#pragma once

// A small account server on the loopback fixture: accounts with passwords, e-mailed codes, sessions
// and nicknames, answering the account calls the way the real server does.

#include <QRandomGenerator>

#include <map>

#include "../AccountTestSupport.h"

namespace veskly::test {

class AccountServerFixture {
public:
    struct Account {
        QString password;
        QString nickname;
        QString userid;
    };

    std::map<QString, Account> accounts; // by e-mail
    std::map<QString, QString> codes; // the last code mailed to each address
    // Also the serial of the newest token, so a test can rebuild all tokens issued by calling
    // tokenFor() from 1 up to this number.
    int sessionsIssued = 0;

    // The handlers capture this, so the fixture must stay where it is and be alive for as long as
    // requests can arrive.
    explicit AccountServerFixture(FixtureHttpServer& server)
        : m_server(server)
    {
        server.route("GET", QStringLiteral("/api/account/*"), [this](const RecordedRequest& r) { return status(r); });
        server.route("POST", QStringLiteral("/api/account/register"),
            [this](const RecordedRequest& r) { return registerAccount(r); });
        server.route(
            "POST", QStringLiteral("/api/account/login"), [this](const RecordedRequest& r) { return login(r); });
        server.route(
            "POST", QStringLiteral("/api/captcha/send"), [this](const RecordedRequest& r) { return sendCode(r); });
        server.route(
            "PUT", QStringLiteral("/api/account/modify"), [this](const RecordedRequest& r) { return modify(r); });
        server.route("PUT", QStringLiteral("/api/account/updateNick"),
            [this](const RecordedRequest& r) { return updateNick(r); });
        // Sign-out and configuration get fixed answers; no session is tracked or ended here.
        server.route("POST", QStringLiteral("/api/account/signout"), envelope(600));
        server.route("POST", QStringLiteral("/api/app/config"), envelope(600, {}, nlohmann::ordered_json::object()));
    }

    // The token each session carries: a secret that must never reach a file.
    static QString tokenFor(int serial) { return QStringLiteral("TOKEN-secret-%1-7781").arg(serial); }

private:
    // The account must exist, as at() throws otherwise. The counter goes up first, so the first
    // session is "sess-1" and its id and token share one serial.
    nlohmann::ordered_json sessionFor(const QString& email)
    {
        const Account& a = accounts.at(email);
        ++sessionsIssued;
        return { { "objectId", QStringLiteral("sess-%1").arg(sessionsIssued).toStdString() },
            { "userid", a.userid.toStdString() }, { "appid", "1023" }, { "email", email.toStdString() },
            { "nickname", a.nickname.toStdString() }, { "token", tokenFor(sessionsIssued).toStdString() },
            { "deviceId", "dev-fixture" }, { "state", 1 }, { "encryptionSalt", "salt" },
            { "createdAt", 1767225600000LL + 12 * 3600 * 1000 }, // noon UTC, 2026-01-01
            { "updatedAt", 1767225600000LL } };
    }

    FixtureResponse status(const RecordedRequest& r)
    {
        // "/api/account/<e-mail as one encoded segment>/1023"
        const QList<QByteArray> parts = r.target.split('/');
        // Splitting at "/" gives an empty part, "api", "account", the address and "1023": five in
        // all. An address with an unencoded "/" would make six and get the 404.
        if (parts.size() != 5 || parts[4] != "1023")
            return envelope(404, QStringLiteral("bad path"), nlohmann::ordered_json(), 404);
        const bool known = accounts.count(QUrl::fromPercentEncoding(parts[3])) > 0;
        // 2 stands for a registered address and 1 for an unknown one.
        return envelope(600, {}, { { "value", known ? 2 : 1 } });
    }

    FixtureResponse registerAccount(const RecordedRequest& r)
    {
        const QString email = r.formValue(QStringLiteral("email"));
        if (accounts.count(email))
            return envelope(601, QStringLiteral("该邮箱已注册，可以直接登录"));
        // The right side of an assignment is evaluated first since C++17, so size() does not count
        // the new entry yet: the first account becomes 0 + 1, "u-1".
        accounts[email] = { r.formValue(QStringLiteral("password")), r.formValue(QStringLiteral("nickname")),
            QStringLiteral("u-%1").arg(accounts.size() + 1) };
        return envelope(600, {}, sessionFor(email));
    }

    FixtureResponse login(const RecordedRequest& r)
    {
        const QString email = r.formValue(QStringLiteral("email"));
        auto it = accounts.find(email);
        // An unknown address and a wrong password get the same answer, and neither issues a
        // session.
        if (it == accounts.end() || it->second.password != r.formValue(QStringLiteral("password")))
            return envelope(1001, QStringLiteral("密码错误"));
        return envelope(600, {}, sessionFor(email));
    }

    FixtureResponse sendCode(const RecordedRequest& r)
    {
        const QString email = r.formValue(QStringLiteral("email"));
        if (!accounts.count(email))
            return envelope(1003, QStringLiteral("账号不存在"));
        // Letters around the digits keep a scan for the code from matching timestamps.
        codes[email] = QStringLiteral("CODE%1X").arg(QRandomGenerator::global()->bounded(100000, 999999));
        return envelope(600);
    }

    FixtureResponse modify(const RecordedRequest& r)
    {
        const QString email = r.formValue(QStringLiteral("email"));
        auto code = codes.find(email);
        if (code == codes.end() || code->second != r.formValue(QStringLiteral("captcha")))
            return envelope(1002, QStringLiteral("验证码错误"));
        // A code works once; a wrong try leaves it in place. The account surely exists, since
        // codes go just to known addresses and no handler removes accounts.
        codes.erase(code);
        accounts[email].password = r.formValue(QStringLiteral("password"));
        return envelope(600);
    }

    FixtureResponse updateNick(const RecordedRequest& r)
    {
        // The request names the user by id while the map is keyed by e-mail, hence the search. The
        // name is changed before sessionFor() runs, so the new session already carries it.
        for (auto& [email, account] : accounts) {
            if (account.userid == r.formValue(QStringLiteral("userid"))) {
                account.nickname = r.formValue(QStringLiteral("nickname"));
                return envelope(600, {}, sessionFor(email));
            }
        }
        return envelope(1004, QStringLiteral("会话无效"));
    }

    FixtureHttpServer& m_server;
};

} // namespace veskly::test
