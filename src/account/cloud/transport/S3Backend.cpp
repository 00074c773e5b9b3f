/*
 * Reads, writes, deletes and lists the objects of one S3 bucket below a key prefix, over signed
 * HTTP requests. init() turns the credential into the host, base URL, bucket path, prefix and HTTP
 * client that later calls share, so it has to run before them. The file operations map a relative
 * path to a key, then to a request path, and pass it to send(), which signs the request and turns
 * error answers into cloud errors. A listing asks for page after page and parses the XML until the
 * server says it is complete; a listing that breaks off throws instead of returning part of the
 * folder.
 */
#include "account/cloud/transport/S3Backend.h"

#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

#include "account/cloud/CloudEndpoints.h"
#include "account/cloud/engine/CloudErrorText.h"
#include "account/cloud/transport/SigV4.h"
#include "account/log/UnifiedLog.h"
#include "account/network/HttpHost.h"
#include "account/utils/AccountErrors.h"
#include "platform/Clock.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("S3");

// Text made only of slashes comes out empty, which keyOf() and listFiles() read as "no prefix";
// "/a/b//" becomes "a/b".
QString trimmedSlashes(QString text)
{
    while (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QString withScheme(const QString& endpoint)
{
    const bool hasScheme = endpoint.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || endpoint.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    return hasScheme ? endpoint : QStringLiteral("https://") + endpoint;
}

// The comparison is case-sensitive, so init() lowercases the scheme first; everything but "http"
// counts as 443.
int defaultPort(const QString& scheme)
{
    return scheme == QLatin1String("http") ? 80 : 443;
}

// Upload answers and listings both pass through here, so the same object's tag compares equal
// whether its quotes came plain, as entities or not at all.
QString cleanTag(QString tag)
{
    tag.remove(QStringLiteral("&#34;"));
    tag.remove(QStringLiteral("&quot;"));
    tag.remove(QLatin1Char('"'));
    return tag.trimmed();
}

// The <Code> of an S3 error answer, or empty.
QString errorCodeOf(const QByteArray& body)
{
    QXmlStreamReader reader(body);
    // A body that is not XML puts the reader in its error state, which also makes atEnd() true, so
    // the loop ends and the result is empty. The cut to 64 characters keeps an odd answer from
    // flooding the error message.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("Code"))
            return reader.readElementText().trimmed().left(64);
    }
    return {};
}

} // namespace

S3Backend::CloudConfig S3Backend::CloudConfig::fromCredentialFields(const Json& fields)
{
    CloudConfig config;
    const auto text = [&](const char* key) {
        const Json& value = jsonField(fields, key);
        return value.is_null() ? QString() : jsonTextForm(value);
    };
    config.endpoint = text("endpoint");
    config.accessKey = text("accessKey");
    config.secretKey = text("secretKey");
    config.bucket = text("bucket");
    // Without a region in the credential, the default in CloudConfig stays; an empty string would
    // overwrite it.
    if (!jsonField(fields, "region").is_null())
        config.region = text("region");
    const Json& pathStyle = jsonField(fields, "pathStyle");
    // An explicit choice wins: a boolean as it is, or a string, where "TRUE" is true and any other
    // text false. With neither, the endpoint decides, so it must have been read by now.
    if (pathStyle.is_boolean())
        config.pathStyle = pathStyle.get<bool>();
    else if (pathStyle.is_string())
        config.pathStyle = jsonTextForm(pathStyle).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    else
        config.pathStyle = detectPathStyle(config.endpoint);
    return config;
}

S3Backend::S3Backend()
    : S3Backend(Settings {})
{
}

S3Backend::S3Backend(Settings settings)
    : m_settings(settings)
{
}

S3Backend::~S3Backend() = default;

// Tells whether the bucket belongs in the path and not in the host name. An IP address or
// "localhost" cannot carry a bucket as a subdomain. An empty or unreadable endpoint gives false.
bool S3Backend::detectPathStyle(const QString& endpoint)
{
    const QString trimmed = endpoint.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QUrl url(trimmed.startsWith(QLatin1String("http"), Qt::CaseInsensitive)
            ? trimmed
            : QStringLiteral("https://") + trimmed);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString host = url.host().toLower();
    static const QRegularExpression ipv4(QStringLiteral(R"(^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$)"));
    // The port is not part of url.host(), so a colon in it means an IPv6 address. The empty check
    // on the provider domain matters: every string contains the empty string, so without it each
    // endpoint would get path style.
    const QString providerDomain = CloudEndpoints::current().s3PathStyleDomain.toLower();
    return ipv4.match(host).hasMatch() || host == QLatin1String("localhost") || host.contains(QLatin1Char(':'))
        || host.contains(QLatin1String("minio")) || (!providerDomain.isEmpty() && host.contains(providerDomain));
}

