/*
 * Runs FeedbackService against a real HTTP exchange on the loopback interface and checks both what
 * is sent and what comes back. Each test gets a fresh server, preference file, storage, client and
 * account service from init(), sets the answers with route(), runs one of the calls submit,
 * uploadAttachment or listMy to its end with test::await, then reads the recorded requests. An
 * upload is two requests, a POST that asks for the address and a PUT of the bytes, so request
 * counts show how far a refused call got. Failures arrive as FeedbackException, whose message is
 * compared word for word.
 */
#include <QtTest>

#include "../AccountTestSupport.h"
#include "support/TestSupport.h"
#include "account/models/AccountSession.h"
#include "account/network/HttpHost.h"
#include "account/services/AccountService.h"
#include "account/services/FeedbackService.h"
#include "account/services/SessionStorage.h"
#include "platform/PreferenceStore.h"

using namespace veskly;
using veskly::test::envelope;
using veskly::test::FixtureHttpServer;
using veskly::test::FixtureResponse;
using veskly::test::RecordedRequest;
using Json = nlohmann::ordered_json;

namespace {
// Picks the service call that a row of answersBecomeTheUsersMessages runs, so that one table of
// server answers can serve all three.
enum class Call { submit, upload, list };
}
// QTest::addColumn and QFETCH carry values through QVariant, which needs the type declared as a
// metatype. The macro specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Call)

// The feedback calls against a loopback account server that also plays the storage host.
class FeedbackServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls initTestCase once before the first test, and init and cleanup around every
    // test function and every data row. A slot whose name ends in _data fills the table for the
    // slot of the same name.
    void initTestCase();
    void init();
    void cleanup();
    void submitSendsTheReportInItsFieldOrder();
    void submitSendsAtMostThreeAttachmentsAndNoneWhenEmpty();
    void inputIsCheckedBeforeAnyRequest_data();
    void inputIsCheckedBeforeAnyRequest();
    void answersBecomeTheUsersMessages_data();
    void answersBecomeTheUsersMessages();
    void uploadSizeLimits_data();
    void uploadSizeLimits();
    void uploadPutsTheBytesWhereTheServerSaid();
    void uploadGoesOnlyToASafeAddress_data();
    void uploadGoesOnlyToASafeAddress();
    void uploadFollowsNoRedirect();
    void listReadsItemsTolerantly();
    void statusAndDeviceLabels_data();
    void statusAndDeviceLabels();

private:
    // Builds a new service on each call, over the same account service and client. In
    // test::await(service().submit(...)) the temporary lives until the end of the full expression,
    // so the await has to stay in that expression; a task kept for later would outlive its
    // service.
    FeedbackService service() { return FeedbackService(test::readerConfig(apiBase()), *m_accounts, *m_client); }
    // Taken from the running server each time, because every test starts its own; it can be used
    // only while m_server is set.
    QString apiBase() const { return m_server->baseUrl() + QStringLiteral("/api/"); }
    void routeUploads(const QString& uploadUrl, const QString& mime = {});

    // Each object below is built from ones above it: the storage holds a pointer to m_prefs, and
    // the account service takes the client and the storage by reference. Keep this order, since
    // members are destroyed from the last to the first.
    std::unique_ptr<FixtureHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<SessionStorage> m_storage;
    std::unique_ptr<HttpClient> m_client;
    std::unique_ptr<AccountService> m_accounts;
};

void FeedbackServiceTest::initTestCase()
{
    // Makes the response type known to the metatype system before the data tables use it as a
    // column.
    qRegisterMetaType<FixtureResponse>();
    // Initialised once for the whole run and awaited, so that the log is ready before the first
    // test makes a call.
    test::await(UnifiedLog::init(QStringLiteral("1.0.0"), QStringLiteral("Veskly")));
}

