#include <QtTest>

#include "account/cloud/engine/SyncThrottle.h"
#include "account/cloud/transport/S3Backend.h"
#include "account/cloud/transport/SigV4.h"
#include "account/log/UnifiedLog.h"
#include "platform/Clock.h"
#include "support/FixtureHttpServer.h"
#include "support/ProgramLog.h"
#include "support/TestSupport.h"

using namespace veskly;
using test::FixtureResponse;
using test::RecordedRequest;

namespace {

const QString kSecret = QStringLiteral("s3-Secret/Key+9931");

CloudCredential s3(const QString& endpoint, Json extra = Json::object())
{
    Json fields { { "endpoint", toStd(endpoint) }, { "accessKey", "AKTEST" }, { "secretKey", toStd(kSecret) },
        { "bucket", "shelf" } };
    for (const auto& [key, value] : extra.items())
        fields[key] = value;
    return CloudCredential(QStringLiteral("s3"), fields);
}

std::unique_ptr<S3Backend> backendOn(
    const QString& endpoint, const QString& workDir = QStringLiteral("/QxReader"), S3Backend::Settings settings = {})
{
    auto backend = std::make_unique<S3Backend>(settings);
    test::await(backend->init(s3(endpoint), workDir));
    return backend;
}

QByteArray listing(const QByteArray& contents, bool truncated)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult "
           "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>shelf</Name><IsTruncated>"
        + QByteArray(truncated ? "true" : "false") + "</IsTruncated>" + contents + "</ListBucketResult>";
}

QByteArray object(const QByteArray& key, const QByteArray& etag = "&quot;e1&quot;")
{
    return "<Contents><Key>" + key + "</Key><LastModified>2024-05-01T08:00:00.000Z</LastModified><ETag>" + etag
        + "</ETag><Size>2</Size></Contents>";
}

} // namespace

class S3BackendTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { test::await(UnifiedLog::init()); }
    void signingKeyMatchesThePublishedExample();
    void signatureMatchesThePublishedListingExample();
    void pathStyleIsGuessedFromTheEndpoint_data();
    void pathStyleIsGuessedFromTheEndpoint();
    void addressingFollowsTheEndpoint_data();
    void addressingFollowsTheEndpoint();
    void credentialFieldsBecomeTheConfiguration();
    void requestsAreSignedAsTheyTravel();
    void listingAsksForTheFolderPrefixAndPages();
    void listingThatHitsItsPageCapIsAnError();
    void listingAnswersThatAreNoListingAreErrors_data();
    void listingAnswersThatAreNoListingAreErrors();
    void listingReadsKeysTagsAndTimes();
    void failuresCarryTheirStatus_data();
    void failuresCarryTheirStatus();
    void connectionTestWithDifferentBytesLeavesTheProbe();
    void theSecretNeverLeavesTheSigningStep();
};

void S3BackendTest::signingKeyMatchesThePublishedExample()
{
    const QByteArray key = sigv4::signingKey(QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"),
        QStringLiteral("20120215"), QStringLiteral("us-east-1"), QStringLiteral("iam"));
    QCOMPARE(key.toHex(), QByteArray("f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d"));
}

void S3BackendTest::signatureMatchesThePublishedListingExample()
{
    sigv4::Request request;
    request.method = "GET";
    request.encodedPath = QStringLiteral("/");
    request.canonicalQuery = sigv4::canonicalQuery(
        { { QStringLiteral("prefix"), QStringLiteral("J") }, { QStringLiteral("max-keys"), QStringLiteral("2") } });
    request.host = QStringLiteral("examplebucket.s3.amazonaws.com");
    request.payloadHash = sigv4::sha256Hex({});
    const sigv4::Signed signature = sigv4::sign(request, QStringLiteral("AKIAIOSFODNN7EXAMPLE"),
        QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"), QStringLiteral("us-east-1"), QStringLiteral("s3"),
        QDateTime(QDate(2013, 5, 24), QTime(0, 0), Qt::UTC));
    QCOMPARE(signature.authorization,
        QStringLiteral("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                       "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
                       "Signature=34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"));
}

