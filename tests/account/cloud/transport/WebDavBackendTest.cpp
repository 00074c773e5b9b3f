/*
 * Drives a WebDavBackend against HTTP servers running inside the test process, then checks both
 * what a call returned or threw and which requests reached the server. The usual path is to
 * register routes on a fixture server, build and initialise a backend through backendOn(), await
 * one operation and read the recorded requests. Routes must stand before the operation that needs
 * them, and a recording can be cleared between steps to count a later step alone. Data-driven
 * tests use a marker such as "-", 0 or an empty error text to say that something is expected to be
 * absent. The URL rule is tested without a server, and certificate checking uses a TLS server of
 * its own.
 */
#include <QtTest>

#include <QElapsedTimer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include "../CloudTestSupport.h"
#include "account/cloud/engine/SyncThrottle.h"
#include "account/cloud/transport/WebDavBackend.h"
#include "account/log/UnifiedLog.h"
#include "support/FixtureHttpServer.h"
#include "support/ProgramLog.h"
#include "support/TestSupport.h"

using namespace veskly;
using test::FixtureResponse;
using test::RecordedRequest;

namespace {

// Builds the credential from string fields. A null QString leaves its key out of the fields
// entirely, while an empty but non-null one is stored as an empty value, so callers pass QString()
// to get a credential without that field.
CloudCredential webdav(const QString& serverUrl, const QString& username = QStringLiteral("reader"),
    const QString& password = QStringLiteral("pw-1"))
{
    Json fields { { "serverUrl", toStd(serverUrl) } };
    if (!username.isNull())
        fields["username"] = toStd(username);
    if (!password.isNull())
        fields["password"] = toStd(password);
    return CloudCredential(QStringLiteral("webdav"), fields);
}

WebDavBackend::Settings quick()
{
    return test::quickWebDav();
}

// Returns a backend whose init() has already finished, so an error from init() is thrown out of
// this helper. When a credential is given it replaces the default one completely, and serverUrl is
// then not used: the address has to be inside that credential.
std::unique_ptr<WebDavBackend> backendOn(const QString& serverUrl, const QString& workDir = QStringLiteral("/QxReader"),
    WebDavBackend::Settings settings = quick(), const CloudCredential* credential = nullptr)
{
    auto backend = std::make_unique<WebDavBackend>(settings);
    test::await(backend->init(credential ? *credential : webdav(serverUrl), workDir));
    return backend;
}

// Binds the prefix D to "DAV:", which the fragments made by entry() need, as they use that prefix
// without declaring it.
FixtureResponse multistatus(const QByteArray& responses, int status = 207)
{
    return FixtureResponse::text(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">" + responses + "</D:multistatus>",
        status, "application/xml; charset=utf-8");
}

// Makes one response with a single propstat. The href and props go into the XML unescaped, so
// callers must pass text that is already valid markup. Empty props give a resource without
// properties, which is enough for a folder's own entry.
QByteArray entry(const QByteArray& href, const QByteArray& props, const QByteArray& status = "HTTP/1.1 200 OK")
{
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props + "</D:prop><D:status>" + status
        + "</D:status></D:propstat></D:response>";
}

// Answers the requests to one path with the given responses in turn, then with the last one.
test::FixtureHandler sequence(QList<FixtureResponse> answers, QList<qint64>* arrivals = nullptr)
{
    // Queue and clock are held by shared pointers, so copies of the returned handler go on with
    // the same sequence instead of starting anew. The clock starts here and not at the first
    // request, so only the differences between arrivals mean anything.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    auto queue = std::make_shared<QList<FixtureResponse>>(std::move(answers));
    return [queue, arrivals, timer](const RecordedRequest&) {
        if (arrivals)
            arrivals->append(timer->elapsed());
        // The last answer stays in the queue and is repeated. With { 504, 200 } the first request
        // takes 504 and leaves one element, and the second and later ones get 200. The list must
        // hold at least one answer, since first() needs an element.
        return queue->size() > 1 ? queue->takeFirst() : queue->first();
    };
}

// The colon is joined in before encoding, so a null user with password "p" gives the Base64 of
// ":p". The text is turned into UTF-8 first, which keeps names outside Latin-1 intact.
QString basicOf(const QString& user, const QString& password)
{
    return QStringLiteral("Basic ") + QString::fromLatin1((user + QLatin1Char(':') + password).toUtf8().toBase64());
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name, which then runs once per row. A new data-driven test needs both slots declared
// here.
class WebDavBackendTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test. The log has to be up by then because
    // secretsNeverShowInErrorsOrLogs() flushes it and reads it back.
    void initTestCase() { test::await(UnifiedLog::init()); }
    void uploadMakesEachFolderOnceThenPuts();
    void absentNameOrPasswordStillSendsTheColon();
    void entityTagOfAnUpload_data();
    void entityTagOfAnUpload();
    void listingReadsWhatServersSend();
    void listingFailuresNeverLookEmpty_data();
    void listingFailuresNeverLookEmpty();
    void passingFailuresAreTriedAgain_data();
    void passingFailuresAreTriedAgain();
    void retriesWaitLongerEachTime();
    void downloadOfAMissingFileSaysSo();
    void plainHttpOnlyToThisMachine_data();
    void plainHttpOnlyToThisMachine();
    void certificateIsAlwaysVerified();
    void redirectToAnotherOriginDropsTheCredentials();
    void secretsNeverShowInErrorsOrLogs();
    void connectionTestWritesReadsAndDeletesTheProbe_data();
    void connectionTestWritesReadsAndDeletesTheProbe();
};

void WebDavBackendTest::uploadMakesEachFolderOnceThenPuts()
{
    test::FixtureHttpServer server;
    server.route("MKCOL", QStringLiteral("/base/*"), FixtureResponse::empty(201));
    // The tag is sent in quotes and expected back without them, as t1.
    server.route("PUT", QStringLiteral("/base/*"), FixtureResponse::empty(201).withHeader("ETag", "\"t1\""));
    // Typed with blanks and several slashes, and without the work folder's leading "/".
    auto backend
        = backendOn(QStringLiteral("  ") + server.baseUrl() + QStringLiteral("/base///  "), QStringLiteral("QxReader"));
    // The work folder gains its leading slash during init(). The blanks and extra slashes of the
    // server address show up in the request paths below, which must come out as /base/QxReader
    // with single slashes.
    QCOMPARE(backend->workDir(), QStringLiteral("/QxReader"));

    QCOMPARE(test::await(backend->uploadBytes("{}", QStringLiteral("books/x.json"))),
        std::optional<QString>(QStringLiteral("t1")));
    QStringList seen;
    for (const RecordedRequest& r : server.requests())
        seen << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path;
    // Parents come before children, because a WebDAV server refuses to make a folder whose parent
    // is missing. No MKCOL goes to /base: the path of the server address is taken as given.
    QCOMPARE(seen,
        (QStringList { QStringLiteral("MKCOL /base/QxReader"), QStringLiteral("MKCOL /base/QxReader/books"),
            QStringLiteral("PUT /base/QxReader/books/x.json") }));
    const RecordedRequest put = server.lastRequest();
    QCOMPARE(put.header("Authorization"), basicOf(QStringLiteral("reader"), QStringLiteral("pw-1")).toLatin1());
    QCOMPARE(put.header("Content-Type"), QByteArray("application/octet-stream"));
    QCOMPARE(put.header("Content-Length"), QByteArray("2"));
    QCOMPARE(put.body, QByteArray("{}"));

    // The folders are known now: one request per further upload.
    server.clearRequests();
    // What is known about folders lives in the backend object, so this has to be the same backend
    // as above. A new one would send its MKCOL requests again.
    test::await(backend->uploadBytes("{}", QStringLiteral("books/y.json")));
    QCOMPARE(server.requestCount(), 1);

    // A folder removed behind our back is made again.
    server.clearRequests();
    // This route must win over the wildcard PUT route above, or the upload would succeed at once
    // and return t1.
    server.route("PUT", QStringLiteral("/base/QxReader/books/z.json"),
        sequence({ FixtureResponse::text("gone", 409), FixtureResponse::empty(201).withHeader("ETag", "\"t2\"") }));
    QCOMPARE(test::await(backend->uploadBytes("{}", QStringLiteral("books/z.json"))),
        std::optional<QString>(QStringLiteral("t2")));
    // Four requests are the PUT answered with 409, one MKCOL for each of the two folders, and the
    // repeated PUT that gets 201. The 409 must therefore make the backend forget both folders and
    // not just the innermost.
    QCOMPARE(server.requestCount(), 4);
}

void WebDavBackendTest::absentNameOrPasswordStillSendsTheColon()
{
    test::FixtureHttpServer server;
    server.route("GET", QStringLiteral("/QxReader/a"), FixtureResponse::text("x"));
    // The null name makes webdav() leave the username field out, so the backend has to cope with a
    // missing key and not merely an empty value.
    const CloudCredential noName = webdav(server.baseUrl(), QString(), QStringLiteral("p"));
    auto backend = backendOn(server.baseUrl(), QStringLiteral("/QxReader"), quick(), &noName);
    test::await(backend->downloadBytes(QStringLiteral("a")));
    QCOMPARE(server.lastRequest().header("Authorization"), basicOf(QString(), QStringLiteral("p")).toLatin1());
}

void WebDavBackendTest::entityTagOfAnUpload_data()
{
    QTest::addColumn<QByteArray>("etagHeader"); // "-": none
    // A status of 0 marks rows where the PUT answer already settles the tag. The test then skips
    // its check of the look-up request.
    QTest::addColumn<int>("propfindStatus");
    QTest::addColumn<QString>("expected"); // "-": none
    QTest::newRow("strong") << QByteArray("\"abc\"") << 0 << QStringLiteral("abc");
    QTest::newRow("weak keeps its W/") << QByteArray("W/\"abc\"") << 0 << QStringLiteral("W/abc");
    // A header that holds nothing between its quotes counts as no tag, so the backend asks with a
    // PROPFIND just as if the header were missing.
    QTest::newRow("empty quotes ask the server") << QByteArray("\"\"") << 207 << QStringLiteral("W/from-propfind");
    QTest::newRow("none asks the server") << QByteArray("-") << 207 << QStringLiteral("W/from-propfind");
    QTest::newRow("asking fails: no tag") << QByteArray("-") << 500 << QStringLiteral("-");
}

void WebDavBackendTest::entityTagOfAnUpload()
{
    QFETCH(QByteArray, etagHeader);
    QFETCH(int, propfindStatus);
    QFETCH(QString, expected);
    test::FixtureHttpServer server;
    // 405 is how WebDAV servers answer MKCOL for a folder that already exists. The upload must
    // carry on after it.
    server.route("MKCOL", QStringLiteral("/*"), FixtureResponse::empty(405));
    FixtureResponse put = FixtureResponse::empty(201);
    // withHeader() changes the response in place, so its result can be dropped here.
    if (etagHeader != "-")
        put.withHeader("ETag", etagHeader);
    server.route("PUT", QStringLiteral("/*"), put);
    server.route("PROPFIND", QStringLiteral("/*"),
        propfindStatus == 207
            ? multistatus(entry("/QxReader/books/x.json", "<D:getetag>W/\"from-propfind\"</D:getetag>"))
            : FixtureResponse::text("oops", propfindStatus));
    auto backend = backendOn(server.baseUrl());

    const std::optional<QString> tag = test::await(backend->uploadBytes("{}", QStringLiteral("books/x.json")));
    // In the row where the look-up gets a 500, the upload still succeeds and returns an empty
    // optional. The file is stored by then, so a failed question about its tag must not turn into
    // a failed upload.
    QCOMPARE(tag, expected == QLatin1String("-") ? std::optional<QString>() : std::optional<QString>(expected));
    // The list holds the PUT as well as the look-up, because both go to the file's path. The
    // look-up follows the PUT, so it is the last element, and Depth 0 limits it to the file
    // itself.
    const QList<RecordedRequest> propfinds = server.requestsTo(QStringLiteral("/QxReader/books/x.json"));
    if (propfindStatus) {
        QCOMPARE(propfinds.last().method, QByteArray("PROPFIND"));
        QCOMPARE(propfinds.last().header("Depth"), QByteArray("0"));
    }
}

void WebDavBackendTest::listingReadsWhatServersSend()
{
    test::FixtureHttpServer server;
    // This server puts its own base path in front of every href and mixes prefixes.
    const QByteArray body
        = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:x=\"urn:x\">"
          "<d:response><d:href>/remote/dav/QxReader/books/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>"
          "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
          "<d:response><d:href>/remote/dav/QxReader/books/%E4%B8%AD%E6%96%87%20(1).json</d:href><d:propstat><d:prop>"
          "<d:getetag>\"zh\"</d:getetag><d:getlastmodified>Wed, 16 Dec 2026 15:11:45 GMT</d:getlastmodified></d:prop>"
          "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
          "<response xmlns=\"DAV:\"><href>http://127.0.0.1:1/remote/dav/QxReader/books/a+b.json</href><propstat><prop>"
          "<getetag>W/\"ab\"</getetag><getlastmodified>2026-12-16T15:11:45Z</getlastmodified></prop>"
          "<status>HTTP/1.1 200 OK</status></propstat></response>"
          "<d:response><d:href>/remote/dav/QxReader/books/odd-time.json</d:href><d:propstat><d:prop>"
          "<d:getlastmodified>yesterday</d:getlastmodified><x:quota>1</x:quota></d:prop>"
          "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
          "<d:response><d:href>/remote/dav/QxReader/books/gone.json</d:href><d:propstat><d:prop><d:getetag/></d:prop>"
          "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>"
          "<d:response><d:href>/remote/dav/QxReader/books/second-propstat.json</d:href>"
          "<d:propstat><d:prop><d:quota/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
          "<d:propstat><d:prop><d:getetag>\"2nd\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
          "</d:response></d:multistatus>";
    // The route is the path the client asks for, while the hrefs in the body start with
    // /remote/dav. Names therefore cannot be found by cutting the requested path off the front of
    // an href.
    server.route("PROPFIND", QStringLiteral("/QxReader/books/"), FixtureResponse::text(body, 207, "application/xml"));
    auto backend = backendOn(server.baseUrl());

    const QList<CloudFile> files = test::await(backend->listFiles(QStringLiteral("books")));
    QCOMPARE(server.lastRequest().header("Depth"), QByteArray("1"));
    // Six responses give four files. The folder's own entry is dropped as a collection, and
    // gone.json is dropped because its sole propstat says 404.
    QCOMPARE(files.size(), 4);
    // The name is percent-decoded as UTF-8: %E4%B8%AD%E6%96%87 becomes the two Chinese characters
    // and %20 the blank.
    QCOMPARE(files[0].name, QStringLiteral("中文 (1).json"));
    QCOMPARE(files[0].etag, std::optional<QString>(QStringLiteral("zh")));
    QCOMPARE(*files[0].modified, QDateTime(QDate(2026, 12, 16), QTime(15, 11, 45), Qt::UTC));
    // A plus sign in a URL path is a plain character, so it must not become a blank as it would in
    // form data. This entry also has an absolute href and a default namespace in place of a
    // prefix, and its time is in ISO form.
    QCOMPARE(files[1].name, QStringLiteral("a+b.json"));
    QCOMPARE(files[1].etag, std::optional<QString>(QStringLiteral("W/ab")));
    QCOMPARE(*files[1].modified, QDateTime(QDate(2026, 12, 16), QTime(15, 11, 45), Qt::UTC));
    QCOMPARE(files[2].name, QStringLiteral("odd-time.json"));
    // A time that cannot be read leaves the field unset, and the file stays in the list.
    QVERIFY(!files[2].modified);
    QCOMPARE(files[3].name, QStringLiteral("second-propstat.json"));
    // The first propstat of this entry says 404 and the second 200, so the reader must go through
    // them until one is good instead of judging by the first.
    QCOMPARE(files[3].etag, std::optional<QString>(QStringLiteral("2nd")));
}

void WebDavBackendTest::listingFailuresNeverLookEmpty_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error"); // empty: an empty listing
    // The unclosed br tag keeps this page from being well-formed XML, so an XML parser fails on it
    // whatever the status says.
    const QByteArray html = "<!DOCTYPE html><html><body><p>Login<br></body></html>";
    // A missing folder, or a missing parent in the next row, means that nothing has been stored
    // there yet. These two rows are the ones that may yield an empty list.
    QTest::newRow("missing folder") << "books" << 404 << QByteArray("not found") << QString();
    QTest::newRow("missing parent") << "books" << 409 << QByteArray("conflict") << QString();
    QTest::newRow("login page") << "books" << 401 << html
                                << QStringLiteral("WebDAV 服务返回了异常页面（HTTP 401），请检查服务器地址是否正确");
    QTest::newRow("HTML with 200") << "books" << 200 << html
                                   << QStringLiteral("WebDAV 服务返回了异常页面（HTTP 200），请检查服务器地址是否正确");
    QTest::newRow("empty body") << "books" << 207 << QByteArray()
                                << QStringLiteral("WebDAV 服务返回了异常页面（HTTP 207），请检查服务器地址是否正确");
    // A folder that exists lists at least itself at Depth 1, so zero responses is treated as a
    // damaged answer. The empty folder used in passingFailuresAreTriedAgain_data() has that one
    // entry and is accepted.
    QTest::newRow("no response at all") << "books" << 207
                                        << QByteArray("<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"/>")
                                        << QStringLiteral("WebDAV 列表不完整（HTTP 207），请稍后重试");
    // The outer status is 207 and the failure sits in a status inside the response. The message
    // must name 507, the inner one.
    QTest::newRow("server cut the listing")
        << "books" << 207
        << QByteArray("<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response>"
                      "<D:href>/QxReader/books/</D:href><D:status>HTTP/1.1 507 Insufficient Storage"
                      "</D:status></D:response></D:multistatus>")
        << QStringLiteral("WebDAV 列表不完整（HTTP 507），请稍后重试");
    // The folder's name holds the digits a text test would take for a missing folder.
    QTest::newRow("server error naming 404")
        << "books-404-409" << 500 << QByteArray("not found, conflict") << QStringLiteral("HTTP 500");
}

void WebDavBackendTest::listingFailuresNeverLookEmpty()
{
    QFETCH(QString, folder);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    test::FixtureHttpServer server;
    // Every row is served as text/html, including the two with a proper multistatus body. Those
    // must still reach the incomplete-listing error, so the content type alone must not decide
    // that an answer is an odd page.
    server.route("PROPFIND", QStringLiteral("/QxReader/") + folder + QLatin1Char('/'),
        FixtureResponse::text(body, status, "text/html"));
    auto backend = backendOn(server.baseUrl());
    try {
        const QList<CloudFile> files = test::await(backend->listFiles(folder));
        QVERIFY2(error.isEmpty(), "the listing must fail");
        QVERIFY(files.isEmpty());
    } catch (const std::exception& e) {
        // Any string contains the empty string, so the check below would pass for a row that
        // expects success. This line catches that case first.
        QVERIFY2(!error.isEmpty(), e.what());
        QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
    }
}

void WebDavBackendTest::passingFailuresAreTriedAgain_data()
{
    QTest::addColumn<QByteArray>("method");
    // The answers are fed to sequence(), so a single element stands for a server that keeps giving
    // the same answer.
    QTest::addColumn<QList<FixtureResponse>>("answers");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("error"); // empty: success
    const FixtureResponse ok = FixtureResponse::text("ok");
    const FixtureResponse created = FixtureResponse::empty(201).withHeader("ETag", "\"e\"");
    const FixtureResponse listing = multistatus(entry("/QxReader/books/", ""));
    // The one 503 is repeated without end, so the count of 3 shows where the backend gives up.
    QTest::newRow("GET 503 three times") << QByteArray("GET")
                                         << QList<FixtureResponse> { FixtureResponse::text("busy", 503) } << 3
                                         << QStringLiteral("HTTP 503");
    QTest::newRow("GET 502 once") << QByteArray("GET") << QList<FixtureResponse> { FixtureResponse::text("bad", 502) }
                                  << 1 << QStringLiteral("HTTP 502");
    // A good answer waits behind the 500. If the backend tried again it would succeed, and the row
    // would fail for want of an error.
    QTest::newRow("GET 500 once") << QByteArray("GET")
                                  << QList<FixtureResponse> { FixtureResponse::text("bad", 500), ok } << 1
                                  << QStringLiteral("HTTP 500");
    QTest::newRow("GET 504 then served") << QByteArray("GET")
                                         << QList<FixtureResponse> { FixtureResponse::text("late", 504), ok } << 2
                                         << QString();
    QTest::newRow("GET reset then served")
        << QByteArray("GET") << QList<FixtureResponse> { FixtureResponse::closeWithoutAnswer(), ok } << 2 << QString();
    // The server accepts the request and stays silent, so the second attempt starts only after the
    // backend's own time-out. The short settings from quick() keep this row brief.
    QTest::newRow("GET hang then served")
        << QByteArray("GET") << QList<FixtureResponse> { FixtureResponse::stall(), ok } << 2 << QString();
    // Unlike 503, a 429 is not tried again here. It must surface at once and be recognised by
    // isRateLimitError(), which the test checks for this row.
    QTest::newRow("PUT 429 once") << QByteArray("PUT")
                                  << QList<FixtureResponse> { FixtureResponse::text("slow down", 429) } << 1
                                  << QStringLiteral("WebDAV 上传失败: HTTP 429");
    QTest::newRow("PUT reset then made") << QByteArray("PUT")
                                         << QList<FixtureResponse> { FixtureResponse::closeWithoutAnswer(), created }
                                         << 2 << QString();
    QTest::newRow("PROPFIND 503 then listed")
        << QByteArray("PROPFIND") << QList<FixtureResponse> { FixtureResponse::text("busy", 503), listing } << 2
        << QString();
}

void WebDavBackendTest::passingFailuresAreTriedAgain()
{
    QFETCH(QByteArray, method);
    QFETCH(QList<FixtureResponse>, answers);
    QFETCH(int, requests);
    QFETCH(QString, error);
    test::FixtureHttpServer server;
    // Uploads make their folders first, and this answer lets them pass on to the PUT under test.
    server.route("MKCOL", QStringLiteral("/*"), FixtureResponse::empty(405));
    const QString path
        = method == "PROPFIND" ? QStringLiteral("/QxReader/books/") : QStringLiteral("/QxReader/books/x.json");
    server.route(method, path, sequence(answers));
    auto backend = backendOn(server.baseUrl());
    try {
        if (method == "GET")
            test::await(backend->downloadBytes(QStringLiteral("books/x.json")));
        else if (method == "PUT")
            test::await(backend->uploadBytes("{}", QStringLiteral("books/x.json")));
        else
            test::await(backend->listFiles(QStringLiteral("books")));
        QVERIFY2(error.isEmpty(), "the request must fail");
    } catch (const std::exception& e) {
        QVERIFY2(!error.isEmpty(), e.what());
        QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
        if (error.contains(QLatin1String("429")))
            QVERIFY(isRateLimitError(e));
    }
    // Only requests with the tested method count, because an upload also sends an MKCOL for each
    // folder.
    int sent = 0;
    for (const RecordedRequest& r : server.requests())
        sent += r.method == method ? 1 : 0;
    QCOMPARE(sent, requests);
}

void WebDavBackendTest::retriesWaitLongerEachTime()
{
    test::FixtureHttpServer server;
    QList<qint64> arrivals;
    server.route("GET", QStringLiteral("/QxReader/x"), sequence({ FixtureResponse::text("busy", 503) }, &arrivals));
    WebDavBackend::Settings settings = quick();
    // With 500 ms as the base, the waits are expected to double: about 500 ms before the second
    // request and 1000 ms before the third.
    settings.retryDelayMs = 500;
    auto backend = backendOn(server.baseUrl(), QStringLiteral("/QxReader"), settings);
    try {
        test::await(backend->downloadBytes(QStringLiteral("x")));
        QFAIL("three 503 answers must fail");
    } catch (const HttpError& e) {
        // The error carries a response because the server did answer. The last 503 is kept with
        // its status after the attempts run out.
        QVERIFY(e.response());
        QCOMPARE(e.response()->status, 503);
        QVERIFY(isRateLimitError(e));
    }
    QCOMPARE(arrivals.size(), 3);
    // The limits here and below lie 20 ms under the expected waits of 500 and 1000 ms, which
    // allows for timer jitter. There is no upper limit, so a slow machine does not fail the test.
    QVERIFY2(arrivals[1] - arrivals[0] >= 480, qPrintable(QString::number(arrivals[1] - arrivals[0])));
    QVERIFY2(arrivals[2] - arrivals[1] >= 980, qPrintable(QString::number(arrivals[2] - arrivals[1])));
}

void WebDavBackendTest::downloadOfAMissingFileSaysSo()
{
    test::FixtureHttpServer server;
    server.route("GET", QStringLiteral("/QxReader/empty"), FixtureResponse::text(""));
    auto backend = backendOn(server.baseUrl());
    // No route exists for this path, so the fixture's answer to an unknown path is what has to be
    // read as a missing file.
    QVERIFY_THROWS_EXCEPTION(CloudFileMissingError, test::await(backend->downloadBytes(QStringLiteral("missing"))));
    // A file of zero bytes exists and is valid, so it must come back as empty data and not as an
    // error.
    QCOMPARE(test::await(backend->downloadBytes(QStringLiteral("empty"))), QByteArray());
    server.route("GET", QStringLiteral("/QxReader/forbidden"), FixtureResponse::text("no", 403));
    // Handlers are tried in order and the first match wins, so the one for a missing file stands
    // before the one for CloudError. Taking a 403 for a missing file would make a file the user
    // may not read look deleted.
    try {
        test::await(backend->downloadBytes(QStringLiteral("forbidden")));
        QFAIL("403 must fail");
    } catch (const CloudFileMissingError&) {
        QFAIL("403 is no missing file");
    } catch (const CloudError& e) {
        QCOMPARE(e.message(), QStringLiteral("WebDAV 下载失败: HTTP 403"));
    }
}

void WebDavBackendTest::plainHttpOnlyToThisMachine_data()
{
    QTest::addColumn<QString>("serverUrl");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https elsewhere") << "https://dav.example.com/dav" << true;
    QTest::newRow("http elsewhere") << "http://dav.example.com/dav" << false;
    // A private address is still another machine, so it gets no exception from the https rule. The
    // three loopback forms below do.
    QTest::newRow("http on the LAN") << "http://192.168.1.5:5005/" << false;
    QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8080/" << true;
    QTest::newRow("http to localhost") << "http://localhost:8080/" << true;
    QTest::newRow("http to ::1") << "http://[::1]:8080/" << true;
    QTest::newRow("no scheme") << "dav.example.com/dav" << false;
    QTest::newRow("ftp") << "ftp://dav.example.com/" << false;
}

void WebDavBackendTest::plainHttpOnlyToThisMachine()
{
    QFETCH(QString, serverUrl);
    QFETCH(bool, allowed);
    // Nothing listens at these addresses, yet the allowed rows must pass. So init() has to decide
    // from the URL alone, without contacting the server.
    WebDavBackend backend(quick());
    try {
        test::await(backend.init(webdav(serverUrl), QStringLiteral("/QxReader")));
        QVERIFY(allowed);
    } catch (const CloudError& e) {
        QVERIFY2(!allowed, e.what());
        QVERIFY(e.message().contains(QStringLiteral("https://")));
        // The message may explain the need for https but must not quote the credential. "pw-1" is
        // the default password that webdav() put in.
        QVERIFY(!e.message().contains(QStringLiteral("pw-1")));
    }
}

void WebDavBackendTest::certificateIsAlwaysVerified()
{
    // A server with a certificate of its own making, as an attacker in the middle would have.
    QTemporaryDir dir;
    // The test needs the openssl command on the machine. If it cannot be started,
    // waitForFinished() returns false and the test fails there.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
            QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
            QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")),
            QStringLiteral("-out"), dir.filePath(QStringLiteral("cert.pem")) });
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
    QFile keyFile(dir.filePath(QStringLiteral("key.pem")));
    QFile certFile(dir.filePath(QStringLiteral("cert.pem")));
    QVERIFY(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    tls.setLocalCertificate(QSslCertificate(certFile.readAll()));
    QSslServer server;
    server.setSslConfiguration(tls);
    // Port 0 lets the system choose a free port, which serverPort() reports below.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    int requests = 0;
    // The handler answers whatever it can read after decryption. If the client went on with the
    // connection, its request would be counted and it would get a 207, so the count of 0 below is
    // a real result and not a server that cannot answer.
    connect(&server, &QSslServer::pendingConnectionAvailable, this, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                ++requests;
                socket->write("HTTP/1.1 207 Multi-Status\r\nContent-Length: 0\r\n\r\n");
            });
        }
    });

    auto backend = backendOn(QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort()));
    QVERIFY_THROWS_EXCEPTION(HttpError, test::await(backend->listFiles(QStringLiteral("books"))));
    QCOMPARE(requests, 0); // not one byte of the request, the password included, went out
}