void FeedbackServiceTest::init()
{
    // The server comes first because apiBase() asks it for its address, which both the client
    // options and the reader configuration need.
    m_server = std::make_unique<FixtureHttpServer>();
    m_dir = std::make_unique<QTemporaryDir>();
    m_prefs = std::make_unique<PreferenceStore>(m_dir->filePath(QStringLiteral("preferences.json")));
    m_storage = std::make_unique<SessionStorage>(m_prefs.get());
    // The new directory gives empty preferences, but a session token is kept in the secure store,
    // outside that directory. Without this a token saved by an earlier test could turn up in one
    // that expects nobody signed in.
    test::await(m_storage->clearSession());
    m_client = std::make_unique<HttpClient>(HttpHost::accountClientOptions(apiBase()));
    m_accounts = std::make_unique<AccountService>(test::readerConfig(apiBase()), *m_client, *m_storage);
}

void FeedbackServiceTest::cleanup()
{
    // Released in the reverse order of init(), so that nothing is left holding a pointer or
    // reference to an object already gone.
    m_accounts.reset();
    m_client.reset();
    m_storage.reset();
    m_prefs.reset();
    m_dir.reset();
    m_server.reset();
}

// Sets up both halves of an upload: the POST that hands out uploadUrl and the PUT that stores the
// bytes. The PUT route covers every path below /store/ on this server, so a test can choose its
// own path and query.
void FeedbackServiceTest::routeUploads(const QString& uploadUrl, const QString& mime)
{
    Json data = { { "uploadUrl", uploadUrl.toStdString() }, { "publicUrl", "https://files.example/feedback/abc.png" } };
    // Left out when empty, so that the answer has no mime field at all instead of an empty one.
    if (!mime.isEmpty())
        data["mime"] = mime.toStdString();
    m_server->route("POST", QStringLiteral("/api/feedback/upload-url"), envelope(600, {}, data));
    m_server->route("PUT", QStringLiteral("/store/*"), FixtureResponse::empty(200));
}

// Sends one complete report with a signed-in user and checks the names, order, encoding and values
// of the form fields.
void FeedbackServiceTest::submitSendsTheReportInItsFieldOrder()
{
    AccountSession session = AccountSession::fromJson(test::sessionJson());
    // The service is given no session directly. The token expected further down can reach the form
    // only through the storage shared with the account service.
    test::await(m_storage->saveSession(session));
    // The id is a JSON number here, while submit gives it back as the text 4711.
    m_server->route("POST", QStringLiteral("/api/feedback/submit"), envelope(600, {}, { { "id", 4711 } }));

    FeedbackAttachment shot;
    shot.url = QStringLiteral("https://files.example/a.png");
    shot.name = QStringLiteral("a.png");
    shot.mime = QStringLiteral("image/png");
    shot.size = 12;
    // Title, content and contact have blanks around them that must be gone in the form. The log
    // ends in a line break that must stay.
    const QString id = test::await(service().submit(QStringLiteral("  闪退 "), QStringLiteral(" 打开书就闪退 "),
        QStringLiteral(" me@example.com "), FeedbackKind::problem, QStringLiteral("log-line\n"), { shot }));
    QCOMPARE(id, QStringLiteral("4711"));

    const RecordedRequest r = m_server->lastRequest();
    QCOMPARE(r.path, QStringLiteral("/api/feedback/submit"));
    QVERIFY(r.header("content-type").startsWith("application/x-www-form-urlencoded"));
    // The recorded form keeps its fields in the order received. Comparing the whole list of names
    // therefore catches a missing, an added and a moved field alike.
    QStringList names;
    for (const auto& [name, value] : r.form)
        names << name;
    QCOMPARE(names,
        QStringList({ "appId", "deviceId", "title", "content", "contact", "token", "appVersion", "deviceType", "kind",
            "logs", "attachments[0][url]", "attachments[0][name]", "attachments[0][mime]", "attachments[0][size]",
            "attachments[0][kind]" }));
    // Checks the raw body, where the brackets of attachments[0][url] must be percent-encoded. The
    // formValue calls see the decoded names and could not tell the difference.
    QVERIFY(r.body.contains("attachments%5B0%5D%5Burl%5D="));
    QCOMPARE(r.formValue("appId"), QStringLiteral("1023"));
    // The report carries the same device id that the storage gives out, so both sides have to read
    // one stored value.
    QCOMPARE(r.formValue("deviceId"), test::await(m_storage->getDeviceId()));
    QCOMPARE(r.formValue("title"), QStringLiteral("闪退"));
    QCOMPARE(r.formValue("content"), QStringLiteral("打开书就闪退"));
    QCOMPARE(r.formValue("contact"), QStringLiteral("me@example.com"));
    QCOMPARE(r.formValue("token"), QStringLiteral("tok-SECRET-1"));
    QCOMPARE(r.formValue("appVersion"), QStringLiteral("1.0.0"));
    QCOMPARE(r.formValue("deviceType"), QStringLiteral("linux"));
    QCOMPARE(r.formValue("kind"), QStringLiteral("0"));
    QCOMPARE(r.formValue("logs"), QStringLiteral("log-line\n"));
    QCOMPARE(r.formValue("attachments[0][size]"), QStringLiteral("12"));
    // The attachment above sets no kind, yet the form has to say image.
    QCOMPARE(r.formValue("attachments[0][kind]"), QStringLiteral("image"));
}

