/*
 * Keeps files on a WebDAV server under one work folder. init checks the address, builds a client
 * that carries the login and has to succeed before any transfer. Uploads first make the folders
 * above the file, and the folders known to exist are remembered in m_knownDirs to save requests;
 * listings and entity tags are read from the XML answers to PROPFIND. Statuses below 500 come back
 * as responses for the methods to judge, while transport failures arrive as HttpError and are
 * repeated by _withRetry if they look temporary.
 */
#include "account/cloud/transport/WebDavBackend.h"

#include <QFile>
#include <QUrl>
#include <QXmlStreamReader>

#include <vector>

#include "account/cloud/engine/CloudErrorText.h"
#include "account/cloud/transport/TransportSafety.h"
#include "account/log/UnifiedLog.h"
#include "account/network/HttpHost.h"
#include "account/network/TransferUrl.h"
#include "account/utils/AccountErrors.h"
#include "platform/Clock.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("WebDAV");
// Bounds the recursion of allText and collect, which go one call deeper per level of nesting in an
// answer the server controls.
constexpr int kMaxXmlDepth = 64;

// An element of a multistatus answer, its name without any namespace prefix.
struct DavNode {
    QString name;
    QString text;
    std::vector<DavNode> children;

    // The element's own text comes first, then that of its children: "<a>x<b>y</b>z</a>" gives
    // "xzy".
    QString allText() const
    {
        QString all = text;
        for (const DavNode& child : children)
            all += child.allText();
        return all;
    }
};

// "D:response" gives "response"; a name without a colon is returned whole.
QString localName(QStringView qualified)
{
    const qsizetype colon = qualified.indexOf(QLatin1Char(':'));
    return (colon < 0 ? qualified : qualified.mid(colon + 1)).toString();
}

// The document's root element, or none when the body is not a well-formed XML document.
std::optional<DavNode> parseXml(const QByteArray& body)
{
    QXmlStreamReader reader(body);
    // Prefixes are matched by their local part; a server that forgets to declare one still lists.
    reader.setNamespaceProcessing(false);
    // A nameless parent for the root element, so the root is added like any other child.
    DavNode document;
    // The path of elements now open. The pointers stay valid because only the innermost element
    // gains children: when its vector reallocates, the siblings that move are closed and no longer
    // on this path.
    std::vector<DavNode*> open { &document };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            // The nameless document counts as one entry, so 64 nested elements are accepted and
            // the 65th is refused.
            if (open.size() > kMaxXmlDepth)
                return std::nullopt;
            DavNode& parent = *open.back();
            parent.children.push_back(DavNode { localName(reader.qualifiedName()), {}, {} });
            open.push_back(&parent.children.back());
            break;
        }
        case QXmlStreamReader::EndElement:
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            open.back()->text += reader.text();
            break;
        default:
            break;
        }
    }
    // A body cut off midway ends the loop too, but with the reader's error set, so a partial tree
    // is not returned.
    if (reader.hasError() || document.children.size() != 1)
        return std::nullopt;
    return std::move(document.children.front());
}

// Goes on into elements that match, so nested matches are found as well. The pointers lead into
// the tree and are valid only while its root lives.
void collect(const DavNode& node, const QString& name, std::vector<const DavNode*>& found)
{
    for (const DavNode& child : node.children) {
        if (child.name == name)
            found.push_back(&child);
        collect(child, name, found);
    }
}

// Every element below node, in document order, with this local name.
std::vector<const DavNode*> davElems(const DavNode& node, const QString& name)
{
    std::vector<const DavNode*> found;
    collect(node, name, found);
    return found;
}

// The text of the first child with this local name, else of the first such element anywhere
// below, else empty.
QString davText(const DavNode& node, const QString& name)
{
    for (const DavNode& child : node.children) {
        if (child.name == name)
            return child.allText();
    }
    const auto below = davElems(node, name);
    return below.empty() ? QString() : below.front()->allText();
}

// Tags from headers and from XML both pass through here, so the same tag compares equal from
// either source. Quotes go but a weak marker stays: W/"abc" becomes W/abc. A tag of nothing but
// quotes counts as none.
std::optional<QString> cleanTag(QString tag)
{
    tag.remove(QLatin1Char('"'));
    tag = tag.trimmed();
    if (tag.isEmpty())
        return std::nullopt;
    return tag;
}