void WebDavBackendTest::redirectToAnotherOriginDropsTheCredentials()
{
    // The two fixtures listen on different ports, and a different port is a different origin even
    // on the same host. This one is built first because the redirect needs its address.
    test::FixtureHttpServer other;
    other.route("PROPFIND", QStringLiteral("/elsewhere/books/"), multistatus(entry("/elsewhere/books/", "")));
    test::FixtureHttpServer server;
    // A 307 keeps the method, so the second server sees a PROPFIND again, which is the one method
    // it has a route for.
    server.route("PROPFIND", QStringLiteral("/QxReader/books/"),
        FixtureResponse::redirect(307, other.baseUrl() + QStringLiteral("/elsewhere/books/")));
    auto backend = backendOn(server.baseUrl());

    test::await(backend->listFiles(QStringLiteral("books")));
    // The first server must have received the header. Otherwise its absence on the second would
    // prove nothing about the redirect.
    QVERIFY(server.lastRequest().hasHeader("Authorization"));
    QCOMPARE(other.requestCount(), 1);
    QVERIFY(!other.lastRequest().hasHeader("Authorization"));
}

void WebDavBackendTest::secretsNeverShowInErrorsOrLogs()
{
    test::FixtureHttpServer server;
    server.route("*", QStringLiteral("/*"), FixtureResponse::text("broken", 500));
    // The three secrets differ, one each for the credential field, the user info in the URL and
    // the query, so a failing text shows which way a secret got out.
    const QString password = QStringLiteral("PW-field-5521");
    const QString inUrl = QStringLiteral("PW-url-8874");
    const QString serverUrl
        = QStringLiteral("http://reader:%1@127.0.0.1:%2/dav?token=TOKEN-q-3301").arg(inUrl).arg(server.port());
    const CloudCredential credential = webdav(serverUrl, QStringLiteral("reader"), password);
    auto backend = backendOn(serverUrl, QStringLiteral("/QxReader"), quick(), &credential);

    QStringList texts;
    try {
        test::await(backend->listFiles(QStringLiteral("books")));
    } catch (const std::exception& e) {
        texts << QString::fromUtf8(e.what());
    }
    // The connection test reports failure as false and does not throw, even when every request
    // gets a 500. Whatever it has to say goes to the log, which is read next.
    QVERIFY(!test::await(backend->testConnection()));
    // Entries must be flushed before they are read back, or the search below could miss the latest
    // ones.
    test::await(UnifiedLog::flush());
    for (const auto& entry : test::recentLog())
        texts << QString::fromStdString(entry.dump());
    // One text can come from the exception, so more than one means that the log gave at least one
    // entry. Without this check the loop could pass with nothing from the log to look at.
    QVERIFY(texts.size() > 1);
    for (const QString& text : texts) {
        for (const QString& secret : { password, inUrl, QStringLiteral("TOKEN-q-3301") })
            QVERIFY2(!text.contains(secret), qPrintable(text));
    }
    // The requests went to the address without user info or query, with the password only in the header.
    QCOMPARE(server.requests().first().target, QByteArray("/dav/QxReader/books/"));
}