// Sends four attachments and then none, and looks at which indexed fields reach the server.
void FeedbackServiceTest::submitSendsAtMostThreeAttachmentsAndNoneWhenEmpty()
{
    // The answer has the success code but no data, so there is no id to return; submit then gives
    // an empty string and does not fail.
    m_server->route("POST", QStringLiteral("/api/feedback/submit"), envelope(600));
    QList<FeedbackAttachment> four;
    // Makes attachments numbered 0 to 3. The first three are kept in their order, so index 2 must
    // hold 2.png and index 3 must not appear.
    for (int i = 0; i < 4; ++i) {
        FeedbackAttachment a;
        a.url = QStringLiteral("https://files.example/%1.png").arg(i);
        a.name = QStringLiteral("%1.png").arg(i);
        four << a;
    }
    QCOMPARE(
        test::await(service().submit(QStringLiteral("t"), QStringLiteral("c"), {}, FeedbackKind::suggestion, {}, four)),
        QString());
    RecordedRequest r = m_server->lastRequest();
    QCOMPARE(r.formValue("attachments[2][url]"), QStringLiteral("https://files.example/2.png"));
    QVERIFY(r.formValue("attachments[3][url]").isEmpty());
    QCOMPARE(r.formValue("kind"), QStringLiteral("1"));
    // No session: an empty token.
    QVERIFY(r.form.contains({ QStringLiteral("token"), QString() }));

    test::await(service().submit(QStringLiteral("t"), QStringLiteral("c"), {}, FeedbackKind::problem, {}, {}));
    r = m_server->lastRequest();
    // Walks the names instead of asking formValue for one field, so that an attachment field sent
    // with an empty value would also be found.
    for (const auto& [name, value] : r.form)
        QVERIFY2(!name.startsWith(QLatin1String("attachments")), qPrintable(name));
}