void S3BackendTest::pathStyleIsGuessedFromTheEndpoint_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<bool>("pathStyle");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("aws") << QStringLiteral("https://s3.us-east-1.amazonaws.com") << false;
    QTest::newRow("oss without scheme") << QStringLiteral("oss-cn-hangzhou.aliyuncs.com") << false;
    QTest::newRow("ipv4 with port") << QStringLiteral("http://192.168.1.20:9000") << true;
    QTest::newRow("ipv4 without scheme") << QStringLiteral("10.0.0.5:9000") << true;
    QTest::newRow("localhost") << QStringLiteral("http://localhost:9000") << true;
    QTest::newRow("ipv6") << QStringLiteral("http://[::1]:9000") << true;
    QTest::newRow("minio host") << QStringLiteral("https://minio.home.lan") << true;
    QTest::newRow("public provider") << QStringLiteral("https://abc123.r2.cloudflarestorage.com") << true;
    QTest::newRow("five groups of digits") << QStringLiteral("https://1.2.3.4.5") << false;
}

void S3BackendTest::pathStyleIsGuessedFromTheEndpoint()
{
    QFETCH(QString, endpoint);
    QFETCH(bool, pathStyle);
    QCOMPARE(S3Backend::detectPathStyle(endpoint), pathStyle);
}

void S3BackendTest::addressingFollowsTheEndpoint_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("pathStyle"); // "" when the credential says nothing
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<QString>("bucketPath");
    QTest::addColumn<QString>("host");
    QTest::newRow("no scheme, virtual host")
        << QStringLiteral("s3.example.com") << QString() << QStringLiteral("https://shelf.s3.example.com") << QString()
        << QStringLiteral("shelf.s3.example.com");
    QTest::newRow("http kept") << QStringLiteral("http://s3.example.com/") << QString()
                               << QStringLiteral("http://shelf.s3.example.com") << QString()
                               << QStringLiteral("shelf.s3.example.com");
    QTest::newRow("bucket already in the host")
        << QStringLiteral("https://shelf.s3.example.com") << QString() << QStringLiteral("https://shelf.s3.example.com")
        << QString() << QStringLiteral("shelf.s3.example.com");
    QTest::newRow("ipv4 with port: path style")
        << QStringLiteral("http://192.168.1.20:9000") << QString() << QStringLiteral("http://192.168.1.20:9000")
        << QStringLiteral("/shelf") << QStringLiteral("192.168.1.20:9000");
    QTest::newRow("ipv6: path style") << QStringLiteral("http://[::1]:9000") << QString()
                                      << QStringLiteral("http://[::1]:9000") << QStringLiteral("/shelf")
                                      << QStringLiteral("[::1]:9000");
    QTest::newRow("default port dropped")
        << QStringLiteral("https://s3.example.com:443") << QStringLiteral("true")
        << QStringLiteral("https://s3.example.com") << QStringLiteral("/shelf") << QStringLiteral("s3.example.com");
    QTest::newRow("path style as the text TRUE")
        << QStringLiteral("https://s3.example.com") << QStringLiteral("TRUE")
        << QStringLiteral("https://s3.example.com") << QStringLiteral("/shelf") << QStringLiteral("s3.example.com");
    QTest::newRow("path style switched off for an IP")
        << QStringLiteral("http://10.0.0.5:9000") << QStringLiteral("false")
        << QStringLiteral("http://shelf.10.0.0.5:9000") << QString() << QStringLiteral("shelf.10.0.0.5:9000");
}

void S3BackendTest::addressingFollowsTheEndpoint()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, pathStyle);
    QFETCH(QString, baseUrl);
    QFETCH(QString, bucketPath);
    QFETCH(QString, host);
    S3Backend backend;
    Json extra = Json::object();
    if (!pathStyle.isEmpty())
        extra["pathStyle"] = toStd(pathStyle);
    test::await(backend.init(s3(endpoint, extra), QStringLiteral("/QxReader")));
    QCOMPARE(backend.baseUrl(), baseUrl);
    QCOMPARE(backend.bucketPath(), bucketPath);
    QCOMPARE(backend.hostHeader(), host);
}