// The path of an href (a full URL or an absolute path), still percent-encoded.
QString hrefPath(const QString& href)
{
    // The encoding is kept so that a "%2F" inside a name is not taken for a separator when the
    // path is split.
    return QUrl(href.trimmed(), QUrl::TolerantMode).path(QUrl::FullyEncoded);
}

QString decoded(const QString& path)
{
    return QUrl::fromPercentEncoding(path.toUtf8());
}

QString withoutTrailingSlash(QString path)
{
    // The length test keeps the root "/" from becoming empty.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// One path may end with the other, because a server's href includes the base path of its address:
// "/dav/books/a.json" matches "/books/a.json".
bool samePath(const QString& a, const QString& b)
{
    const QString x = withoutTrailingSlash(a);
    const QString y = withoutTrailingSlash(b);
    return x == y || x.endsWith(y) || y.endsWith(x);
}

std::optional<QDateTime> parseModified(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // ISO 8601 is tried first; a date in the HTTP style, such as "Sun, 06 Nov 1994 08:49:37 GMT",
    // is not valid there and goes to parseHttpDate.
    const QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (time.isValid())
        return time;
    return parseHttpDate(trimmed);
}

// A request past its deadline or an answer past its cap: tried again, it would cost as much again.
bool isBeyondLimits(const std::exception& error)
{
    // Any other kind of exception gives a null pointer here and so answers false.
    const auto* http = dynamic_cast<const HttpError*>(&error);
    return http && (http->kind() == HttpError::Kind::Deadline || http->kind() == HttpError::Kind::TooLarge);
}

// Whether a repeat may help: timeouts, broken connections, and the statuses 503 and 504. Deadline
// and TooLarge fall to the default, as do other statuses such as 500.
bool isPassingFailure(const HttpError& error)
{
    switch (error.kind()) {
    case HttpError::Kind::ConnectTimeout:
    case HttpError::Kind::SendTimeout:
    case HttpError::Kind::ReceiveTimeout:
    case HttpError::Kind::Connection:
        return true;
    case HttpError::Kind::BadResponse:
        return error.response() && (error.response()->status == 503 || error.response()->status == 504);
    default:
        return false;
    }
}

QString badPageMessage(int status)
{
    return QStringLiteral("WebDAV 服务返回了异常页面（HTTP %1），请检查服务器地址是否正确").arg(status);
}

} // namespace

WebDavBackend::WebDavBackend()
    : WebDavBackend(Settings {})
{
}

// The client made here only fills the member; init replaces it with one that has the address,
// login and limits.
WebDavBackend::WebDavBackend(Settings settings)
    : m_settings(settings)
    , m_client(HttpHost::clientFor())
{
}

WebDavBackend::~WebDavBackend() = default;

void WebDavBackend::requireInit() const
{
    // init sets the work folder only after its checks have passed, so its presence doubles as the
    // sign of a finished init.
    if (!m_workDir)
        throw StateError(QStringLiteral("WebDAV 尚未初始化"));
}

// Takes a path that is not encoded and starts with "/". Encoding by segment keeps the separators
// but protects "#", "?" and "%" in names: "/a b/c#1" becomes "/a%20b/c%231". A path already
// encoded would be encoded twice.
QString WebDavBackend::urlFor(const QString& serverPath) const
{
    QStringList segments = serverPath.split(QLatin1Char('/'));
    for (QString& segment : segments)
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return m_serverUrl + segments.join(QLatin1Char('/'));
}

QString WebDavBackend::filePath(const QString& relativePath) const
{
    return *m_workDir + QLatin1Char('/') + relativePath;
}