// Pairs of rows sit on both sides of each limit: 30 for the title, 500 for the content and 50 for
// the contact, counted in UTF-16 code units. Sixteen emoji thus count as 32 and are refused,
// though a reader sees only sixteen characters.
void FeedbackServiceTest::inputIsCheckedBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QString>("message"); // empty: accepted

    const QString ok = QStringLiteral("好");
    const QString tooLong = QStringLiteral("内容超出长度限制，请精简后再提交");
    QTest::newRow("title 30") << QString(30, u'题') << ok << QString() << QString();
    QTest::newRow("title 31") << QString(31, u'题') << ok << QString() << tooLong;
    // The raw title has 2 + 30 + 1 = 33 units and is accepted, which shows that blanks are trimmed
    // before the length is taken.
    QTest::newRow("title 30 with blanks")
        << (QStringLiteral("  ") + QString(30, u'题') + QStringLiteral(" ")) << ok << QString() << QString();
    QTest::newRow("content 500") << ok << QString(500, u'c') << QString() << QString();
    QTest::newRow("content 501") << ok << QString(501, u'c') << QString() << tooLong;
    QTest::newRow("contact 50") << ok << ok << QString(50, u'x') << QString();
    QTest::newRow("contact 51") << ok << ok << QString(51, u'x') << tooLong;
    // An emoji is two UTF-16 code units.
    QTest::newRow("title of 16 emoji") << QStringLiteral("😀").repeated(16) << ok << QString() << tooLong;
    // Blanks alone trim to nothing, so the row gets the message for a required field and not the
    // one for length.
    QTest::newRow("title of blanks") << QStringLiteral("   ") << ok << QString()
                                     << QStringLiteral("标题和内容必须填写");
    // A line break counts as blank as well.
    QTest::newRow("empty content") << ok << QStringLiteral("\n ") << QString() << QStringLiteral("标题和内容必须填写");
}

// One body serves accepted and refused rows. An accepted row has to get past submit with one
// request made; a refused row has to land in the catch with its own message.
void FeedbackServiceTest::inputIsCheckedBeforeAnyRequest()
{
    QFETCH(QString, title);
    QFETCH(QString, content);
    QFETCH(QString, contact);
    QFETCH(QString, message);
    m_server->route("POST", QStringLiteral("/api/feedback/submit"), envelope(600));
    try {
        test::await(service().submit(title, content, contact, FeedbackKind::problem, {}, {}));
        QVERIFY2(message.isEmpty(), "accepted");
        QCOMPARE(m_server->requestCount(), 1);
    } catch (const FeedbackException& e) {
        // If a row meant to be accepted ends here, its expected message is empty and the
        // comparison fails.
        QCOMPARE(e.message(), message);
        // No request at all proves that the check runs before anything is sent, and not that the
        // server did the refusing.
        QCOMPARE(m_server->requestCount(), 0);
    }
}