void S3BackendTest::credentialFieldsBecomeTheConfiguration()
{
    const auto withoutRegion = S3Backend::CloudConfig::fromCredentialFields(s3(QStringLiteral("10.0.0.1")).fields());
    QCOMPARE(withoutRegion.region, QStringLiteral("us-east-1"));
    QVERIFY(withoutRegion.pathStyle);
    const auto withRegion = S3Backend::CloudConfig::fromCredentialFields(
        s3(QStringLiteral("s3.example.com"), Json { { "region", "eu-west-2" }, { "pathStyle", true } }).fields());
    QCOMPARE(withRegion.region, QStringLiteral("eu-west-2"));
    QVERIFY(withRegion.pathStyle);
}

void S3BackendTest::requestsAreSignedAsTheyTravel()
{
    test::FixtureHttpServer server;
    server.route("PUT", QStringLiteral("/*"), FixtureResponse::empty(200).withHeader("ETag", "\"abc\""));
    server.route("GET", QStringLiteral("/*"), FixtureResponse::text("{}"));
    auto backend = backendOn(server.baseUrl());

    const QString name = QStringLiteral("books/it's (1) ~v.json");
    QCOMPARE(test::await(backend->uploadBytes("{\"a\":1}", name)), std::optional<QString>(QStringLiteral("abc")));
    test::await(backend->downloadBytes(name));

    const QList<RecordedRequest> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    for (const RecordedRequest& request : requests) {
        // Blank, apostrophe and parentheses encoded, the tilde kept, on the wire as in the signature.
        QCOMPARE(request.target, QByteArray("/shelf/QxReader/books/it%27s%20%281%29%20~v.json"));
        const QByteArray authorization = request.header("Authorization");
        QVERIFY(authorization.startsWith("AWS4-HMAC-SHA256 Credential=AKTEST/"));
        QVERIFY(
            authorization.contains("/us-east-1/s3/aws4_request, SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
                                   "Signature="));
        QVERIFY(!request.header("X-Amz-Date").isEmpty());
    }
    QCOMPARE(requests[0].header("x-amz-content-sha256"), sigv4::sha256Hex("{\"a\":1}").toLatin1());
    QCOMPARE(requests[0].header("Content-Type"), QByteArray("application/octet-stream"));
    QCOMPARE(requests[1].header("x-amz-content-sha256"),
        QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));

    // The signature is the one of the request the server received.
    const RecordedRequest& get = requests[1];
    sigv4::Request received { "GET", QString::fromLatin1(get.target), QString(),
        QStringLiteral("127.0.0.1:%1").arg(server.port()), QString::fromLatin1(get.header("x-amz-content-sha256")) };
    const QDateTime sent
        = QDateTime::fromString(QString::fromLatin1(get.header("X-Amz-Date")), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QDateTime utc = sent;
    utc.setTimeSpec(Qt::UTC);
    QCOMPARE(
        sigv4::sign(received, QStringLiteral("AKTEST"), kSecret, QStringLiteral("us-east-1"), QStringLiteral("s3"), utc)
            .authorization.toLatin1(),
        get.header("Authorization"));
}