// Throws before any member changes when the address is refused, so an earlier connection stays as
// it was.
QCoro::Task<> WebDavBackend::init(CloudCredential credential, QString workDir)
{
    const QString typed = credential[QStringLiteral("serverUrl")].value_or(QString()).trimmed();
    QUrl url(typed, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        throw CloudError(QStringLiteral("WebDAV 服务器地址无效，请填写以 https:// 开头的完整地址"));
    // Basic authentication only encodes the password, it does not encrypt it, so plain http is
    // accepted for this machine alone.
    if (scheme == QLatin1String("http") && !isLoopbackHost(url.host()))
        throw CloudError(QStringLiteral("WebDAV 地址须以 https:// 开头，以免密码以明文传输（仅本机地址可用 http://）"));

    // Server paths are appended to this text, so a query or fragment would end up in the middle of
    // the URL. A login typed into the address is dropped; only the credential's own fields are
    // used.
    QString server = url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::FullyEncoded);
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);

    const QString username = credential[QStringLiteral("username")].value_or(QString());
    const QString password = credential[QStringLiteral("password")].value_or(QString());
    HttpHost::ClientOptions options;
    options.baseUrl = server;
    options.connectTimeoutMs = m_settings.connectTimeoutMs;
    options.receiveTimeoutMs = m_settings.receiveTimeoutMs;
    options.sendTimeoutMs = m_settings.sendTimeoutMs;
    options.deadlineMs = m_settings.limits.requestDeadlineMs;
    options.maxResponseBytes = m_settings.limits.maxRecordBytes;
    options.headers.append(
        { "Authorization", "Basic " + (username + QLatin1Char(':') + password).toUtf8().toBase64() });
    // 404, 405 and 409 have a meaning for the methods below and must reach them as responses, not
    // as exceptions.
    options.acceptStatus = [](int status) { return status > 0 && status < 500; };

    m_client = HttpHost::clientFor(options);
    m_serverUrl = server;
    // filePath and urlFor rely on the leading slash: "books" becomes "/books".
    m_workDir = workDir.startsWith(QLatin1Char('/')) ? workDir : QLatin1Char('/') + workDir;
    // The folders were seen on the previous server or account and prove nothing about the new one.
    m_knownDirs.clear();
    co_return;
}

void WebDavBackend::dispose() { }

// Sends up to maxAttempts times, the first included, and rethrows the last failure. Repeating
// suits the callers' requests: PUT writes the same content again, and a DELETE that had already
// worked gets a 404, which deleteFile accepts.
QCoro::Task<HttpResponse> WebDavBackend::_withRetry(HttpRequest request)
{
    for (int attempt = 1;; ++attempt) {
        try {
            // The request is not moved from, because a later round may need it again.
            co_return co_await m_client->send(request);
        } catch (const HttpError& e) {
            if (attempt >= maxAttempts || !isPassingFailure(e))
                throw;
        }
        // The wait doubles: with a delay of 500 ms it is 500, then 1000. It stands after the
        // handler because co_await is not allowed inside a catch block.
        co_await Clock::current().sleep(qint64(m_settings.retryDelayMs) << (attempt - 1));
    }
}

// MKCOL makes one level at a time and needs the parent to exist, so "/a/b" is asked for as "/a",
// then "/a/b". Folders whose request failed are not remembered and are asked for again next time.
QCoro::Task<> WebDavBackend::_ensureDir(QString serverPath)
{
    QString current;
    for (const QString& part : serverPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + part;
        if (m_knownDirs.contains(current))
            continue;
        HttpRequest request;
        request.method = "MKCOL";
        request.path = urlFor(current);
        try {
            const HttpResponse response = co_await m_client->send(request);
            // 201: made; 405: already there. Anything else is left to the request that follows.
            if (response.status == 201 || response.status == 405)
                m_knownDirs.insert(current);
        } catch (const HttpError& e) {
            // Other failures are only logged, since a folder may exist although MKCOL failed; the
            // upload that follows will show it.
            if (isBeyondLimits(e))
                throw;
            const QString status = e.response() ? QString::number(e.response()->status) : QStringLiteral("null");
            UnifiedLog::warn(kTag,
                QStringLiteral("MKCOL ") + current + QStringLiteral(": HTTP ") + status + QStringLiteral(" err=")
                    + e.message());
        }
    }
}

QCoro::Task<std::optional<QString>> WebDavBackend::_propfindEtag(QString serverPath)
{
    HttpRequest request;
    request.method = "PROPFIND";
    request.path = urlFor(serverPath);
    // Depth 0 asks about the file itself only. Without a request body, PROPFIND asks for all
    // properties, the tag among them.
    request.headers.append(qMakePair(QByteArray("Depth"), QByteArray("0")));
    const HttpResponse response = co_await m_client->send(request);
    co_return readEtag(response.body, response.status, serverPath);
}

// The status serves only the error text. No tag for the path is an ordinary result; a body that is
// not XML throws.
std::optional<QString> WebDavBackend::readEtag(const QByteArray& body, int status, const QString& serverPath)
{
    const std::optional<DavNode> root = parseXml(body);
    if (!root)
        throw CloudError(badPageMessage(status), status);
    for (const DavNode* element : davElems(*root, QStringLiteral("response"))) {
        const QString href = decoded(hrefPath(davText(*element, QStringLiteral("href"))));
        const std::optional<QString> tag = cleanTag(davText(*element, QStringLiteral("getetag")));
        // Both conditions must hold in one response element, so another resource's tag is not
        // returned.
        if (tag && samePath(href, serverPath))
            return tag;
    }
    return std::nullopt;
}