// Crosses ten server answers with the three calls, which makes 30 rows. The table lists the
// expected message per call because the wording differs between them.
void FeedbackServiceTest::answersBecomeTheUsersMessages_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<FixtureResponse>("answer");
    QTest::addColumn<QString>("message");

    const auto text = [](const QByteArray& body) { return FixtureResponse::text(body); };
    struct Row {
        const char* name;
        FixtureResponse answer;
        QString submit;
        QString upload;
        QString list;
    };
    // A msg from the server wins in all three calls; without one, each call has its own fallback.
    // An empty body and JSON that is no object share one message across the calls. The text 600 as
    // code does not count as the number 600, and the msg beside it is not shown either. The [600]
    // row is sent through the text helper and still gets the format message, so the body is parsed
    // as JSON there too.
    const Row rows[] = {
        { "refused with msg", envelope(4001, QStringLiteral("今天提交太多了")), QStringLiteral("今天提交太多了"),
            QStringLiteral("今天提交太多了"), QStringLiteral("今天提交太多了") },
        { "refused without msg", envelope(4001), QStringLiteral("提交失败，请稍后再试"),
            QStringLiteral("获取上传凭证失败"), QStringLiteral("获取反馈列表失败") },
        { "no code", FixtureResponse::json(R"({"msg":""})"), QStringLiteral("提交失败，请稍后再试"),
            QStringLiteral("获取上传凭证失败"), QStringLiteral("获取反馈列表失败") },
        { "empty body", text("  \n"), QStringLiteral("网络返回为空，请稍后再试"),
            QStringLiteral("网络返回为空，请稍后再试"), QStringLiteral("网络返回为空，请稍后再试") },
        { "a list", FixtureResponse::json("[1,2]"), QStringLiteral("网络返回格式异常，请稍后再试"),
            QStringLiteral("网络返回格式异常，请稍后再试"), QStringLiteral("网络返回格式异常，请稍后再试") },
        { "JSON text of a list", text("[600]"), QStringLiteral("网络返回格式异常，请稍后再试"),
            QStringLiteral("网络返回格式异常，请稍后再试"), QStringLiteral("网络返回格式异常，请稍后再试") },
        { "not JSON", text("<html>oops</html>"), QStringLiteral("提交失败，请稍后再试"),
            QStringLiteral("附件上传失败，请稍后再试"), QStringLiteral("获取反馈列表失败，请稍后再试") },
        { "code as text", FixtureResponse::json(R"({"code":"600","msg":"x"})"), QStringLiteral("提交失败，请稍后再试"),
            QStringLiteral("附件上传失败，请稍后再试"), QStringLiteral("获取反馈列表失败，请稍后再试") },
        { "status 502", FixtureResponse::text("bad gateway", 502), QStringLiteral("网络异常，请稍后再试"),
            QStringLiteral("附件上传网络异常，请稍后再试"), QStringLiteral("网络异常，请稍后再试") },
        { "connection dropped", FixtureResponse::closeWithoutAnswer(), QStringLiteral("网络异常，请稍后再试"),
            QStringLiteral("附件上传网络异常，请稍后再试"), QStringLiteral("网络异常，请稍后再试") },
    };
    // The call is part of the row name, so that the three rows from one answer can be told apart
    // and run singly.
    for (const Row& row : rows) {
        QTest::newRow(qPrintable(QStringLiteral("submit, ") + QString::fromLatin1(row.name)))
            << Call::submit << row.answer << row.submit;
        QTest::newRow(qPrintable(QStringLiteral("upload, ") + QString::fromLatin1(row.name)))
            << Call::upload << row.answer << row.upload;
        QTest::newRow(qPrintable(QStringLiteral("list, ") + QString::fromLatin1(row.name)))
            << Call::list << row.answer << row.list;
    }
}

void FeedbackServiceTest::answersBecomeTheUsersMessages()
{
    QFETCH(Call, call);
    QFETCH(FixtureResponse, answer);
    QFETCH(QString, message);
    // All three paths give the same answer, so the row's call alone decides which one is used. An
    // upload fails at its first step here, which is why no PUT route is needed.
    for (const char* path : { "/api/feedback/submit", "/api/feedback/upload-url", "/api/feedback/list" })
        m_server->route("POST", QString::fromLatin1(path), answer);
    try {
        // Kept in a named variable so that it outlives whichever await the switch runs.
        FeedbackService feedback = service();
        switch (call) {
        case Call::submit:
            test::await(feedback.submit(QStringLiteral("t"), QStringLiteral("c"), {}, FeedbackKind::problem, {}, {}));
            break;
        case Call::upload:
            test::await(feedback.uploadAttachment("png-bytes", QStringLiteral("a.png"), QStringLiteral("image/png")));
            break;
        case Call::list:
            test::await(feedback.listMy());
            break;
        }
        QFAIL("the call succeeded");
    } catch (const FeedbackException& e) {
        QCOMPARE(e.message(), message);
        // toString() puts the class name in front and message() does not, so text meant for the
        // user has to come from message().
        QCOMPARE(e.toString(), QStringLiteral("FeedbackException: ") + message);
    }
}

