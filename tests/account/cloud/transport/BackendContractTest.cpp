/*
 * Runs the same expectations against each drive named by test::contractDriveNames(), one data row
 * per drive, so a backend that departs from the others fails under its own drive's name.
 * initTestCase starts the drives once and keeps them in m_drives. Each case then calls backend()
 * for a CloudBackend on a new folder, works through it, and in places checks the result with the
 * drive's own stored(), which doesn't pass through that backend. backend() also notes the folder
 * in m_workDir, so stored() and seed() must be called before another backend() call changes it.
 */
#include <QtTest>

#include "../ContractDrives.h"
#include "account/cloud/engine/SyncRules.h"
#include "account/log/UnifiedLog.h"

using namespace veskly;
using test::ContractDrive;

// What every caller relies on of a drive backend, against the real servers users meet (Apache and
// rclone for WebDAV, s3rver for S3) and our Baidu Netdisk fixture.
class BackendContractTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void missingFolderListsEmpty_data() { drives(); }
    void missingFolderListsEmpty();
    void uploadMakesFoldersAndItsTagIsTheListingsTag_data() { drives(); }
    void uploadMakesFoldersAndItsTagIsTheListingsTag();
    void overwriteReplacesContentAndTag_data() { drives(); }
    void overwriteReplacesContentAndTag();
    void listingHoldsOnlyTheFolderItself_data() { drives(); }
    void listingHoldsOnlyTheFolderItself();
    void unusualNamesTravelIntact_data();
    void unusualNamesTravelIntact();
    void moreThanAThousandEntriesAreListed_data() { drives(); }
    void moreThanAThousandEntriesAreListed();
    void missingFileIsReportedAsMissing_data() { drives(); }
    void missingFileIsReportedAsMissing();
    void connectionTestLeavesNothingBehind_data() { drives(); }
    void connectionTestLeavesNothingBehind();
    void bookFilesHaveLimitsOfTheirOwn_data() { drives(); }
    void bookFilesHaveLimitsOfTheirOwn();

private:
    void drives();
    // at() throws for a name that initTestCase did not start, where operator[] would add a null
    // pointer and return it.
    ContractDrive& drive(const QString& name) { return *m_drives.at(name); }
    // A backend on a work folder of its own, so the cases never see each other's files.
    std::unique_ptr<CloudBackend> backend(const QString& name);

    std::map<QString, std::unique_ptr<ContractDrive>> m_drives;
    // Counts up over the whole run and is not reset between cases, so a folder name is not used
    // twice, whatever the drive.
    int m_folders = 0;
    QString m_workDir;
};

void BackendContractTest::initTestCase()
{
    test::await(UnifiedLog::init());
    for (const QString& name : test::contractDriveNames())
        m_drives[name] = test::startDrive(name);
}

void BackendContractTest::cleanupTestCase()
{
    // The drives are destroyed here and not with the test object, so that they are gone before the
    // endpoints are put back.
    m_drives.clear();
    CloudEndpoints::resetToDefaults();
}

void BackendContractTest::drives()
{
    QTest::addColumn<QString>("drive");
    for (const QString& name : test::contractDriveNames())
        QTest::newRow(qPrintable(name)) << name;
}

std::unique_ptr<CloudBackend> BackendContractTest::backend(const QString& name)
{
    m_workDir = QStringLiteral("/case-%1").arg(++m_folders);
    return drive(name).backend(m_workDir);
}

void BackendContractTest::missingFolderListsEmpty()
{
    // QFETCH declares a local called drive that hides the method drive(), which is why the cases
    // write this->drive(drive). The same goes for the local backend and this->backend().
    QFETCH(QString, drive);
    auto backend = this->backend(drive);
    // Nothing has been uploaded yet. Both the absent subfolder and, with a null path, the work
    // folder itself must give an empty list, not an exception.
    QVERIFY(test::await(backend->listFiles(QStringLiteral("books"))).isEmpty());
    QVERIFY(test::await(backend->listFiles(QString())).isEmpty());
}