QCoro::Task<HttpResponse> WebDavBackend::put(QByteArray bytes, QString serverPath)
{
    HttpRequest request;
    request.method = "PUT";
    request.path = urlFor(serverPath);
    // The deadline depends on the size and has to be worked out before the bytes are moved into
    // the request.
    request.deadlineMs = m_settings.limits.uploadDeadlineMs(bytes.size());
    request.body = std::move(bytes);
    request.contentType = "application/octet-stream";
    co_return co_await _withRetry(std::move(request));
}

QCoro::Task<std::optional<QString>> WebDavBackend::uploadBytes(QByteArray bytes, QString path)
{
    requireInit();
    const QString serverPath = filePath(path);
    const QString folder = serverPath.left(serverPath.lastIndexOf(QLatin1Char('/')));
    // Must be read before _ensureDir, which adds the folder to m_knownDirs. If the folder was not
    // known, MKCOL has only just been tried and a second round would gain nothing.
    const bool folderKnown = folder.isEmpty() || m_knownDirs.contains(folder);
    co_await _ensureDir(folder);
    // The bytes are copied, not moved, because the second attempt below may need them.
    HttpResponse response = co_await put(bytes, serverPath);
    if (folderKnown && (response.status == 404 || response.status == 409)) {
        // The folder went away after this instance made it: make it again, once.
        m_knownDirs.clear();
        // With the whole set cleared, MKCOL is sent for the parents as well, which may have
        // vanished too.
        co_await _ensureDir(folder);
        response = co_await put(bytes, serverPath);
    }
    if (response.status != 200 && response.status != 201 && response.status != 204)
        throw CloudError(QStringLiteral("WebDAV 上传失败: HTTP %1").arg(response.status), response.status);

    // Servers may leave the tag out of the answer to PUT; then it costs a separate PROPFIND.
    std::optional<QString> tag = cleanTag(QString::fromLatin1(response.header("ETag")));
    if (!tag) {
        try {
            tag = co_await _propfindEtag(serverPath);
        } catch (const std::exception& e) {
            // The file is already stored, so a failed tag lookup does not fail the upload and the
            // result is simply empty. Only a passed deadline or size cap is thrown on.
            if (isBeyondLimits(e))
                throw;
            UnifiedLog::warn(kTag, QStringLiteral("获取 ETag 失败，降级 mtime"));
        }
    }
    co_return tag;
}

QCoro::Task<QByteArray> WebDavBackend::downloadBytes(QString path)
{
    requireInit();
    HttpRequest request;
    request.path = urlFor(filePath(path));
    const HttpResponse response = co_await _withRetry(std::move(request));
    if (response.status == 200)
        co_return response.body;
    const QString message = QStringLiteral("WebDAV 下载失败: HTTP %1").arg(response.status);
    // A missing file gets its own exception type, so callers can tell it from a failed download.
    if (response.status == 404)
        throw CloudFileMissingError(message, response.status);
    throw CloudError(message, response.status);
}

QCoro::Task<> WebDavBackend::uploadFile(QString localPath, QString path)
{
    requireInit();
    // Shared ownership keeps the file open for as long as any copy of the request refers to it,
    // including the one for a second round.
    auto file = std::make_shared<QFile>(localPath);
    if (!file->open(QIODevice::ReadOnly))
        throw CloudError(QStringLiteral("无法读取本地文件：") + file->errorString());
    const QString serverPath = filePath(path);
    const QString folder = serverPath.left(serverPath.lastIndexOf(QLatin1Char('/')));
    // Same order as in uploadBytes: ask first, then make the folder. No tag is looked up
    // afterwards.
    const bool folderKnown = folder.isEmpty() || m_knownDirs.contains(folder);
    co_await _ensureDir(folder);
    HttpRequest request;
    request.method = "PUT";
    request.path = urlFor(serverPath);
    request.bodyDevice = file;
    request.contentType = "application/octet-stream";
    // Replaces the client's default deadline, which is set for small records.
    request.deadlineMs = m_settings.limits.fileDeadlineMs;
    HttpResponse response = co_await _withRetry(request);
    if (folderKnown && (response.status == 404 || response.status == 409)) {
        m_knownDirs.clear();
        co_await _ensureDir(folder);
        response = co_await _withRetry(request);
    }
    if (response.status != 200 && response.status != 201 && response.status != 204)
        throw CloudError(QStringLiteral("WebDAV 上传失败: HTTP %1").arg(response.status), response.status);
}