// The mime type decides which limit applies. Images may have 2 * 1048576 = 2097152 bytes and other
// files 5 * 1048576 = 5242880. The PDF of 3145728 bytes lies between the two and passes, where an
// image of that size would not.
void FeedbackServiceTest::uploadSizeLimits_data()
{
    // Rows must hold exactly the column's type, hence the qint64(...) around each number; a plain
    // int would not match.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QString>("message"); // empty: uploaded

    QTest::newRow("image at the limit") << qint64(2097152) << QStringLiteral("image/png") << QString();
    QTest::newRow("image one byte over") << qint64(2097153) << QStringLiteral("image/png")
                                         << QStringLiteral("单张图片不能超过 2MB");
    QTest::newRow("pdf of 3 MiB") << qint64(3 * 1048576) << QStringLiteral("application/pdf") << QString();
    QTest::newRow("file one byte over 5 MiB")
        << qint64(5242881) << QStringLiteral("application/pdf") << QStringLiteral("单个附件不能超过 5MB");
    // An empty file is refused with a message of its own, before any limit matters.
    QTest::newRow("nothing") << qint64(0) << QStringLiteral("image/png") << QStringLiteral("附件内容为空");
}

void FeedbackServiceTest::uploadSizeLimits()
{
    QFETCH(qint64, size);
    QFETCH(QString, mime);
    QFETCH(QString, message);
    // Routed for refused rows too, so that a missing size check would let the upload succeed and
    // be noticed.
    routeUploads(m_server->baseUrl() + QStringLiteral("/store/x"));
    try {
        const FeedbackAttachment a
            = test::await(service().uploadAttachment(QByteArray(size, 'b'), QStringLiteral("f.bin"), mime));
        QVERIFY(message.isEmpty());
        QCOMPARE(a.size, size);
        QCOMPARE(m_server->requestsTo(QStringLiteral("/store/x")).size(), 1);
        // The size of the stored body is compared as well, since a shortened upload could still
        // report the full size in the attachment.
        QCOMPARE(m_server->requestsTo(QStringLiteral("/store/x")).first().body.size(), size);
    } catch (const FeedbackException& e) {
        QCOMPARE(e.message(), message);
        // Zero requests means the size is checked before the service even asks for an upload
        // address.
        QCOMPARE(m_server->requestCount(), 0);
    }
}

// Follows one upload through both requests and into the returned attachment, then repeats it with
// a storage host that refuses.
void FeedbackServiceTest::uploadPutsTheBytesWhereTheServerSaid()
{
    // The escaped blank and the query are there to show that the address is used exactly as given.
    // The answer also names image/webp, other than the image/jpeg passed in below.
    routeUploads(m_server->baseUrl() + QStringLiteral("/store/k%20ey?sig=abc"), QStringLiteral("image/webp"));
    const FeedbackAttachment a = test::await(
        service().uploadAttachment("jpeg-bytes", QStringLiteral("shot.jpg"), QStringLiteral("image/jpeg")));

    // value(0) gives a default request when none was recorded, so a missing question shows up as a
    // failed comparison and not as an out-of-range access.
    const RecordedRequest ask = m_server->requestsTo(QStringLiteral("/api/feedback/upload-url")).value(0);
    QCOMPARE(ask.formValue("fileName"), QStringLiteral("shot.jpg"));
    QCOMPARE(ask.formValue("mime"), QStringLiteral("image/jpeg"));
    // The text jpeg-bytes is ten bytes long; the same number has to return as the content length
    // and as the size of the attachment.
    QCOMPARE(ask.formValue("size"), QStringLiteral("10"));
    const RecordedRequest put = m_server->lastRequest();
    QCOMPARE(put.method, QByteArray("PUT"));
    QCOMPARE(put.target, QByteArray("/store/k%20ey?sig=abc"));
    // The first request names the local type, but the server's answer takes over from there, in
    // this header and in the attachment below.
    QCOMPARE(put.header("content-type"), QByteArray("image/webp"));
    QCOMPARE(put.header("content-length"), QByteArray("10"));
    QCOMPARE(put.body, QByteArray("jpeg-bytes"));

    // The attachment points to publicUrl, the address for reading, and not to the address the
    // bytes were put to.
    QCOMPARE(a.url, QStringLiteral("https://files.example/feedback/abc.png"));
    QCOMPARE(a.name, QStringLiteral("shot.jpg"));
    QCOMPARE(a.mime, QStringLiteral("image/webp"));
    QCOMPARE(a.kind, QStringLiteral("image"));
    QCOMPARE(a.size, 10);

    // A storage host that refuses the PUT.
    m_server->route("PUT", QStringLiteral("/store/*"), FixtureResponse::text("denied", 403));
    // The route for the upload address is still in place, so the failure can come only from the
    // 403 of the second step. The user gets the network message; the host's own text, denied, does
    // not come through.
    try {
        test::await(service().uploadAttachment("x", QStringLiteral("a.png"), QStringLiteral("image/png")));
        QFAIL("a refused PUT succeeded");
    } catch (const FeedbackException& e) {
        QCOMPARE(e.message(), QStringLiteral("附件上传网络异常，请稍后再试"));
    }
}