void S3BackendTest::listingAsksForTheFolderPrefixAndPages()
{
    test::FixtureHttpServer server;
    QList<QUrlQuery> queries;
    server.route("GET", QStringLiteral("/shelf"), [&](const RecordedRequest& request) {
        queries.append(request.query);
        if (!request.query.hasQueryItem(QStringLiteral("start-after")))
            return FixtureResponse::text(
                listing(object("QxReader/books/") + object("QxReader/books/a.json") + object("QxReader/books/b.json"),
                    true),
                200, "application/xml");
        return FixtureResponse::text(listing(object("QxReader/books/c.json"), false), 200, "application/xml");
    });
    auto backend = backendOn(server.baseUrl());
    const QList<CloudFile> files = test::await(backend->listFiles(QStringLiteral("books")));
    QStringList names;
    for (const CloudFile& file : files)
        names.append(file.name);
    QCOMPARE(names, (QStringList { QStringLiteral("a.json"), QStringLiteral("b.json"), QStringLiteral("c.json") }));
    QCOMPARE(queries.size(), 2);
    QCOMPARE(queries[0].queryItemValue(QStringLiteral("list-type")), QStringLiteral("2"));
    QCOMPARE(
        queries[0].queryItemValue(QStringLiteral("prefix"), QUrl::FullyDecoded), QStringLiteral("QxReader/books/"));
    QCOMPARE(queries[1].queryItemValue(QStringLiteral("start-after"), QUrl::FullyDecoded),
        QStringLiteral("QxReader/books/b.json"));
    // The work folder at the drive's root lists without any folder before the record folder.
    auto atRoot = backendOn(server.baseUrl(), QStringLiteral("/"));
    test::await(atRoot->listFiles(QStringLiteral("books")));
    QCOMPARE(queries[2].queryItemValue(QStringLiteral("prefix"), QUrl::FullyDecoded), QStringLiteral("books/"));
}

void S3BackendTest::listingThatHitsItsPageCapIsAnError()
{
    test::FixtureHttpServer server;
    int page = 0;
    server.route("GET", QStringLiteral("/shelf"), [&](const RecordedRequest&) {
        const QByteArray key = "QxReader/books/r" + QByteArray::number(++page) + ".json";
        return FixtureResponse::text(listing(object(key), true), 200, "application/xml");
    });
    S3Backend::Settings settings;
    settings.maxListPages = 5;
    auto backend = backendOn(server.baseUrl(), QStringLiteral("/QxReader"), settings);
    QVERIFY_THROWS_EXCEPTION(CloudError, test::await(backend->listFiles(QStringLiteral("books"))));
    QCOMPARE(server.requestCount(), 5);
}

void S3BackendTest::listingAnswersThatAreNoListingAreErrors_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("html page") << QByteArray("<!DOCTYPE html><html><body>maintenance</body></html>");
    QTest::newRow("empty body") << QByteArray();
    QTest::newRow("cut listing") << listing(object("QxReader/books/a.json"), false).left(120);
    QTest::newRow("truncated page without keys") << listing(QByteArray(), true);
}

void S3BackendTest::listingAnswersThatAreNoListingAreErrors()
{
    QFETCH(QByteArray, body);
    test::FixtureHttpServer server;
    server.route("GET", QStringLiteral("/shelf"), FixtureResponse::text(body, 200, "application/xml"));
    auto backend = backendOn(server.baseUrl());
    QVERIFY_THROWS_EXCEPTION(CloudError, test::await(backend->listFiles(QStringLiteral("books"))));
}

void S3BackendTest::listingReadsKeysTagsAndTimes()
{
    const QByteArray answer = listing(object("QxReader/books/it&#x27;s &amp; more.json", "&#34;t1&#34;")
            + object("QxReader/books/plain.json", "\"t2\"")
            + "<Contents><Key>QxReader/books/no-time.json</Key><LastModified>yesterday</LastModified></Contents>"
            + object("QxReader/books/sub/deeper.json") + object("QxReader/books-old/x.json"),
        false);
    const S3Backend::ListPage page = S3Backend::parseListXml(answer, QStringLiteral("QxReader/books/"));
    QVERIFY(!page.truncated);
    QCOMPARE(page.files.size(), 3);
    QCOMPARE(page.files[0].name, QStringLiteral("it's & more.json"));
    QCOMPARE(page.files[0].etag, std::optional<QString>(QStringLiteral("t1")));
    QCOMPARE(page.files[0].modified, std::optional<QDateTime>(QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC)));
    QCOMPARE(page.files[1].etag, std::optional<QString>(QStringLiteral("t2")));
    QCOMPARE(page.files[2].name, QStringLiteral("no-time.json"));
    QCOMPARE(page.files[2].modified, std::nullopt);
    QCOMPARE(page.files[2].etag, std::nullopt);
    QCOMPARE(page.lastKey, std::optional<QString>(QStringLiteral("QxReader/books-old/x.json")));
}

