#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "FixtureHttpServer.h"

namespace veskly::test {

// Baidu Netdisk and the program's account server as the Baidu backend meets them, on one loopback
// FixtureHttpServer: the file API (list with paging, create, delete), the metadata API (filemetas
// with download links), the upload API, the download links themselves, and the account server's
// token exchange and single-use refresh. Times are whole seconds, as the drive keeps them; errors
// come as errno values in answers with HTTP 200 unless a fault says otherwise.
class BaiduPanFixture {
public:
    using Json = nlohmann::ordered_json;

    struct Tokens {
        QString accessToken;
        QString refreshToken;
    };
    struct Entry {
        qint64 fsId = 0;
        bool isDir = false;
        QByteArray bytes;
        qint64 mtime = 0;
    };
    // One answer to put in place of the drive's own, for the next `times` requests of an operation:
    // "list", "filemetas", "upload", "create", "delete", "download", "refresh".
    struct Fault {
        QString operation;
        int errnoValue = 0;
        int status = 200;
        int times = 1;
    };

    BaiduPanFixture();

    FixtureHttpServer& server() { return m_server; }
    const FixtureHttpServer& server() const { return m_server; }
    QString baseUrl() const { return m_server.baseUrl(); }

    // A new authorisation: an access token and a single-use refresh token.
    Tokens issueTokens();
    // A one-time ticket that the account server exchanges for a new authorisation.
    QString issueTicket();
    // What the account server's OAuth callback does once the user agreed: a ticket bound to the
    // flow's state and to the Baidu user, handed to the program as its app link
    // "reader://oauth?ticket=…&state=…". The exchange refuses the ticket for any other state.
    QString authorizeCallback(const QString& state, qint64 uk = 1001);
    // A credential of type "baidu" for fresh tokens, expiring expiresInMs from the clock's now.
    Json credentialFields(const Tokens& tokens, qint64 expiresAtMs, const QString& sandboxRoot = QString());

    void putFile(const QString& path, const QByteArray& bytes);
    std::optional<QByteArray> file(const QString& path) const;
    bool hasFolder(const QString& path) const;
    QStringList pathsUnder(const QString& folder) const;
    const std::map<QString, Entry>& entries() const { return m_entries; }

    void inject(Fault fault) { m_faults.append(fault); }
    // The drive's clock in whole seconds; the real time unless set.
    std::function<qint64()> nowSeconds;
    bool omitExpiresIn = false; // refresh and exchange answers without "expires_in"

    int refreshCalls() const { return m_refreshCalls; }
    int refusedRefreshes() const { return m_refusedRefreshes; }
    // Requests that carried this access token, by path.
    QList<RecordedRequest> requestsWithToken(const QString& accessToken) const;

private:
    FixtureResponse answer(const RecordedRequest& request);
    FixtureResponse list(const RecordedRequest& request);
    FixtureResponse create(const RecordedRequest& request);
    FixtureResponse remove(const RecordedRequest& request);
    FixtureResponse filemetas(const RecordedRequest& request);
    FixtureResponse upload(const RecordedRequest& request);
    FixtureResponse download(const RecordedRequest& request);
    FixtureResponse refresh(const RecordedRequest& request);
    FixtureResponse exchange(const RecordedRequest& request);
    std::optional<FixtureResponse> takeFault(const QString& operation);
    bool authorised(const RecordedRequest& request) const;
    Entry& makeEntry(const QString& path, bool isDir);
    void makeParents(const QString& path);
    Json entryJson(const QString& path, const Entry& entry) const;
    Json tokenAnswer(const Tokens& tokens) const;

    FixtureHttpServer m_server;
    std::map<QString, Entry> m_entries; // absolute drive path
    QSet<QString> m_accessTokens;
    QSet<QString> m_refreshTokens; // unspent
    struct Ticket {
        QString state; // empty: not bound to a flow
        qint64 uk = 1001;
    };
    QMap<QString, Ticket> m_tickets;
    QMap<QString, qint64> m_userOfToken; // access and refresh tokens → Baidu user id
    Tokens issueTokensFor(qint64 uk);
    FixtureResponse userInfo(const RecordedRequest& request);
    QList<Fault> m_faults;
    qint64 m_nextId = 1000;
    int m_nextToken = 1;
    int m_refreshCalls = 0;
    int m_refusedRefreshes = 0;
};

} // namespace veskly::test