QCoro::Task<> S3Backend::init(CloudCredential credential, QString workDir)
{
    // Everything is worked out in locals first, so a refused endpoint or bucket throws before any
    // member has changed.
    CloudConfig config = CloudConfig::fromCredentialFields(credential.fields());
    QString endpoint = withScheme(config.endpoint.trimmed());
    while (endpoint.endsWith(QLatin1Char('/')))
        endpoint.chop(1);
    const QUrl url(endpoint, QUrl::StrictMode);
    const QString scheme = url.scheme().isEmpty() ? QStringLiteral("https") : url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || config.bucket.isEmpty())
        throw CloudError(QStringLiteral("S3 服务端点或 Bucket 无效，请检查配置"));

    QString host = url.host(QUrl::FullyEncoded).toLower();
    // QUrl gives an IPv6 host without its brackets, but a URL and the Host header need them before
    // a port can follow.
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    // The host is part of the signature, so it must read as HTTP clients send it, without a
    // default port. With https, port 443 adds nothing and 9000 adds ":9000"; a missing port is -1.
    const QString portPart
        = url.port() >= 0 && url.port() != defaultPort(scheme) ? QStringLiteral(":%1").arg(url.port()) : QString();
    // Bucket "books" on host "s3.test" gives "books.s3.test"; an endpoint that already starts with
    // "books." is not given the bucket twice.
    if (!config.pathStyle && !host.startsWith(config.bucket + QLatin1Char('.')))
        host = config.bucket + QLatin1Char('.') + host;

    // config is moved from here on, so the lines below read m_config.
    m_config = std::move(config);
    m_keyPrefix = trimmedSlashes(workDir);
    m_host = host + portPart;
    m_baseUrl = scheme + QStringLiteral("://") + m_host;
    m_bucketPath = m_config.pathStyle ? QLatin1Char('/') + m_config.bucket : QString();

    HttpHost::ClientOptions options;
    options.baseUrl = m_baseUrl;
    options.connectTimeoutMs = m_settings.connectTimeoutMs;
    options.receiveTimeoutMs = m_settings.receiveTimeoutMs;
    options.sendTimeoutMs = m_settings.sendTimeoutMs;
    options.deadlineMs = m_settings.limits.requestDeadlineMs;
    options.maxResponseBytes = m_settings.limits.maxRecordBytes;
    m_client = HttpHost::clientFor(options);
    co_return;
}

void S3Backend::dispose()
{
    // requireInit() tests the client, so requests after this throw until init() runs again.
    m_client.reset();
}

void S3Backend::requireInit() const
{
    if (!m_client)
        throw StateError(QStringLiteral("S3 尚未初始化"));
}

// With prefix "app", both "a.json" and "/a.json" give "app/a.json"; without a prefix the key is
// just "a.json".
QString S3Backend::keyOf(const QString& relativePath) const
{
    QString relative = relativePath;
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    return m_keyPrefix.isEmpty() ? relative : m_keyPrefix + QLatin1Char('/') + relative;
}

// Key "app/a.json" becomes "/books/app/a.json" in path style and "/app/a.json" when the host names
// the bucket. The result is not yet encoded; send() does that once, for signature and URL alike.
QString S3Backend::_fullPath(const QString& key) const
{
    return m_bucketPath + QLatin1Char('/') + key;
}

QCoro::Task<HttpResponse> S3Backend::send(S3Call call)
{
    requireInit();
    // These references point into call, which the coroutine holds by value, so method is still
    // valid in the catch block after the wait.
    const QByteArray& method = call.method;
    const std::optional<QByteArray>& body = call.body;
    sigv4::Request toSign;
    toSign.method = method;
    toSign.encodedPath = sigv4::encodedPath(call.requestPath);
    toSign.canonicalQuery = sigv4::canonicalQuery(call.query);
    toSign.host = m_host;
    // A request without a body is signed with the hash of empty bytes, as the signature scheme
    // asks.
    toSign.payloadHash = sigv4::sha256Hex(body.value_or(QByteArray()));
    const sigv4::Signed signedRequest = sigv4::sign(toSign, m_config.accessKey, m_config.secretKey, m_config.region,
        QStringLiteral("s3"), Clock::current().now().toUTC());

    HttpRequest request;
    request.method = method;
    // The path and query travel exactly as they were signed.
    request.path = m_baseUrl + toSign.encodedPath
        + (toSign.canonicalQuery.isEmpty() ? QString() : QLatin1Char('?') + toSign.canonicalQuery);
    // The hash and date must be the very values that were signed. The Host header is not set here:
    // it follows from the base URL, which init() builds from the same m_host.
    request.headers = { { "x-amz-content-sha256", toSign.payloadHash.toLatin1() },
        { "X-Amz-Date", signedRequest.amzDate.toLatin1() },
        { "Authorization", signedRequest.authorization.toLatin1() } };
    if (body) {
        request.body = *body;
        request.contentType = "application/octet-stream";
    }
    request.deadlineMs = call.deadlineMs;
    request.maxResponseBytes = call.maxBytes;
    try {
        co_return co_await m_client->send(std::move(request));
    } catch (const HttpError& e) {
        // Without a response there is no status or body to read, so the error goes on unchanged
        // and callers can still tell an unanswered request from a refusal.
        if (!e.response())
            throw;
        const int status = e.response()->status;
        const QString code = errorCodeOf(e.response()->body);
        const QString message = QStringLiteral("S3 %1失败: HTTP %2").arg(call.what).arg(status)
            + (code.isEmpty() ? QString() : QLatin1Char(' ') + code);
        // Only this code says that the object is absent. A 404 for another reason, such as a wrong
        // bucket, stays a general error, so it cannot pass for a missing file.
        if (method == "GET" && status == 404 && code == QLatin1String("NoSuchKey"))
            throw CloudFileMissingError(message, status);
        throw CloudError(message, status);
    }
}

