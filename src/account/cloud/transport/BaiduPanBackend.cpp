/*
 * Carries out file operations below one work folder as HTTP calls to the drive. init comes first:
 * it fixes the work folder, hands the credential to the token manager and makes the client, which
 * dispose drops again. API calls pass through send, which adds the access token and, for reads,
 * renews a refused one once. Downloads first ask the API for a link, which fetchLink checks before
 * adding the token. Listings and uploads record file ids in m_fileIds by relative path, so that a
 * download can often do without a listing.
 */
#include "account/cloud/transport/BaiduPanBackend.h"

#include <QUrl>

#include "account/cloud/CloudEndpoints.h"
#include "account/cloud/transport/TransportSafety.h"
#include "account/log/UnifiedLog.h"
#include "account/network/HttpHost.h"
#include "account/utils/AccountErrors.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("BaiduPan");
constexpr int kPageSize = 1000;
// A folder of a million entries is no sync folder; a server that never ends its pages is broken.
constexpr int kMaxPages = 1000;

// An unreadable body, or one that is no object, becomes an empty object. It then has no "errno",
// which the callers that require 0 treat as a failure.
Json asJson(const QByteArray& body)
{
    Json answer = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    return !answer.is_discarded() && answer.is_object() ? answer : Json::object();
}

// The answer's "errno", or none when it has none (which is no answer of the API).
std::optional<qint64> errnoOf(const Json& answer)
{
    const Json& value = jsonField(answer, "errno");
    if (value.is_number())
        return jsonInt(value);
    // A number written as text is read too, so "-9" gives -9. Other text gives none rather than 0,
    // so a malformed answer is not mistaken for success.
    bool ok = false;
    const qint64 number = value.is_string() ? jsonTextForm(value).trimmed().toLongLong(&ok) : 0;
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

// The drive refuses the access token itself.
bool refusesToken(const Json& answer)
{
    const std::optional<qint64> code = errnoOf(answer);
    return code == -6 || code == 31045;
}

// The refusal can also arrive with an HTTP error status, in which case the code is in the body of
// the error's response.
bool _isAuthError(const HttpError& error)
{
    return error.response() && refusesToken(asJson(error.response()->body));
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    // A missing port stands for the scheme's default, so an https address without a port has the
    // same origin as one that names 443.
    const auto port = [](const QUrl& url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

CloudError failure(const QString& what, const Json& answer)
{
    return CloudError(what + redactedAnswer(answer));
}

} // namespace

BaiduPanBackend::Settings BaiduPanBackend::Settings::fromEndpoints()
{
    const CloudEndpoints& endpoints = CloudEndpoints::current();
    Settings settings;
    settings.apiBase = endpoints.baiduApiBase;
    settings.uploadBase = endpoints.baiduUploadBase;
    settings.userAgent = endpoints.baiduUserAgent;
    settings.downloadHostSuffixes = endpoints.baiduDownloadHostSuffixes;
    settings.defaultSandboxRoot = endpoints.baiduSandboxRoot;
    return settings;
}

BaiduPanBackend::BaiduPanBackend(std::shared_ptr<BaiduOAuthTokenManager> tokens)
    : BaiduPanBackend(std::move(tokens), Settings::fromEndpoints())
{
}

BaiduPanBackend::BaiduPanBackend(std::shared_ptr<BaiduOAuthTokenManager> tokens, Settings settings)
    : m_tokens(std::move(tokens))
    , m_settings(std::move(settings))
{
}

BaiduPanBackend::~BaiduPanBackend() = default;

// The tag joins time, size and, when present, MD5: time 1700000000, size 12 and MD5 "ab" give
// "1700000000-12-ab". Listings and upload answers name the time differently, hence timeKey;
// building both tags here keeps them in one form, so that they can be compared later. Without a
// time of at least 1 there is no tag.
std::optional<QString> BaiduPanBackend::entityTagOf(const Json& entry, const char* timeKey)
{
    const qint64 seconds = jsonInt(jsonField(entry, timeKey));
    if (seconds < 1)
        return std::nullopt;
    QString tag = QString::number(seconds) + QLatin1Char('-') + QString::number(jsonInt(jsonField(entry, "size")));
    const QString md5 = jsonString(jsonField(entry, "md5")).trimmed();
    if (!md5.isEmpty())
        tag += QLatin1Char('-') + md5;
    return tag;
}

// A missing or empty folder in the credential falls back to the default. Slashes at the end are
// dropped because init appends a path that starts with one; a root of "/" thus becomes empty.
QString BaiduPanBackend::sandboxRoot() const
{
    QString root = m_credential ? (*m_credential)[QStringLiteral("sandboxRoot")].value_or(QString()) : QString();
    if (root.isEmpty())
        root = m_settings.defaultSandboxRoot;
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root;
}

QCoro::Task<> BaiduPanBackend::init(CloudCredential credential, QString workDir)
{
    // Checked before the credential is kept or handed on, because send later puts the access token
    // into addresses built from these two bases.
    if (!maySendSecretsTo(QUrl(m_settings.apiBase)) || !maySendSecretsTo(QUrl(m_settings.uploadBase)))
        throw CloudError(QStringLiteral("百度网盘服务地址不安全，未发送授权凭据"));
    m_credential = credential;
    if (workDir.endsWith(QLatin1Char('/')))
        workDir.chop(1);
    if (!workDir.isEmpty() && !workDir.startsWith(QLatin1Char('/')))
        workDir.prepend(QLatin1Char('/'));
    // sandboxRoot reads m_credential, so that has to be set before this line. A root "/apps/x/"
    // and a workDir "books/" give "/apps/x/books"; an empty workDir gives the root itself.
    m_workDir = sandboxRoot() + workDir;
    m_tokens->adopt(credential);

    HttpHost::ClientOptions options;
    options.connectTimeoutMs = m_settings.connectTimeoutMs;
    options.receiveTimeoutMs = m_settings.receiveTimeoutMs;
    options.sendTimeoutMs = m_settings.sendTimeoutMs;
    // These client-wide limits suit small records. Listings, uploads and whole-file downloads set
    // their own on the request.
    options.deadlineMs = m_settings.limits.requestDeadlineMs;
    options.maxResponseBytes = m_settings.limits.maxRecordBytes;
    options.headers.append({ "User-Agent", m_settings.userAgent.toUtf8() });
    m_client = HttpHost::clientFor(options);
    // The keys are relative to the work folder, so ids from an earlier init could name files of
    // another folder or account.
    m_fileIds.clear();
    co_return;
}

void BaiduPanBackend::dispose()
{
    m_fileIds.clear();
    m_client.reset();
}

// The client doubles as the sign of being initialised: init makes it and dispose resets it.
void BaiduPanBackend::requireInit() const
{
    if (!m_client)
        throw StateError(QStringLiteral("百度网盘尚未初始化"));
}

// Slashes at the start are dropped, so "/a/b" and "a/b" name the same file. An empty path is the
// work folder itself.
QString BaiduPanBackend::_abs(const QString& relativePath) const
{
    QString relative = relativePath;
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    return relative.isEmpty() ? m_workDir : m_workDir + QLatin1Char('/') + relative;
}

// Undoes _abs. The slash at the end of the prefix keeps a sibling out: with the work folder "/w",
// the path "/w2/a" does not match. A path outside the folder comes back unchanged.
QString BaiduPanBackend::relativeOf(const QString& drivePath) const
{
    const QString inside = m_workDir + QLatin1Char('/');
    return drivePath.startsWith(inside) ? drivePath.mid(inside.size()) : drivePath;
}

QCoro::Task<Json> BaiduPanBackend::send(Call call, bool renew)
{
    requireInit();
    // Runs at most twice. Only the first attempt of a call with renew set may lead to a renewal;
    // on the second, a refusal is returned or thrown to the caller like another answer.
    for (int attempt = 0;; ++attempt) {
        const bool mayRenew = renew && attempt == 0;
        const QString token = co_await m_tokens->accessToken();
        // The parameters are copied from the call on each attempt, since the request is moved away
        // when it is sent and a second attempt needs them again with the new token.
        QList<QPair<QString, QString>> query = call.query;
        query.append({ QStringLiteral("access_token"), token });
        HttpRequest request;
        request.method = call.method;
        request.path = call.base + call.path + QLatin1Char('?') + encodedQuery(query);
        request.form = call.form;
        request.multipart = call.multipart;
        request.deadlineMs = call.deadlineMs;
        request.maxResponseBytes = call.maxBytes;

        bool refused = false;
        Json answer;
        try {
            const HttpResponse response = co_await m_client->send(std::move(request));
            answer = asJson(response.body);
            refused = mayRenew && refusesToken(answer);
        } catch (const HttpError& e) {
            if (!mayRenew || !_isAuthError(e))
                throw;
            // Only noted here, because co_await is not allowed inside a catch block; the renewal
            // follows below, as it does for a refusal in a normal answer.
            refused = true;
        }
        if (!refused)
            co_return answer;
        // Passing the token that was used lets the manager see whether another request has
        // replaced it already, so that the refresh token is not spent twice.
        co_await m_tokens->renewAfterRefusal(token);
    }
}

// Reads can be repeated without changing the drive, so they are sent with renewal on. A listing
// may be far larger than a record and gets its own deadline and size limit.
QCoro::Task<Json> BaiduPanBackend::_get(QString apiPath, QList<QPair<QString, QString>> query, bool listing)
{
    Call call;
    call.base = m_settings.apiBase;
    call.path = std::move(apiPath);
    call.query = std::move(query);
    if (listing) {
        call.deadlineMs = m_settings.limits.listingDeadlineMs;
        call.maxBytes = m_settings.limits.maxListingBytes;
    }
    co_return co_await send(std::move(call), true);
}

QCoro::Task<QList<CloudFile>> BaiduPanBackend::listFiles(QString folder)
{
    requireInit();
    const QString dir = _abs(folder);
    QList<CloudFile> files;
    for (int page = 0; page < kMaxPages; ++page) {
        // "start" counts entries, not pages: the third page begins at 2000.
        QList<QPair<QString, QString>> query { { QStringLiteral("method"), QStringLiteral("list") },
            { QStringLiteral("dir"), dir }, { QStringLiteral("limit"), QString::number(kPageSize) },
            { QStringLiteral("start"), QString::number(page * kPageSize) } };
        QString path = QStringLiteral("/rest/2.0/xpan/file");
        const Json answer = co_await _get(std::move(path), std::move(query), true);
        const std::optional<qint64> code = errnoOf(answer);
        // Only the first page may say that the folder is not there; later, the listing was cut.
        if (code == -9 && page == 0)
            co_return QList<CloudFile> {};
        // An answer without a readable "errno" fails here as well, since none is not equal to 0.
        if (code != 0)
            throw failure(QStringLiteral("百度列表失败: "), answer);

        const Json& list = jsonField(answer, "list");
        const std::vector<Json> entries = jsonMapList(list);
        for (const Json& entry : entries) {
            const QString entryPath = jsonString(jsonField(entry, "path"));
            const QString relative = relativeOf(entryPath);
            // Stored under the path below the work folder, the form in which download looks it up.
            // A later listing replaces the id of a path but removes no paths.
            m_fileIds.insert(relative, jsonTextForm(jsonField(entry, "fs_id")));
            const qint64 seconds = jsonInt(jsonField(entry, "server_mtime"));
            std::optional<QDateTime> modified;
            if (seconds >= 1)
                modified = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
            const Json& size = jsonField(entry, "size");
            files.append(
                CloudFile { entryPath.section(QLatin1Char('/'), -1), modified, entityTagOf(entry, "server_mtime"),
                    size.is_number_integer() ? std::optional<qint64>(size.get<qint64>()) : std::nullopt });
        }
        // A page with fewer than 1000 entries is the last. Exactly 1000 entries lead to one more
        // request, which may come back empty. An answer whose "list" is no array ends the listing
        // as well.
        if (list.is_array() ? list.size() < size_t(kPageSize) : true)
            co_return files;
    }
    // Throws instead of returning what was read: in a cut listing, the files beyond the cut would
    // look deleted to a sync run.
    throw CloudError(QStringLiteral("百度列表超过 %1 页，未能完整读取").arg(kMaxPages));
}

QCoro::Task<std::optional<QString>> BaiduPanBackend::uploadBytes(QByteArray bytes, QString path)
{
    co_return co_await upload(std::move(bytes), std::move(path), false);
}

QCoro::Task<> BaiduPanBackend::uploadFile(QString localPath, QString path)
{
    // The whole file is held in memory for the upload; the flag passed on selects the
    // longer-running file deadline over the one computed from the size.
    QByteArray bytes = readLocalFile(localPath);
    co_await upload(std::move(bytes), std::move(path), true);
}

QCoro::Task<std::optional<QString>> BaiduPanBackend::upload(QByteArray bytes, QString path, bool file)
{
    requireInit();
    Call call;
    call.method = "POST";
    call.base = m_settings.uploadBase;
    // The size has to be read here, before the bytes are moved into the multipart field below.
    call.deadlineMs = file ? m_settings.limits.fileDeadlineMs : m_settings.limits.uploadDeadlineMs(bytes.size());
    call.path = QStringLiteral("/rest/2.0/pcs/file");
    call.query = { { QStringLiteral("method"), QStringLiteral("upload") }, { QStringLiteral("path"), _abs(path) },
        { QStringLiteral("ondup"), QStringLiteral("overwrite") } };
    call.multipart = QList<MultipartField> { MultipartField {
        QStringLiteral("file"), std::move(bytes), QString(), QByteArrayLiteral("application/octet-stream") } };
    // Sent without renewal after a refusal, so a refused token ends in the failure below. A token
    // that is merely due is still renewed by accessToken beforehand.
    const Json answer = co_await send(std::move(call), false);
    // Success is told by the new file's id, not by "errno": an answer without an id is a failure.
    const Json& fileId = jsonField(answer, "fs_id");
    if (fileId.is_null())
        throw failure(QStringLiteral("百度上传失败: "), answer);
    // The upload made a new file: the old id names nothing any more.
    m_fileIds.insert(relativeOf(_abs(path)), jsonTextForm(fileId));
    co_return entityTagOf(answer, "mtime");
}

QCoro::Task<QString> BaiduPanBackend::_lookupFsId(QString relativePath)
{
    const QString absolute = _abs(relativePath);
    // With the work folder "/apps/x", the path "books/a.json" has the parent "/apps/x/books" and
    // lists "books". For "a.json" the parent is the work folder, which lacks the slash at the end
    // of the prefix, so the folder is empty and _abs turns it back into the work folder.
    const QString parent = absolute.left(absolute.lastIndexOf(QLatin1Char('/')));
    const QString inside = m_workDir + QLatin1Char('/');
    QString folder = parent.startsWith(inside) ? parent.mid(inside.size()) : QString();
    // The returned files are not needed: the listing is run for the ids it puts into m_fileIds. A
    // missing folder adds none, so the lookup below then reports the file as missing.
    co_await listFiles(std::move(folder));
    const QString key = relativeOf(absolute);
    if (!m_fileIds.contains(key))
        throw CloudFileMissingError(QStringLiteral("百度下载失败：文件不存在 ") + relativePath);
    co_return m_fileIds.value(key);
}

QCoro::Task<Json> BaiduPanBackend::fileMetas(QString fileId)
{
    // The API takes a list of ids in brackets, here with a single one, and "dlink" set to 1 asks
    // for the download link.
    QList<QPair<QString, QString>> query { { QStringLiteral("method"), QStringLiteral("filemetas") },
        { QStringLiteral("fsids"), QLatin1Char('[') + fileId + QLatin1Char(']') },
        { QStringLiteral("dlink"), QStringLiteral("1") } };
    QString apiPath = QStringLiteral("/rest/2.0/xpan/multimedia");
    co_return co_await _get(std::move(apiPath), std::move(query));
}

QCoro::Task<QByteArray> BaiduPanBackend::downloadBytes(QString path)
{
    co_return co_await download(std::move(path), false);
}

QCoro::Task<> BaiduPanBackend::downloadToFile(QString path, QString localPath)
{
    // The content is complete in memory before the local file is touched, so a failed download
    // leaves an existing local file as it was.
    const QByteArray bytes = co_await download(std::move(path), true);
    writeLocalFile(localPath, bytes);
}

QCoro::Task<QByteArray> BaiduPanBackend::download(QString path, bool file)
{
    requireInit();
    const QString key = relativeOf(_abs(path));
    // Only an id taken from the map can be out of date. One just looked up is not looked up a
    // second time, which bounds the work to two queries for file information.
    const bool remembered = m_fileIds.contains(key);
    QString fileId;
    if (remembered)
        fileId = m_fileIds.value(key);
    else
        fileId = co_await _lookupFsId(path);
    Json answer = co_await fileMetas(fileId);
    if (errnoOf(answer) == 0 && jsonMapList(jsonField(answer, "list")).empty() && remembered) {
        // The remembered id is gone (the file was replaced since it was listed): look again.
        m_fileIds.remove(key);
        // The stale id had to be removed before this call: _lookupFsId takes what the map holds
        // after the listing, so a file that is gone would otherwise be found under its old id.
        fileId = co_await _lookupFsId(path);
        answer = co_await fileMetas(fileId);
    }
    const std::vector<Json> entries = jsonMapList(jsonField(answer, "list"));
    if (errnoOf(answer) != 0 || entries.empty())
        throw failure(QStringLiteral("百度查询文件信息失败: "), answer);
    QString link = jsonString(jsonField(entries.front(), "dlink"));
    if (link.isEmpty())
        throw failure(QStringLiteral("百度查询文件信息失败: "), answer);
    co_return co_await fetchLink(std::move(link), file);
}

QCoro::Task<QByteArray> BaiduPanBackend::fetchLink(QString link, bool file)
{
    const QUrl url(link);
    // The configured servers are accepted by origin, whatever their scheme. Other hosts need https
    // and one of the configured suffixes.
    bool trusted = sameOrigin(url, QUrl(m_settings.apiBase)) || sameOrigin(url, QUrl(m_settings.uploadBase));
    if (url.scheme() == QLatin1String("https")) {
        // The host is lowered before the comparison but the suffix is not, so suffixes have to be
        // configured in lower case.
        for (const QString& suffix : m_settings.downloadHostSuffixes)
            trusted = trusted || url.host().toLower().endsWith(suffix);
    }
    // The token goes only to the drive's own download hosts.
    if (!trusted)
        throw CloudError(QStringLiteral("百度下载失败：下载地址不属于百度网盘 ") + redactedUrl(url));
    // Asked for only after the link has passed the check, so a rejected link causes no renewal.
    const QString token = co_await m_tokens->accessToken();
    HttpRequest request;
    // A link that has a query already is continued with "&"; one without gets a "?" first. The
    // token is encoded so that its characters cannot break the query.
    request.path = link + (link.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?'))
        + QStringLiteral("access_token=") + QString::fromLatin1(QUrl::toPercentEncoding(token));
    // Without this the client-wide record limits from init apply, which are meant for small
    // content.
    if (file) {
        request.deadlineMs = m_settings.limits.fileDeadlineMs;
        request.maxResponseBytes = m_settings.limits.maxFileBytes;
    }
    const HttpResponse response = co_await m_client->send(std::move(request));
    co_return response.body;
}

QCoro::Task<> BaiduPanBackend::deleteFile(QString path)
{
    requireInit();
    Call call;
    call.method = "POST";
    call.base = m_settings.apiBase;
    call.path = QStringLiteral("/rest/2.0/xpan/file");
    call.query = { { QStringLiteral("method"), QStringLiteral("filemanager") },
        { QStringLiteral("opera"), QStringLiteral("delete") }, { QStringLiteral("async"), QStringLiteral("0") } };
    // The form field holds a JSON array as text, such as ["/apps/x/a.json"]. Building it as JSON
    // escapes quotes and backslashes in the path.
    const Json list = Json::array({ toStd(_abs(path)) });
    call.form = QList<QPair<QString, QString>> { { QStringLiteral("filelist"), toQString(list.dump()) } };
    const Json answer = co_await send(std::move(call), false);
    if (errnoOf(answer) != 0)
        throw failure(QStringLiteral("百度删除失败: "), answer);
}

QCoro::Task<> BaiduPanBackend::_ensureDir(QString drivePath)
{
    Call call;
    call.method = "POST";
    call.base = m_settings.apiBase;
    call.path = QStringLiteral("/rest/2.0/xpan/file");
    call.query
        = { { QStringLiteral("method"), QStringLiteral("create") }, { QStringLiteral("isdir"), QStringLiteral("1") } };
    // No renaming: a folder that is there already answers -8 instead of getting a renamed twin.
    call.form = QList<QPair<QString, QString>> { { QStringLiteral("path"), drivePath },
        { QStringLiteral("rtype"), QStringLiteral("0") } };
    const Json answer = co_await send(std::move(call), false);
    const std::optional<qint64> code = errnoOf(answer);
    // A folder that exists already counts as success, so the call can be repeated.
    if (code != 0 && code != -8)
        throw failure(QStringLiteral("百度建目录失败: "), answer);
}

// Tries the operations a sync needs, in order: create the work folder, upload a small file, read
// it back, delete it. The result is true only if the same bytes come back and the deletion
// succeeds. A failure part way can leave the probe file on the drive; the next test overwrites it.
QCoro::Task<bool> BaiduPanBackend::testConnection()
{
    try {
        // Inside the try, so a backend that is not initialised gives false instead of throwing.
        requireInit();
        QString workDir = m_workDir;
        co_await _ensureDir(std::move(workDir));
        const QString probe = QStringLiteral(".sync_test");
        QByteArray content = QByteArrayLiteral("ok");
        // The content is copied into the call, not moved, because it is compared with the
        // downloaded bytes below.
        co_await uploadBytes(content, probe);
        const QByteArray back = co_await downloadBytes(probe);
        co_await deleteFile(probe);
        co_return back == content;
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("连接测试失败: ") + exceptionText(e));
    }
    co_return false;
}

} // namespace veskly