void S3BackendTest::failuresCarryTheirStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<bool>("missing");
    QTest::addColumn<bool>("rateLimit");
    QTest::newRow("no such key") << 404 << QByteArray("NoSuchKey") << true << false;
    QTest::newRow("no such bucket") << 404 << QByteArray("NoSuchBucket") << false << false;
    QTest::newRow("slow down") << 503 << QByteArray("SlowDown") << false << true;
    QTest::newRow("too many requests") << 429 << QByteArray() << false << true;
    QTest::newRow("signature") << 403 << QByteArray("SignatureDoesNotMatch") << false << false;
}

void S3BackendTest::failuresCarryTheirStatus()
{
    QFETCH(int, status);
    QFETCH(QByteArray, code);
    QFETCH(bool, missing);
    QFETCH(bool, rateLimit);
    test::FixtureHttpServer server;
    server.route("GET", QStringLiteral("/*"),
        FixtureResponse::text(
            "<?xml version=\"1.0\"?><Error><Code>" + code + "</Code></Error>", status, "application/xml"));
    auto backend = backendOn(server.baseUrl());
    try {
        test::await(backend->downloadBytes(QStringLiteral("books/a.json")));
        QFAIL("no error");
    } catch (const CloudError& e) {
        QCOMPARE(dynamic_cast<const CloudFileMissingError*>(&e) != nullptr, missing);
        QVERIFY2(e.message().contains(QStringLiteral("HTTP %1").arg(status)), qPrintable(e.message()));
        QCOMPARE(e.status(), std::optional<int>(status));
        QCOMPARE(isRateLimitError(e), rateLimit);
    }
}

void S3BackendTest::connectionTestWithDifferentBytesLeavesTheProbe()
{
    test::FixtureHttpServer server;
    server.route("PUT", QStringLiteral("/*"), FixtureResponse::empty(200));
    server.route("GET", QStringLiteral("/*"), FixtureResponse::text("something else"));
    server.route("DELETE", QStringLiteral("/*"), FixtureResponse::empty(204));
    auto backend = backendOn(server.baseUrl());
    QVERIFY(!test::await(backend->testConnection()));
    QCOMPARE(server.requestsTo(QStringLiteral("/shelf/QxReader/.sync_test")).size(), 2);
    QCOMPARE(server.lastRequest().method, QByteArray("GET"));
    QCOMPARE(server.requests().first().body, QByteArray("orvell_sync_connection_test"));

    // After dispose nothing goes out.
    backend->dispose();
    QVERIFY_THROWS_EXCEPTION(std::exception, test::await(backend->listFiles(QStringLiteral("books"))));
    QCOMPARE(server.requestCount(), 2);
}

void S3BackendTest::theSecretNeverLeavesTheSigningStep()
{
    test::FixtureHttpServer server;
    server.route("*", QStringLiteral("/*"),
        FixtureResponse::text("<Error><Code>SignatureDoesNotMatch</Code></Error>", 403, "application/xml"));
    auto backend = backendOn(server.baseUrl());
    QVERIFY(!test::await(backend->testConnection()));
    QString seen;
    try {
        test::await(backend->listFiles(QStringLiteral("books")));
    } catch (const std::exception& e) {
        seen += QString::fromUtf8(e.what());
    }
    test::await(UnifiedLog::flush());
    for (const auto& line : test::recentLog())
        seen += QString::fromStdString(line.dump());
    for (const RecordedRequest& request : server.requests()) {
        for (const auto& [name, value] : request.headers)
            seen += QString::fromLatin1(name + ": " + value);
        seen += QString::fromLatin1(request.target + request.body);
    }
    QVERIFY(seen.contains(QStringLiteral("HTTP 403")));
    QVERIFY(!seen.contains(kSecret));
    QVERIFY(!seen.contains(QString::fromLatin1(QUrl::toPercentEncoding(kSecret))));
}

QTEST_GUILESS_MAIN(S3BackendTest)
#include "S3BackendTest.moc"