// Each row is an address the server might hand out that must not receive the file. Plain http is
// refused here for a foreign host, while the other tests upload to the loopback server itself.
void FeedbackServiceTest::uploadGoesOnlyToASafeAddress_data()
{
    QTest::addColumn<QString>("uploadUrl");
    QTest::newRow("plain http to another host") << QStringLiteral("http://storage.example/put");
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("ftp") << QStringLiteral("ftp://storage.example/put");
    QTest::newRow("credentials in the address") << QStringLiteral("https://user:pw@storage.example/put");
    // Three slashes leave the host part empty, although the scheme alone would pass.
    QTest::newRow("no host") << QStringLiteral("https:///put");
}

// The address is known only after the first request, so the refusal falls between the two: one
// request made, no PUT, and a message that speaks of the upload address and not of the network.
void FeedbackServiceTest::uploadGoesOnlyToASafeAddress()
{
    QFETCH(QString, uploadUrl);
    routeUploads(uploadUrl);
    try {
        test::await(service().uploadAttachment("bytes", QStringLiteral("a.png"), QStringLiteral("image/png")));
        QFAIL("the upload went ahead");
    } catch (const FeedbackException& e) {
        QCOMPARE(e.message(), QStringLiteral("上传凭证异常，请稍后再试"));
    }
    QCOMPARE(m_server->requestCount(), 1); // only the question for the address
}

// A 307 asks the client to repeat the same method and body at the new address, so following it
// would send the user's file to a place that was never checked.
void FeedbackServiceTest::uploadFollowsNoRedirect()
{
    routeUploads(m_server->baseUrl() + QStringLiteral("/store/x"));
    m_server->route("PUT", QStringLiteral("/store/x"),
        FixtureResponse::redirect(307, m_server->baseUrl() + QStringLiteral("/store/elsewhere")));
    try {
        test::await(service().uploadAttachment("bytes", QStringLiteral("a.png"), QStringLiteral("image/png")));
        QFAIL("a redirected upload succeeded");
    } catch (const FeedbackException& e) {
        QCOMPARE(e.message(), QStringLiteral("附件上传网络异常，请稍后再试"));
    }
    QVERIFY(m_server->requestsTo(QStringLiteral("/store/elsewhere")).isEmpty());
}