QCoro::Task<> WebDavBackend::downloadToFile(QString path, QString localPath)
{
    requireInit();
    HttpRequest request;
    request.path = urlFor(filePath(path));
    request.deadlineMs = m_settings.limits.fileDeadlineMs;
    request.maxResponseBytes = m_settings.limits.maxFileBytes;
    std::unique_ptr<HttpStream> stream;
    // Only opening the stream is repeated, with the waits of _withRetry. Once pieces arrive, a
    // failure goes straight to the caller.
    for (int attempt = 1;; ++attempt) {
        try {
            stream = co_await m_client->stream(request);
            break;
        } catch (const HttpError& e) {
            if (attempt >= maxAttempts || !isPassingFailure(e))
                throw;
        }
        co_await Clock::current().sleep(qint64(m_settings.retryDelayMs) << (attempt - 1));
    }
    if (stream->status() != 200) {
        const QString message = QStringLiteral("WebDAV 下载失败: HTTP %1").arg(stream->status());
        if (stream->status() == 404)
            throw CloudFileMissingError(message, stream->status());
        throw CloudError(message, stream->status());
    }
    // Opened only after a 200, so a refused or missing download leaves an existing local file
    // untouched. From here on its old content is gone, and the new one is complete only if the
    // task ends without throwing.
    QFile file(localPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw CloudError(QStringLiteral("无法写入本地文件：") + file.errorString());
    qint64 received = 0;
    while (std::optional<QByteArray> piece = co_await stream->next()) {
        // A short write, for example on a full disk, ends the download.
        if (file.write(*piece) != piece->size())
            throw CloudError(QStringLiteral("无法写入本地文件：") + file.errorString());
        received += piece->size();
    }
    // A connection closed early without an error still leaves fewer bytes than announced.
    for (const auto& [name, value] : stream->headers()) {
        bool announced = false;
        const qint64 length = value.trimmed().toLongLong(&announced);
        // Without a readable Content-Length, as with chunked answers, there is nothing to compare
        // and the end of the stream is accepted.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0 && announced && received != length)
            throw CloudError(QStringLiteral("WebDAV 下载不完整：收到 %1 / %2 字节").arg(received).arg(length));
    }
    // Buffered data may fail to reach the disk only now; left to the destructor, that error would
    // be lost.
    if (!file.flush())
        throw CloudError(QStringLiteral("无法写入本地文件：") + file.errorString());
}

QCoro::Task<> WebDavBackend::deleteFile(QString path)
{
    requireInit();
    HttpRequest request;
    request.method = "DELETE";
    request.path = urlFor(filePath(path));
    const HttpResponse response = co_await _withRetry(std::move(request));
    // A file already gone counts as deleted, so deleting twice is no error.
    if (response.status != 200 && response.status != 204 && response.status != 404)
        throw CloudError(QStringLiteral("WebDAV 删除失败: HTTP %1").arg(response.status), response.status);
}

QCoro::Task<QList<CloudFile>> WebDavBackend::listFiles(QString folder)
{
    requireInit();
    QString folderPath = *m_workDir + QLatin1Char('/') + folder;
    // An empty folder or one with its own slashes leaves doubled ones: "/books" with "" gives
    // "/books/". The loop repeats because one pass turns "////" into "//".
    while (folderPath.contains(QStringLiteral("//")))
        folderPath.replace(QStringLiteral("//"), QStringLiteral("/"));
    if (!folderPath.endsWith(QLatin1Char('/')))
        folderPath += QLatin1Char('/');

    HttpRequest request;
    request.method = "PROPFIND";
    request.path = urlFor(folderPath);
    // Depth 1 covers the folder itself and its direct children, not deeper levels.
    request.headers.append(qMakePair(QByteArray("Depth"), QByteArray("1")));
    request.deadlineMs = m_settings.limits.listingDeadlineMs;
    request.maxResponseBytes = m_settings.limits.maxListingBytes;
    const HttpResponse response = co_await _withRetry(std::move(request));
    // Only the server's own answer says the folder is missing; an error never reads as empty.
    if (response.status == 404 || response.status == 409)
        co_return QList<CloudFile> {};

    const QString ownPath = decoded(QUrl(urlFor(folderPath)).path(QUrl::FullyEncoded));
    // The server's own time is preferred, as the modification times come from its clock too; the
    // local clock stands in if the answer has no date.
    const QDateTime listedAt = response.date().value_or(Clock::current().now());
    co_return readListing(response.body, response.status, ownPath, listedAt);
}

QList<CloudFile> WebDavBackend::readListing(
    const QByteArray& body, int status, const QString& ownPath, const QDateTime& listedAt)
{
    const std::optional<DavNode> root = parseXml(body);
    // A login or error page may be well-formed and come with a 200, so the root's name is checked
    // as well as the status.
    if (!root || root->name != QLatin1String("multistatus") || status < 200 || status >= 300)
        throw CloudError(badPageMessage(status), status);

    const auto responses = davElems(*root, QStringLiteral("response"));
    // A real listing names at least the folder itself; an empty one was cut short somewhere.
    if (responses.empty())
        throw CloudError(QStringLiteral("WebDAV 列表不完整（HTTP %1），请稍后重试").arg(status));

    QList<CloudFile> files;
    for (const DavNode* element : responses) {
        for (const DavNode& child : element->children) {
            // The server cut its listing short (the answer itself was 207): no sign of a full drive.
            if (child.name == QLatin1String("status") && child.allText().contains(QLatin1String(" 507 ")))
                throw CloudError(QStringLiteral("WebDAV 列表不完整（HTTP 507），请稍后重试"));
        }
        const QString path = hrefPath(davText(*element, QStringLiteral("href")));
        // The folder's own entry is part of the listing and is not one of its children.
        if (samePath(decoded(path), ownPath))
            continue;
        // Split while still encoded, then decoded: "/dav/a%2Fb.json" gives the name "a/b.json".
        // Skipping empty parts lets "/dav/sub/" give "sub".
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            continue;
        const QString name = decoded(parts.last());

        const DavNode* properties = nullptr;
        // Properties are grouped by status. A group with 404 names those the server lacks, so
        // values are taken from the first group marked 200 and an entry without one is passed
        // over.
        for (const DavNode* propstat : davElems(*element, QStringLiteral("propstat"))) {
            if (davText(*propstat, QStringLiteral("status")).contains(QLatin1String(" 200 "))) {
                const auto props = davElems(*propstat, QStringLiteral("prop"));
                properties = props.empty() ? nullptr : props.front();
                break;
            }
        }
        if (!properties)
            continue;
        bool sized = false;
        const qint64 length = davText(*properties, QStringLiteral("getcontentlength")).trimmed().toLongLong(&sized);
        // An absent, unreadable or negative length stays unknown instead of turning into 0, which
        // would pass for an empty file.
        const std::optional<qint64> size = sized && length >= 0 ? std::optional<qint64>(length) : std::nullopt;
        const std::optional<QDateTime> modified
            = parseModified(davText(*properties, QStringLiteral("getlastmodified")));
        std::optional<QString> tag = cleanTag(davText(*properties, QStringLiteral("getetag")));
        // An entry without a tag still needs something to compare, so a version is derived from
        // its time, its size and the time of the listing.
        if (!tag)
            tag = versionWithoutTag(modified, size, listedAt);
        files.append(CloudFile { name, modified, tag, size });
    }
    return files;
}

// Runs a small file through the same upload, download and delete that real files take, so missing
// rights for any of these show up. Failures give false instead of an exception, even when init has
// not run.
QCoro::Task<bool> WebDavBackend::testConnection()
{
    // Clears the reason of an earlier test. It also stays empty when the content read back
    // differs, which gives false without an exception.
    m_testFailure.clear();
    try {
        requireInit();
        co_await _ensureDir(*m_workDir);
        const QByteArray probe = QByteArrayLiteral("ok");
        const QString name = QStringLiteral(".sync_test");
        co_await uploadBytes(probe, name);
        const QByteArray back = co_await downloadBytes(name);
        co_await deleteFile(name);
        co_return QString::fromUtf8(back) == QLatin1String("ok");
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("连接测试失败: ") + exceptionText(e));
        // A refused login keeps the connection test's own advice; a server out of reach or too
        // slow needs another fix, so that failure is named.
        if (!cloudErrorIsRefusal(e))
            m_testFailure = cloudErrorText(e);
    }
    co_return false;
}

} // namespace veskly
