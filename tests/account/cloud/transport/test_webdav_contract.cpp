/*
 * Runs one set of checks on the WebDAV backend against two servers, Apache and rclone, so that a
 * difference between them shows as a failing row. Both servers are created once for the whole run
 * and kept in a map by kind; the data functions hand out the kind, and the test body fetches it
 * and asks for a backend. Each backend gets a fresh numbered folder on the shared server. Several
 * checks also look straight into the server's data folder on disk, because a mistake made the same
 * way in upload and download would cancel out when seen through the backend alone.
 */
#include <QtTest>

#include <QDir>

#include "account/cloud/engine/SyncRules.h"
#include "account/cloud/transport/WebDavBackend.h"
#include "support/TestSupport.h"
#include "support/WebDavServer.h"

using namespace veskly;
using test::WebDavServer;

// QtTest moves column values through the Qt metatype system, so the kind must be known there
// before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(WebDavServer::Kind)

// What every caller relies on of a drive backend, against the real servers users meet.
class WebDavContractTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void missingFolderListsEmpty_data() { servers(); }
    void missingFolderListsEmpty();
    void uploadMakesFoldersAndItsTagIsTheListingsTag_data() { servers(); }
    void uploadMakesFoldersAndItsTagIsTheListingsTag();
    void overwriteReplacesContentAndTag_data() { servers(); }
    void overwriteReplacesContentAndTag();
    void unusualNamesTravelIntact_data();
    void unusualNamesTravelIntact();
    void moreThanAThousandEntriesAreListed_data() { servers(); }
    void moreThanAThousandEntriesAreListed();
    void missingFileIsReportedAsMissing_data() { servers(); }
    void missingFileIsReportedAsMissing();
    void connectionTestLeavesNothingBehind_data() { servers(); }
    void connectionTestLeavesNothingBehind();

private:
    void servers();
    // at() throws for a kind that initTestCase() did not create, where operator[] would insert a
    // null pointer and dereference it.
    WebDavServer& server(WebDavServer::Kind kind) { return *m_servers.at(kind); }
    // A backend on a work folder of its own, so the cases never see each other's files.
    std::unique_ptr<WebDavBackend> backend(WebDavServer::Kind kind, const QString& password = {});

    std::map<WebDavServer::Kind, std::unique_ptr<WebDavServer>> m_servers;
    // Counts up over all cases and rows and is not reset between them, which keeps the folder
    // names unique on servers that live for the whole run.
    int m_folders = 0;
    // Folder of the backend made last. Disk checks append it to dataDir(), so those for one
    // backend must come before the next backend() call.
    QString m_workDir;
};

void WebDavContractTest::initTestCase()
{
    // This list has to cover the kinds named in servers() and in unusualNamesTravelIntact_data().
    for (const auto kind : { WebDavServer::Kind::Apache, WebDavServer::Kind::Rclone })
        m_servers[kind] = std::make_unique<WebDavServer>(kind);
}

void WebDavContractTest::cleanupTestCase()
{
    m_servers.clear();
}

// Shared by most of the _data functions: a test using it runs twice, once per row.
void WebDavContractTest::servers()
{
    QTest::addColumn<WebDavServer::Kind>("kind");
    QTest::newRow("apache") << WebDavServer::Kind::Apache;
    QTest::newRow("rclone") << WebDavServer::Kind::Rclone;
}

std::unique_ptr<WebDavBackend> WebDavContractTest::backend(WebDavServer::Kind kind, const QString& password)
{
    WebDavServer& s = server(kind);
    // The leading slash lets the path be appended directly to both dataDir() and a further
    // "/books". The first backend gets "/case-1".
    m_workDir = QStringLiteral("/case-%1").arg(++m_folders);
    auto backend = std::make_unique<WebDavBackend>();
    // An empty password argument means the server's real one, so a caller who wants a refusal has
    // to pass some other non-empty text.
    const CloudCredential credential(QStringLiteral("webdav"),
        Json { { "serverUrl", toStd(s.baseUrl()) }, { "username", toStd(s.user()) },
            { "password", toStd(password.isEmpty() ? s.password() : password) } });
    // init() has to succeed with a wrong password too: connectionTestLeavesNothingBehind() expects
    // the refusal from the later calls.
    test::await(backend->init(credential, m_workDir));
    return backend;
}