// Mixes good, partial and wrong entries in one answer. A bad entry is dropped alone and a missing
// field gets a default; neither fails the whole list.
void FeedbackServiceTest::listReadsItemsTolerantly()
{
    // The first item has four attachments, of which one lacks a url and one is plain text. Its
    // size and the second item's status are numbers written as text. The third item is no object.
    const Json items = Json::array({
        { { "title", "闪退" }, { "content", "打开就退" }, { "status", 2 }, { "reply", "已修复" },
            { "deviceType", " IOS " },
            { "attachments",
                Json::array({ { { "url", "https://files.example/1.png" }, { "name", "1.png" } },
                    { { "name", "no url" } }, "not a map",
                    { { "url", "https://files.example/2.pdf" }, { "mime", "application/pdf" }, { "kind", "file" },
                        { "size", "2048" } } }) },
            { "createdAt", 1767225600000LL } },
        { { "title", "建议" }, { "status", "1" } },
        "not an item",
    });
    m_server->route("POST", QStringLiteral("/api/feedback/list"), envelope(600, {}, { { "list", items } }));
    const QList<FeedbackItem> list = test::await(service().listMy());
    // Two of the three entries remain; the plain text one is skipped without an error.
    QCOMPARE(list.size(), 2);
    const FeedbackItem& first = list[0];
    QCOMPARE(first.title, QStringLiteral("闪退"));
    QCOMPARE(first.reply, QStringLiteral("已修复"));
    QCOMPARE(first.createdAt, 1767225600000LL);
    // The device type was sent with blanks and capitals, so it must be trimmed and compared
    // without regard to case.
    QCOMPARE(first.deviceBadge(), QStringLiteral("🍎"));
    // Only the two attachments with a url are kept, so index 1 below is the PDF that stood fourth
    // in the answer.
    QCOMPARE(first.attachments.size(), 2);
    // Neither kind nor mime was sent for this one, and it still counts as an image.
    QCOMPARE(first.attachments[0].kind, QStringLiteral("image"));
    QCOMPARE(first.attachments[1].size, 2048);
    QVERIFY(FeedbackItem::isImage(first.attachments[0]));
    QVERIFY(!FeedbackItem::isImage(first.attachments[1]));
    QCOMPARE(list[1].status, 1);
    // The second item has no createdAt, which reads as 0 and not as the current time.
    QCOMPARE(list[1].createdAt, 0);
    QVERIFY(list[1].reply.isEmpty());

    const RecordedRequest r = m_server->lastRequest();
    QCOMPARE(r.formValue("appId"), QStringLiteral("1023"));
    QVERIFY(!r.formValue("deviceId").isEmpty());

    // No "list", or no "data" at all: nothing earlier.
    m_server->route("POST", QStringLiteral("/api/feedback/list"), envelope(600, {}, Json::object()));
    QVERIFY(test::await(service().listMy()).isEmpty());
    m_server->route("POST", QStringLiteral("/api/feedback/list"), envelope(600));
    QVERIFY(test::await(service().listMy()).isEmpty());
}

// Only 0 and 1 have labels of their own; every other number tested, 7 and -1 included, reads as
// done. Each row checks the badge as well, which does not depend on the status.
void FeedbackServiceTest::statusAndDeviceLabels_data()
{
    QTest::addColumn<qint64>("status");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("deviceType");
    QTest::addColumn<QString>("badge");
    QTest::newRow("0 pending, android") << qint64(0) << QStringLiteral("待处理") << QStringLiteral("Android")
                                        << QStringLiteral("📱");
    QTest::newRow("1 processing, ios") << qint64(1) << QStringLiteral("处理中") << QStringLiteral("ios")
                                       << QStringLiteral("🍎");
    QTest::newRow("2 done, macos") << qint64(2) << QStringLiteral("已处理") << QStringLiteral("macos")
                                   << QStringLiteral("💻");
    QTest::newRow("7 done, linux") << qint64(7) << QStringLiteral("已处理") << QStringLiteral("linux")
                                   << QStringLiteral("💻");
    // A device type of blanks alone gives an empty badge, not a default picture.
    QTest::newRow("-1 done, no device") << qint64(-1) << QStringLiteral("已处理") << QStringLiteral("  ") << QString();
}

void FeedbackServiceTest::statusAndDeviceLabels()
{
    QFETCH(qint64, status);
    QFETCH(QString, label);
    QFETCH(QString, deviceType);
    QFETCH(QString, badge);
    FeedbackItem item;
    item.status = status;
    item.deviceType = deviceType;
    QCOMPARE(item.statusLabel(), label);
    QCOMPARE(item.deviceBadge(), badge);
}

// Starts a QCoreApplication, enough for the event loop that the network calls need, without a
// display. The moc file has to be included after it because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(FeedbackServiceTest)
#include "FeedbackServiceTest.moc"