// Returns the cleaned ETag, or nothing when the answer has none. The deadline depends on the size
// for records, so it is computed before bytes is moved into the call.
QCoro::Task<std::optional<QString>> S3Backend::_putObject(QByteArray bytes, QString requestPath, bool file)
{
    // A named call: GCC 12 destroys temporaries of a co_await expression twice.
    const int deadlineMs = file ? m_settings.limits.fileDeadlineMs : m_settings.limits.uploadDeadlineMs(bytes.size());
    S3Call call { "PUT", requestPath, {}, std::move(bytes), QStringLiteral("上传"), deadlineMs, 0 };
    const HttpResponse response = co_await send(std::move(call));
    const QString tag = cleanTag(QString::fromLatin1(response.header("ETag")));
    co_return tag.isEmpty() ? std::nullopt : std::optional<QString>(tag);
}

QCoro::Task<QByteArray> S3Backend::_getObject(QString requestPath, bool file)
{
    S3Call call { "GET", requestPath, {}, std::nullopt, QStringLiteral("下载"),
        file ? m_settings.limits.fileDeadlineMs : 0, file ? m_settings.limits.maxFileBytes : 0 };
    const HttpResponse response = co_await send(std::move(call));
    co_return response.body;
}

// S3 also reports success for a key that does not exist, so deleting twice is no error there.
QCoro::Task<> S3Backend::_deleteObject(QString requestPath)
{
    S3Call call { "DELETE", requestPath, {}, std::nullopt, QStringLiteral("删除") };
    co_await send(std::move(call));
}

QCoro::Task<std::optional<QString>> S3Backend::uploadBytes(QByteArray bytes, QString path)
{
    co_return co_await _putObject(std::move(bytes), _fullPath(keyOf(path)));
}

QCoro::Task<QByteArray> S3Backend::downloadBytes(QString path)
{
    co_return co_await _getObject(_fullPath(keyOf(path)));
}

QCoro::Task<> S3Backend::uploadFile(QString localPath, QString path)
{
    // The whole file is held in memory, since the payload hash in the signature covers all of it.
    QByteArray bytes = readLocalFile(localPath);
    co_await _putObject(std::move(bytes), _fullPath(keyOf(path)), true);
}

QCoro::Task<> S3Backend::downloadToFile(QString path, QString localPath)
{
    // The local file is written only after the complete body has arrived, so a failed download
    // does not touch it.
    const QByteArray bytes = co_await _getObject(_fullPath(keyOf(path)), true);
    writeLocalFile(localPath, bytes);
}

QCoro::Task<> S3Backend::deleteFile(QString path)
{
    co_await _deleteObject(_fullPath(keyOf(path)));
}