void BackendContractTest::uploadMakesFoldersAndItsTagIsTheListingsTag()
{
    QFETCH(QString, drive);
    auto backend = this->backend(drive);
    // The body is not ASCII: its two Chinese characters take six bytes in UTF-8, so a backend that
    // counted characters or re-encoded the text would change the bytes.
    const QByteArray content = R"({"id":"a","body":"正文"})";
    const std::optional<QString> tag = test::await(backend->uploadBytes(content, QStringLiteral("books/a.json")));
    QVERIFY(tag.has_value());
    // Asks the drive itself, so a mistake that upload and download share cannot cancel itself out.
    QCOMPARE(this->drive(drive).stored(m_workDir, QStringLiteral("books/a.json")), std::optional<QByteArray>(content));

    const QList<CloudFile> files = test::await(backend->listFiles(QStringLiteral("books")));
    // A failed QCOMPARE leaves the case, so files[0] below is not read from an empty list.
    QCOMPARE(files.size(), 1);
    QCOMPARE(files[0].name, QStringLiteral("a.json"));
    // Apache calls a tag weak while the file's second is not over; it is the same tag.
    QVERIFY2(
        sameEntityTag(files[0].etag, tag), qPrintable(files[0].etag.value_or(QStringLiteral("none")) + " / " + *tag));
    QVERIFY(files[0].modified.has_value());
    QCOMPARE(test::await(backend->downloadBytes(QStringLiteral("books/a.json"))), content);
}

void BackendContractTest::overwriteReplacesContentAndTag()
{
    QFETCH(QString, drive);
    auto backend = this->backend(drive);
    // Both writes within the same second: the tags must still differ.
    const std::optional<QString> first = test::await(backend->uploadBytes("one", QStringLiteral("books/x.json")));
    // The contents are 3 and 14 bytes long, so even a tag made only of a time in whole seconds and
    // a size comes out different.
    const std::optional<QString> second
        = test::await(backend->uploadBytes("second version", QStringLiteral("books/x.json")));
    QVERIFY(!sameEntityTag(first, second));
    QCOMPARE(test::await(backend->downloadBytes(QStringLiteral("books/x.json"))), QByteArray("second version"));
    const QList<CloudFile> files = test::await(backend->listFiles(QStringLiteral("books")));
    // An overwrite must leave one entry; a drive that kept both versions under changed names would
    // list two.
    QCOMPARE(files.size(), 1);
    QVERIFY(sameEntityTag(files[0].etag, second));
}

void BackendContractTest::listingHoldsOnlyTheFolderItself()
{
    QFETCH(QString, drive);
    auto backend = this->backend(drive);
    // A sibling whose name begins with the folder's, and a file one level deeper.
    test::await(backend->uploadBytes("{}", QStringLiteral("books/a.json")));
    // A listing by the bare prefix "books" would take in books-old/b.json as well, and one that
    // did not stop at the next slash would return c.json.
    test::await(backend->uploadBytes("{}", QStringLiteral("books-old/b.json")));
    test::await(backend->uploadBytes("{}", QStringLiteral("books/deeper/c.json")));
    QStringList names;
    for (const CloudFile& file : test::await(backend->listFiles(QStringLiteral("books"))))
        names.append(file.name);
    names.removeAll(QStringLiteral("deeper")); // drives that list folders name the folder, not its files
    QCOMPARE(names, QStringList { QStringLiteral("a.json") });
}

void BackendContractTest::unusualNamesTravelIntact_data()
{
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("name");
    // Each name holds something that a URL, a request signature or an XML listing may treat
    // specially. For example, "a+b.json" decoded as form data becomes "a b.json", and
    // "hash#q?.json" put into a URL unescaped ends at the "#".
    const QStringList names { QStringLiteral("with space.json"), QStringLiteral("it's.json"),
        QStringLiteral("(paren).json"), QStringLiteral("tilde~x.json"), QStringLiteral("中文 书名.json"),
        QStringLiteral("a+b.json"), QStringLiteral("100%.json"), QStringLiteral("hash#q?.json"),
        QStringLiteral("amp&lt.json") };
    for (const QString& drive : test::contractDriveNames()) {
        // The name is an argument and not part of the format string, so the percent sign in
        // "100%.json" is printed as it stands.
        for (const QString& name : names)
            QTest::addRow("%s: %s", qPrintable(drive), qPrintable(name)) << drive << name;
    }
}

void BackendContractTest::unusualNamesTravelIntact()
{
    QFETCH(QString, drive);
    QFETCH(QString, name);
    auto backend = this->backend(drive);
    const QByteArray content = name.toUtf8();
    test::await(backend->uploadBytes(content, QStringLiteral("books/") + name));
    // Looks the file up under its plain name. A backend that escaped names twice in both
    // directions would pass the round trip below but fail here.
    QCOMPARE(this->drive(drive).stored(m_workDir, QStringLiteral("books/") + name), std::optional<QByteArray>(content));
    const QList<CloudFile> files = test::await(backend->listFiles(QStringLiteral("books")));
    QCOMPARE(files.size(), 1);
    QCOMPARE(files[0].name, name);
    QCOMPARE(test::await(backend->downloadBytes(QStringLiteral("books/") + name)), content);
}