void WebDavContractTest::missingFolderListsEmpty()
{
    QFETCH(WebDavServer::Kind, kind);
    auto drive = backend(kind);
    // Nothing was uploaded, so "books" does not exist yet. That has to read as an empty list and
    // not as an error.
    QVERIFY(test::await(drive->listFiles(QStringLiteral("books"))).isEmpty());
    QVERIFY(test::await(drive->listFiles(QString())).isEmpty());
}

void WebDavContractTest::uploadMakesFoldersAndItsTagIsTheListingsTag()
{
    QFETCH(WebDavServer::Kind, kind);
    auto drive = backend(kind);
    // The non-ASCII text makes the byte comparison notice any re-encoding on the way.
    const QByteArray content = R"({"id":"a","body":"正文"})";
    const std::optional<QString> tag = test::await(drive->uploadBytes(content, QStringLiteral("books/a.json")));
    // Checked first because *tag is dereferenced in the failure message below.
    QVERIFY(tag.has_value());

    QFile onDisk(server(kind).dataDir() + m_workDir + QStringLiteral("/books/a.json"));
    QVERIFY(onDisk.open(QIODevice::ReadOnly));
    QCOMPARE(onDisk.readAll(), content);

    const QList<CloudFile> files = test::await(drive->listFiles(QStringLiteral("books")));
    QCOMPARE(files.size(), 1);
    QCOMPARE(files[0].name, QStringLiteral("a.json"));
    // Apache calls a tag weak while the file's second is not over; it is the same tag.
    QVERIFY2(
        sameEntityTag(files[0].etag, tag), qPrintable(files[0].etag.value_or(QStringLiteral("none")) + " / " + *tag));
    QVERIFY(files[0].modified.has_value());
    QCOMPARE(test::await(drive->downloadBytes(QStringLiteral("books/a.json"))), content);
}

void WebDavContractTest::overwriteReplacesContentAndTag()
{
    QFETCH(WebDavServer::Kind, kind);
    auto drive = backend(kind);
    // The two contents are 3 and 14 bytes long, so a tag made from size and time changes even when
    // both uploads get the same timestamp.
    const std::optional<QString> first = test::await(drive->uploadBytes("one", QStringLiteral("books/x.json")));
    const std::optional<QString> second
        = test::await(drive->uploadBytes("second version", QStringLiteral("books/x.json")));
    QVERIFY(!sameEntityTag(first, second));
    QCOMPARE(test::await(drive->downloadBytes(QStringLiteral("books/x.json"))), QByteArray("second version"));
    const QList<CloudFile> files = test::await(drive->listFiles(QStringLiteral("books")));
    // A replaced file must stay one entry, not appear beside its older version.
    QCOMPARE(files.size(), 1);
    QVERIFY(sameEntityTag(files[0].etag, second));
}

void WebDavContractTest::unusualNamesTravelIntact_data()
{
    QTest::addColumn<WebDavServer::Kind>("kind");
    QTest::addColumn<QString>("name");
    // Each name holds something that is awkward in a URL: "+" may be read as a space, "%" starts
    // an escape, "#" and "?" end the path. Sent unescaped, "hash#q?.json" would arrive as "hash".
    const QStringList names { QStringLiteral("with space.json"), QStringLiteral("it's.json"),
        QStringLiteral("(paren).json"), QStringLiteral("tilde~x.json"), QStringLiteral("中文 书名.json"),
        QStringLiteral("a+b.json"), QStringLiteral("100%.json"), QStringLiteral("hash#q?.json") };
    // Two servers times eight names give 16 rows.
    for (const auto kind : { WebDavServer::Kind::Apache, WebDavServer::Kind::Rclone }) {
        for (const QString& name : names)
            QTest::addRow("%s: %s", qPrintable(WebDavServer::kindName(kind)), qPrintable(name)) << kind << name;
    }
}