S3Backend::ListPage S3Backend::parseListXml(const QByteArray& answer, const QString& prefix)
{
    ListPage page;
    QXmlStreamReader reader(answer);
    bool sawRoot = false;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = reader.name();
        // The first element decides: an HTML page or an error document ends the loop with sawRoot
        // unset and is refused below, where it could otherwise pass for an empty folder.
        if (!sawRoot) {
            if (name != QLatin1String("ListBucketResult"))
                break;
            sawRoot = true;
        } else if (name == QLatin1String("IsTruncated")) {
            page.truncated
                = reader.readElementText().trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        } else if (name == QLatin1String("Contents")) {
            std::optional<QString> key;
            std::optional<QString> etag;
            std::optional<QDateTime> modified;
            std::optional<qint64> size;
            // Each branch has to consume its element to the end. An unread one, such as a nested
            // owner, would end this loop early at its closing tag. A second Key falls through to
            // the skip, so the first one counts.
            while (reader.readNextStartElement()) {
                const QStringView field = reader.name();
                if (field == QLatin1String("Key") && !key) {
                    key = reader.readElementText();
                } else if (field == QLatin1String("ETag")) {
                    const QString tag = cleanTag(reader.readElementText());
                    if (!tag.isEmpty())
                        etag = tag;
                } else if (field == QLatin1String("Size")) {
                    bool sized = false;
                    const qint64 length = reader.readElementText().trimmed().toLongLong(&sized);
                    // An unreadable or negative size stays unset, so it is not mistaken for an
                    // empty file.
                    if (sized && length >= 0)
                        size = length;
                } else if (field == QLatin1String("LastModified")) {
                    const QDateTime time = QDateTime::fromString(reader.readElementText().trimmed(), Qt::ISODateWithMs);
                    if (time.isValid())
                        modified = time;
                } else {
                    reader.skipCurrentElement();
                }
            }
            if (!key)
                continue;
            // Set before the filters below, because paging continues from the last key sent, even
            // when a page holds nothing but sub-folder entries.
            page.lastKey = key;
            if (!key->startsWith(prefix))
                continue;
            // With prefix "app/", "app/a.json" gives "a.json", "app/" gives an empty name and
            // "app/img/1.png" gives "img/1.png"; only the first is kept.
            const QString relative = key->mid(prefix.size());
            // Folder markers and anything in a sub-folder are not entries of this folder.
            if (relative.isEmpty() || relative.contains(QLatin1Char('/')))
                continue;
            page.files.append(CloudFile { relative, modified, etag, size });
        }
    }
    // XML that breaks off midway counts as an error too, so entries already read are dropped with
    // it.
    if (reader.hasError() || !sawRoot)
        throw CloudError(QStringLiteral("S3 列表失败：服务返回的不是对象列表，请检查服务端点与 Bucket"));
    return page;
}

QCoro::Task<QList<CloudFile>> S3Backend::listFiles(QString folder)
{
    requireInit();
    const QString inside = trimmedSlashes(folder);
    QString prefix = inside.isEmpty() ? m_keyPrefix : keyOf(inside);
    // The closing slash keeps "app" from also matching keys under "app2/". At the bucket root the
    // prefix stays empty, as keys do not start with a slash.
    if (!prefix.isEmpty())
        prefix += QLatin1Char('/');
    const QString requestPath = m_bucketPath.isEmpty() ? QStringLiteral("/") : m_bucketPath;

    QList<CloudFile> files;
    std::optional<QString> startAfter;
    for (int page = 0; page < m_settings.maxListPages; ++page) {
        // No delimiter is sent, so the server also returns keys from sub-folders; parseListXml()
        // drops them, but they still take up room in the pages.
        QList<QPair<QString, QString>> query { { QStringLiteral("list-type"), QStringLiteral("2") },
            { QStringLiteral("prefix"), prefix } };
        if (startAfter)
            query.append({ QStringLiteral("start-after"), *startAfter });
        S3Call call { "GET", requestPath, std::move(query), std::nullopt, QStringLiteral("列表"),
            m_settings.limits.listingDeadlineMs, m_settings.limits.maxListingBytes };
        const HttpResponse response = co_await send(std::move(call));
        ListPage listed = parseListXml(response.body, prefix);
        // The server's own date is preferred, so that it and the modification times come from the
        // same clock; the local time is only a fallback.
        const QDateTime listedAt = response.date().value_or(Clock::current().now());
        for (CloudFile& file : listed.files) {
            if (!file.etag)
                file.etag = versionWithoutTag(file.modified, file.size, listedAt);
        }
        files.append(listed.files);
        if (!listed.truncated)
            co_return files;
        // A truncated page without a key, or ending on the same key as the one before, would make
        // the next request repeat this one until the page limit.
        if (!listed.lastKey || listed.lastKey == startAfter)
            throw CloudError(QStringLiteral("S3 列表不完整：分页没有前进，请稍后重试"));
        startAfter = listed.lastKey;
    }
    // A listing that could not be read to its end must never pass for the whole folder.
    throw CloudError(QStringLiteral("S3 列表超过 %1 页，未能完整读取").arg(m_settings.maxListPages));
}

QCoro::Task<bool> S3Backend::testConnection()
{
    // Cleared first, so the text of an earlier failed test cannot outlive a later run.
    m_testFailure.clear();
    try {
        // Writing, reading back and deleting are tried in turn, since a key pair may be allowed
        // one and not another; a failure in any of them makes the test false.
        const QString probePath = _fullPath(keyOf(QStringLiteral(".sync_test")));
        const QByteArray probe = QByteArrayLiteral("orvell_sync_connection_test");
        co_await _putObject(probe, probePath);
        const QByteArray back = co_await _getObject(probePath);
        // Different bytes mean that the store does not return what was written; this gives false
        // without a failure text.
        if (back != probe)
            co_return false;
        co_await _deleteObject(probePath);
        co_return true;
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
