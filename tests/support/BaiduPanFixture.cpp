/*
 * Answers HTTP requests as a small in-memory cloud drive together with an account server that
 * hands out tokens. The constructor installs answer() as the server's fallback; answer() turns
 * path and method into an operation name, lets an injected fault replace the reply, checks the
 * access token where one is needed and passes the request to a handler. Handlers and direct calls
 * such as putFile() and issueTokens() work on the same maps, so each side sees the other's
 * changes. Fetching a file takes three requests: filemetas gives a link, the link redirects, and
 * the redirect target returns the bytes.
 */
#include "BaiduPanFixture.h"

#include <QCryptographicHash>
#include <QDateTime>

namespace veskly::test {

namespace {

using Json = BaiduPanFixture::Json;

FixtureResponse jsonAnswer(const Json& body, int status = 200)
{
    return FixtureResponse::json(QByteArray::fromStdString(body.dump()), status);
}

FixtureResponse errnoAnswer(int errnoValue, int status = 200)
{
    return jsonAnswer(Json { { "errno", errnoValue }, { "errmsg", "fixture" }, { "request_id", 42 } }, status);
}

QString parentOf(const QString& path)
{
    // "/a/b" gives "/a". "/a" has its slash at index 0 and a path with no slash gives -1, so both
    // count as children of "/".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

std::string text(const QString& value)
{
    // toStdString() yields UTF-8, which Json::dump() needs: it throws on invalid UTF-8.
    return value.toStdString();
}

} // namespace

BaiduPanFixture::BaiduPanFixture()
{
    // makeEntry() calls this for every entry, so a replacement must be callable; an empty
    // std::function throws.
    nowSeconds = [] { return QDateTime::currentSecsSinceEpoch(); };
    // The handler captures this, so the fixture must stay at one address for as long as the server
    // can call it.
    m_server.setFallback([this](const RecordedRequest& request) { return answer(request); });
}

BaiduPanFixture::Tokens BaiduPanFixture::issueTokens()
{
    // Tokens and tickets draw on one counter, so serials are unique across both but not
    // consecutive within either kind.
    const int serial = m_nextToken++;
    // The access token holds "+", "/" and "=", which have special roles in URLs, so a request is
    // authorised only if they arrive intact.
    Tokens tokens { QStringLiteral("121.access-%1.secret+/=").arg(serial),
        QStringLiteral("122.refresh-%1").arg(serial) };
    m_accessTokens.insert(tokens.accessToken);
    m_refreshTokens.insert(tokens.refreshToken);
    return tokens;
}

QString BaiduPanFixture::issueTicket()
{
    const QString ticket = QStringLiteral("8f14e45f-ceea-%1").arg(m_nextToken++);
    // The default ticket has an empty state, which makes exchange() skip its state check.
    m_tickets.insert(ticket, Ticket {});
    return ticket;
}

QString BaiduPanFixture::authorizeCallback(const QString& state, qint64 uk)
{
    const QString ticket = QStringLiteral("8f14e45f-ceea-%1").arg(m_nextToken++);
    m_tickets.insert(ticket, Ticket { state, uk });
    // The state is percent-encoded so that an "&" or "=" inside it can't split the link's query.
    return QStringLiteral("reader://oauth?ticket=") + ticket + QStringLiteral("&state=")
        + QString::fromLatin1(QUrl::toPercentEncoding(state));
}

BaiduPanFixture::Tokens BaiduPanFixture::issueTokensFor(qint64 uk)
{
    const Tokens tokens = issueTokens();
    // Both tokens are mapped to the user: userInfo() looks up the access token, and refresh()
    // looks up the refresh token to carry the user over to the next pair.
    m_userOfToken[tokens.accessToken] = uk;
    m_userOfToken[tokens.refreshToken] = uk;
    return tokens;
}

Json BaiduPanFixture::credentialFields(const Tokens& tokens, qint64 expiresAtMs, const QString& sandboxRoot)
{
    // The expiry is written as given, as a decimal string and not a JSON number.
    Json fields { { "accessToken", text(tokens.accessToken) }, { "refreshToken", text(tokens.refreshToken) },
        { "expiresAt", std::to_string(expiresAtMs) } };
    if (!sandboxRoot.isEmpty())
        fields["sandboxRoot"] = text(sandboxRoot);
    fields["app"] = "reader";
    return fields;
}

void BaiduPanFixture::makeParents(const QString& path)
{
    const QString parent = parentOf(path);
    // The root has no entry of its own, so the recursion must stop there as well as at the first
    // parent that exists.
    if (parent == QLatin1String("/") || m_entries.count(parent))
        return;
    // Outer folders come first. For "/a/b/c.txt" on an empty drive, "/a" gets id 1000, "/a/b" 1001
    // and then the file 1002.
    makeParents(parent);
    makeEntry(parent, true);
}

BaiduPanFixture::Entry& BaiduPanFixture::makeEntry(const QString& path, bool isDir)
{
    Entry& entry = m_entries[path];
    // Writing to an existing path also gives it a new id, so links made for the old content stop
    // resolving. The returned reference stays valid until the entry is erased, as std::map doesn't
    // move its nodes.
    entry.fsId = m_nextId++;
    entry.isDir = isDir;
    entry.bytes.clear();
    entry.mtime = nowSeconds();
    return entry;
}

void BaiduPanFixture::putFile(const QString& path, const QByteArray& bytes)
{
    makeParents(path);
    makeEntry(path, false).bytes = bytes;
}

std::optional<QByteArray> BaiduPanFixture::file(const QString& path) const
{
    const auto it = m_entries.find(path);
    // A folder gives nullopt just like a missing path, while an empty file gives an empty byte
    // array.
    if (it == m_entries.end() || it->second.isDir)
        return std::nullopt;
    return it->second.bytes;
}

bool BaiduPanFixture::hasFolder(const QString& path) const
{
    const auto it = m_entries.find(path);
    return it != m_entries.end() && it->second.isDir;
}

QStringList BaiduPanFixture::pathsUnder(const QString& folder) const
{
    QStringList paths;
    for (const auto& [path, entry] : m_entries) {
        // The added slash keeps "/ab" out of the results for "/a". Matches come from every depth,
        // and the folder itself is not among them.
        if (path.startsWith(folder + QLatin1Char('/')))
            paths.append(path);
    }
    return paths;
}

QList<RecordedRequest> BaiduPanFixture::requestsWithToken(const QString& accessToken) const
{
    QList<RecordedRequest> found;
    for (const RecordedRequest& request : m_server.requests()) {
        if (request.queryValue(QStringLiteral("access_token")) == accessToken)
            found.append(request);
    }
    return found;
}

Json BaiduPanFixture::entryJson(const QString& path, const Entry& entry) const
{
    Json json { { "fs_id", entry.fsId }, { "path", text(path) },
        { "server_filename", text(path.section(QLatin1Char('/'), -1)) }, { "size", entry.bytes.size() },
        { "server_mtime", entry.mtime }, { "local_mtime", entry.mtime }, { "isdir", entry.isDir ? 1 : 0 } };
    // Folders carry no md5; their size is 0 because makeEntry() clears the bytes.
    if (!entry.isDir)
        json["md5"] = QCryptographicHash::hash(entry.bytes, QCryptographicHash::Md5).toHex().toStdString();
    return json;
}

Json BaiduPanFixture::tokenAnswer(const Tokens& tokens) const
{
    Json answer { { "success", true }, { "access_token", text(tokens.accessToken) },
        { "refresh_token", text(tokens.refreshToken) } };
    if (!omitExpiresIn)
        answer["expires_in"] = 2592000;
    answer["scope"] = "basic netdisk";
    return answer;
}

std::optional<FixtureResponse> BaiduPanFixture::takeFault(const QString& operation)
{
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        Fault& fault = m_faults[i];
        if (fault.operation != operation)
            continue;
        // Copied because removeAt() below invalidates the reference. With times = 2, the first
        // match leaves 1 and keeps the fault, the second reaches 0 and removes it. Among faults
        // for the same operation, the earliest injected is used up first.
        const Fault taken = fault;
        if (--fault.times <= 0)
            m_faults.removeAt(i);
        // A refresh fault takes the account server's answer form, so only its status counts and
        // its errnoValue is ignored.
        if (operation == QLatin1String("refresh"))
            return jsonAnswer(Json { { "success", false }, { "error", "fixture" } }, taken.status);
        return errnoAnswer(taken.errnoValue, taken.status);
    }
    return std::nullopt;
}

bool BaiduPanFixture::authorised(const RecordedRequest& request) const
{
    return m_accessTokens.contains(request.queryValue(QStringLiteral("access_token")));
}

FixtureResponse BaiduPanFixture::answer(const RecordedRequest& request)
{
    const QString method = request.queryValue(QStringLiteral("method"));
    QString operation;
    if (request.path == QLatin1String("/rest/2.0/xpan/file") && method == QLatin1String("list"))
        operation = QStringLiteral("list");
    else if (request.path == QLatin1String("/rest/2.0/xpan/file") && method == QLatin1String("create"))
        operation = QStringLiteral("create");
    else if (request.path == QLatin1String("/rest/2.0/xpan/file") && method == QLatin1String("filemanager"))
        operation = QStringLiteral("delete");
    else if (request.path == QLatin1String("/rest/2.0/xpan/multimedia") && method == QLatin1String("filemetas"))
        operation = QStringLiteral("filemetas");
    else if (request.path == QLatin1String("/rest/2.0/pcs/file") && method == QLatin1String("upload"))
        operation = QStringLiteral("upload");
    else if (request.path.startsWith(QLatin1String("/file/")))
        operation = QStringLiteral("download");
    else if (request.path == QLatin1String("/oauth/baidu/refresh"))
        operation = QStringLiteral("refresh");
    else if (request.path == QLatin1String("/oauth/baidu/token"))
        operation = QStringLiteral("exchange");
    else if (request.path == QLatin1String("/rest/2.0/xpan/nas") && method == QLatin1String("uinfo"))
        operation = QStringLiteral("uinfo");

    // Served ahead of faults and the token check, so the redirect target needs no token. mid(5)
    // drops "/cdn/"; text that isn't a number becomes 0, which matches nothing because ids start
    // at 1000.
    if (request.path.startsWith(QLatin1String("/cdn/"))) {
        const qint64 id = request.path.mid(5).toLongLong();
        for (const auto& [path, entry] : m_entries) {
            if (entry.fsId == id && !entry.isDir)
                return FixtureResponse::text(entry.bytes, 200, "application/octet-stream");
        }
        return FixtureResponse::text("gone", 404);
    }
    if (operation.isEmpty())
        return FixtureResponse::text("no such API", 404);
    // Counted before faults are applied, so refreshCalls() includes refreshes that a fault
    // answered, whereas refusedRefreshes() does not.
    if (operation == QLatin1String("refresh"))
        ++m_refreshCalls;
    if (std::optional<FixtureResponse> fault = takeFault(operation))
        return *fault;
    // Refresh and exchange come before the token check because they are how a client without a
    // valid access token gets one.
    if (operation == QLatin1String("refresh"))
        return refresh(request);
    if (operation == QLatin1String("exchange"))
        return exchange(request);
    if (!authorised(request))
        return errnoAnswer(-6);
    if (operation == QLatin1String("uinfo"))
        return userInfo(request);
    if (operation == QLatin1String("list"))
        return list(request);
    if (operation == QLatin1String("create"))
        return create(request);
    if (operation == QLatin1String("delete"))
        return remove(request);
    if (operation == QLatin1String("filemetas"))
        return filemetas(request);
    if (operation == QLatin1String("upload"))
        return upload(request);
    return download(request);
}

FixtureResponse BaiduPanFixture::list(const RecordedRequest& request)
{
    const QString dir = request.queryValue(QStringLiteral("dir"));
    if (dir != QLatin1String("/") && !hasFolder(dir))
        return errnoAnswer(-9);
    const qsizetype start = request.queryValue(QStringLiteral("start")).toLongLong();
    const qsizetype limit = request.queryValue(QStringLiteral("limit")).toLongLong();
    Json list = Json::array();
    qsizetype index = 0;
    for (const auto& [path, entry] : m_entries) {
        // Only direct children are counted, in the map's path order, which keeps pages stable
        // between requests. With start=2 and limit=2, the children at index 2 and 3 are sent. No
        // total is sent, and a start past the end gives an empty list.
        if (parentOf(path) != dir)
            continue;
        if (index >= start && index < start + limit)
            list.push_back(entryJson(path, entry));
        ++index;
    }
    return jsonAnswer(Json { { "errno", 0 }, { "guid_info", "" }, { "list", list }, { "request_id", 42 } });
}

FixtureResponse BaiduPanFixture::create(const RecordedRequest& request)
{
    QString path = request.formValue(QStringLiteral("path"));
    if (m_entries.count(path)) {
        if (request.formValue(QStringLiteral("rtype")) != QLatin1String("1"))
            return errnoAnswer(-8);
        // Renaming on conflict makes a twin next to the existing folder.
        path += QStringLiteral("(1)");
    }
    makeParents(path);
    const Entry& entry = makeEntry(path, true);
    return jsonAnswer(Json {
        { "errno", 0 }, { "fs_id", entry.fsId }, { "path", text(path) }, { "isdir", 1 }, { "mtime", entry.mtime } });
}

FixtureResponse BaiduPanFixture::remove(const RecordedRequest& request)
{
    // Parsing with exceptions turned off yields a discarded value on bad input, which then fails
    // the array check.
    const Json list = Json::parse(request.formValue(QStringLiteral("filelist")).toStdString(), nullptr, false);
    if (!list.is_array())
        return errnoAnswer(2);
    Json info = Json::array();
    bool allFound = true;
    for (const Json& item : list) {
        const QString path = item.is_string() ? QString::fromStdString(item.get<std::string>()) : QString();
        const bool found = m_entries.erase(path) > 0;
        // pathsUnder() returns its own list, so erasing from the map during this loop is fine. For
        // ["/a", "/a/b"], the first item also removes "/a/b", so the second reports -9 and the
        // overall errno becomes 12.
        for (const QString& inside : pathsUnder(path))
            m_entries.erase(inside);
        allFound = allFound && found;
        info.push_back(Json { { "path", text(path) }, { "errno", found ? 0 : -9 } });
    }
    return jsonAnswer(Json { { "errno", allFound ? 0 : 12 }, { "info", info }, { "request_id", 42 } });
}

FixtureResponse BaiduPanFixture::filemetas(const RecordedRequest& request)
{
    const Json ids = Json::parse(request.queryValue(QStringLiteral("fsids")).toStdString(), nullptr, false);
    Json list = Json::array();
    if (ids.is_array()) {
        for (const Json& id : ids) {
            for (const auto& [path, entry] : m_entries) {
                // Ids that match nothing are left out without an error. Results follow the order
                // of the requested ids, and a repeated id is listed twice.
                if (!id.is_number() || entry.fsId != id.get<qint64>())
                    continue;
                Json meta = entryJson(path, entry);
                if (request.queryValue(QStringLiteral("dlink")) == QLatin1String("1"))
                    meta["dlink"]
                        = text(baseUrl() + QStringLiteral("/file/%1?sign=fixture-%1&expires=8h").arg(entry.fsId));
                list.push_back(meta);
            }
        }
    }
    return jsonAnswer(Json { { "errno", 0 }, { "errmsg", "succ" }, { "list", list }, { "request_id", 42 } });
}

FixtureResponse BaiduPanFixture::upload(const RecordedRequest& request)
{
    const FixturePart* part = request.part(QStringLiteral("file"));
    QString path = request.queryValue(QStringLiteral("path"));
    // This failure uses error_code and error_msg in place of errno, still with HTTP 200.
    if (!part || path.isEmpty())
        return jsonAnswer(Json { { "error_code", 31062 }, { "error_msg", "file name is invalid" } });
    if (m_entries.count(path) && request.queryValue(QStringLiteral("ondup")) != QLatin1String("overwrite"))
        path += QStringLiteral("(1)");
    putFile(path, part->body);
    // Looked up under the final path, so the answer tells the caller about a "(1)" name.
    const Entry& entry = m_entries.at(path);
    return jsonAnswer(
        Json { { "fs_id", entry.fsId }, { "path", text(path) }, { "ctime", entry.mtime }, { "mtime", entry.mtime },
            { "md5", QCryptographicHash::hash(entry.bytes, QCryptographicHash::Md5).toHex().toStdString() },
            { "size", entry.bytes.size() }, { "isdir", 0 }, { "request_id", 42 } });
}

FixtureResponse BaiduPanFixture::download(const RecordedRequest& request)
{
    // Download links answer only the drive's own client with a valid token, then send it on.
    if (request.header("User-Agent") != "pan.baidu.com")
        return errnoAnswer(31326, 403);
    // mid(6) drops "/file/". The id isn't looked up here; if its file is gone, the 404 comes from
    // the "/cdn/" request.
    const QString id = request.path.mid(6);
    return FixtureResponse::redirect(302, baseUrl() + QStringLiteral("/cdn/") + id);
}

FixtureResponse BaiduPanFixture::refresh(const RecordedRequest& request)
{
    const QString token = request.queryValue(QStringLiteral("refresh_token"));
    // remove() both checks and spends the token, so a second use is refused exactly like an
    // unknown token.
    if (!m_refreshTokens.remove(token)) {
        ++m_refusedRefreshes;
        return jsonAnswer(Json { { "success", false }, { "error", "refresh token already used" } }, 401);
    }
    // Tokens from plain issueTokens() have no user recorded and fall back to 1001. The earlier
    // access token remains accepted after the refresh.
    return jsonAnswer(tokenAnswer(issueTokensFor(m_userOfToken.value(token, 1001))));
}

FixtureResponse BaiduPanFixture::exchange(const RecordedRequest& request)
{
    const auto it = m_tickets.constFind(request.queryValue(QStringLiteral("ticket")));
    if (it == m_tickets.constEnd())
        return jsonAnswer(Json { { "success", false }, { "error", "授权凭证无效或已使用" } });
    // Copied before erase() invalidates the iterator. The ticket is spent even when the state
    // check below fails, so a retry with the right state is refused too.
    const Ticket ticket = *it;
    m_tickets.erase(it);
    if (!ticket.state.isEmpty() && ticket.state != request.queryValue(QStringLiteral("state")))
        return jsonAnswer(Json { { "success", false }, { "error", "授权状态不匹配" } });
    return jsonAnswer(tokenAnswer(issueTokensFor(ticket.uk)));
}

FixtureResponse BaiduPanFixture::userInfo(const RecordedRequest& request)
{
    const qint64 uk = m_userOfToken.value(request.queryValue(QStringLiteral("access_token")), 1001);
    return jsonAnswer(Json { { "errno", 0 }, { "uk", uk }, { "baidu_name", "读者" }, { "vip_type", 0 } });
}

} // namespace veskly::test