void WebDavContractTest::unusualNamesTravelIntact()
{
    QFETCH(WebDavServer::Kind, kind);
    QFETCH(QString, name);
    auto drive = backend(kind);
    const QByteArray content = name.toUtf8();
    test::await(drive->uploadBytes(content, QStringLiteral("books/") + name));
    // Catches double encoding: "100%.json" stored as "100%25.json" could still come back intact
    // through the backend.
    QVERIFY(QFile::exists(server(kind).dataDir() + m_workDir + QStringLiteral("/books/") + name));
    const QList<CloudFile> files = test::await(drive->listFiles(QStringLiteral("books")));
    QCOMPARE(files.size(), 1);
    QCOMPARE(files[0].name, name);
    QCOMPARE(test::await(drive->downloadBytes(QStringLiteral("books/") + name)), content);
}

void WebDavContractTest::moreThanAThousandEntriesAreListed()
{
    QFETCH(WebDavServer::Kind, kind);
    auto drive = backend(kind);
    // Written straight into the served folder before the server first looks at it.
    QDir folder(server(kind).dataDir() + m_workDir + QStringLiteral("/books"));
    // Creates "books" together with any missing parent, as no upload has made the work folder.
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    QSet<QString> expected;
    for (int i = 0; i < 1100; ++i) {
        // Padded to four digits: 7 gives "record-0007.json".
        const QString name = QStringLiteral("record-%1.json").arg(i, 4, 10, QLatin1Char('0'));
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{}");
        expected.insert(name);
    }
    QList<CloudFile> files;
    // The files were written behind the server's back, so the listing is polled for up to ten
    // seconds. The last result stays in files for the checks below.
    QVERIFY(test::waitUntil(
        [&] {
            files = test::await(drive->listFiles(QStringLiteral("books")));
            return files.size() == expected.size();
        },
        10000));
    // With the sizes already equal, comparing sets also rules out duplicates: 1100 entries with
    // one name twice would leave 1099 in the set.
    QSet<QString> listed;
    for (const CloudFile& file : files) {
        listed.insert(file.name);
        QVERIFY(file.etag.has_value());
    }
    QCOMPARE(listed, expected);
}

void WebDavContractTest::missingFileIsReportedAsMissing()
{
    QFETCH(WebDavServer::Kind, kind);
    auto drive = backend(kind);
    // Makes the folder exist, so that only the file is missing.
    test::await(drive->uploadBytes("x", QStringLiteral("books/here.json")));
    QVERIFY_THROWS_EXCEPTION(
        CloudFileMissingError, test::await(drive->downloadBytes(QStringLiteral("books/gone.json"))));
}

void WebDavContractTest::connectionTestLeavesNothingBehind()
{
    QFETCH(WebDavServer::Kind, kind);
    auto drive = backend(kind);
    QVERIFY(test::await(drive->testConnection()));
    QVERIFY(QDir(server(kind).dataDir() + m_workDir).exists());
    // The work folder may remain after the test, the .sync_test file may not.
    QVERIFY(!QFile::exists(server(kind).dataDir() + m_workDir + QStringLiteral("/.sync_test")));

    // Moves m_workDir on, which is why the disk checks for the first backend are done by now.
    auto refused = backend(kind, QStringLiteral("wrong-password"));
    QVERIFY(!test::await(refused->testConnection()));
    // A refusal must throw here. Returned as an empty list, it would look just like the missing
    // folder in missingFolderListsEmpty().
    QVERIFY_THROWS_EXCEPTION(std::exception, test::await(refused->listFiles(QStringLiteral("books"))));
}

QTEST_GUILESS_MAIN(WebDavContractTest)
#include "test_webdav_contract.moc"