void WebDavBackendTest::connectionTestWritesReadsAndDeletesTheProbe_data()
{
    QTest::addColumn<QByteArray>("readBack");
    QTest::addColumn<int>("putStatus");
    QTest::addColumn<bool>("passes");
    QTest::newRow("reads back ok") << QByteArray("ok") << 201 << true;
    QTest::newRow("reads back something else") << QByteArray("no") << 201 << false;
    QTest::newRow("write refused") << QByteArray("ok") << 403 << false;
}

void WebDavBackendTest::connectionTestWritesReadsAndDeletesTheProbe()
{
    QFETCH(QByteArray, readBack);
    QFETCH(int, putStatus);
    QFETCH(bool, passes);
    test::FixtureHttpServer server;
    server.route("MKCOL", QStringLiteral("/*"), FixtureResponse::empty(201));
    // The ETag in the answer spares the backend the PROPFIND it would otherwise send to this same
    // path, which would disturb the list of methods below.
    server.route(
        "PUT", QStringLiteral("/QxReader/.sync_test"), FixtureResponse::empty(putStatus).withHeader("ETag", "\"p\""));
    server.route("GET", QStringLiteral("/QxReader/.sync_test"), FixtureResponse::text(readBack));
    server.route("DELETE", QStringLiteral("/QxReader/.sync_test"), FixtureResponse::empty(204));
    auto backend = backendOn(server.baseUrl());

    QCOMPARE(test::await(backend->testConnection()), passes);
    QStringList methods;
    for (const RecordedRequest& r : server.requestsTo(QStringLiteral("/QxReader/.sync_test")))
        methods << QString::fromLatin1(r.method);
    // This covers the row with the wrong content too: the probe file is deleted even when the
    // comparison fails, so no leftover stays on the server. The MKCOL for /QxReader is not in the
    // list, as it goes to another path.
    if (putStatus == 201) {
        QCOMPARE(methods, (QStringList { QStringLiteral("PUT"), QStringLiteral("GET"), QStringLiteral("DELETE") }));
        QCOMPARE(server.requestsTo(QStringLiteral("/QxReader/.sync_test")).first().body, QByteArray("ok"));
    }
}

// Supplies a main() with a QCoreApplication, which gives the sockets an event loop without needing
// a display. The moc output is included below because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_GUILESS_MAIN(WebDavBackendTest)
#include "WebDavBackendTest.moc"