void BackendContractTest::moreThanAThousandEntriesAreListed()
{
    QFETCH(QString, drive);
    auto backend = this->backend(drive);
    QStringList names;
    // S3 returns at most 1000 keys per answer, so 1100 entries need a second request. The numbers
    // are padded to four digits so that text order equals number order (0002 before 0010), which
    // leaves names already sorted for the comparison.
    for (int i = 0; i < 1100; ++i)
        names.append(QStringLiteral("record-%1.json").arg(i, 4, 10, QLatin1Char('0')));
    this->drive(drive).seed(*backend, m_workDir, QStringLiteral("books"), names);

    const QList<CloudFile> files = test::await(backend->listFiles(QStringLiteral("books")), 30000);
    QStringList listed;
    for (const CloudFile& file : files) {
        listed.append(file.name);
        // Checked for each entry, so a later page that came back without tags would fail too.
        QVERIFY(file.etag.has_value());
    }
    // The order in which a drive lists its files is not part of the contract.
    listed.sort();
    QCOMPARE(listed, names);
}

void BackendContractTest::missingFileIsReportedAsMissing()
{
    QFETCH(QString, drive);
    auto backend = this->backend(drive);
    // Makes the folder exist, so that only the file is missing below and not its folder as well.
    test::await(backend->uploadBytes("x", QStringLiteral("books/here.json")));
    QVERIFY_THROWS_EXCEPTION(
        CloudFileMissingError, test::await(backend->downloadBytes(QStringLiteral("books/gone.json"))));
}

void BackendContractTest::connectionTestLeavesNothingBehind()
{
    QFETCH(QString, drive);
    auto backend = this->backend(drive);
    QVERIFY(test::await(backend->testConnection()));
    QCOMPARE(this->drive(drive).stored(m_workDir, QStringLiteral(".sync_test")), std::nullopt);

    // A wrong password, secret or token is refused, and never looks like an empty drive.
    auto refused = this->drive(drive).backend(m_workDir, this->drive(drive).refusedCredential());
    // The two calls report a refusal differently: testConnection resolves to false, while
    // listFiles throws.
    QVERIFY(!test::await(refused->testConnection()));
    QVERIFY_THROWS_EXCEPTION(std::exception, test::await(refused->listFiles(QStringLiteral("books"))));
}

// A book file is held to a file's limits, not a record's: one larger than any record may be goes
// up and comes back whole, while the same file read as a record is refused.
void BackendContractTest::bookFilesHaveLimitsOfTheirOwn()
{
    QFETCH(QString, drive);
    auto backend = this->backend(drive);
    QTemporaryDir dir;
    QByteArray bytes;
    // Writes "0 1 2 3 ..." until 3 MiB (3145728 bytes) are reached. The numbers keep growing, so a
    // chunk that is lost, repeated or swapped on the way changes the result.
    for (int i = 0; bytes.size() < (3 << 20); ++i)
        bytes += QByteArray::number(i) + ' ';
    QFile file(dir.filePath(QStringLiteral("book.epub")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    // Closing writes out what QFile still buffers; the upload opens the file by name and would
    // otherwise miss the end of it.
    file.close();
    const QString path = QStringLiteral("files/abc.epub");
    test::await(backend->uploadFile(file.fileName(), path), 60000);
    test::await(backend->downloadToFile(path, dir.filePath(QStringLiteral("back.epub"))), 60000);
    QFile back(dir.filePath(QStringLiteral("back.epub")));
    QVERIFY(back.open(QIODevice::ReadOnly));
    QVERIFY(back.readAll() == bytes);
    // Caught by hand because the kind of the error matters too, and QVERIFY_THROWS_EXCEPTION
    // checks only its type. An exception of another type leaves the case and fails it.
    try {
        test::await(backend->downloadBytes(path), 60000);
        QFAIL("a file above a record's cap was read as a record");
    } catch (const HttpError& e) {
        QCOMPARE(e.kind(), HttpError::Kind::TooLarge);
    }
}

QTEST_GUILESS_MAIN(BackendContractTest)
#include "BackendContractTest.moc"
