/*
 * Tests backing up book files to a WebDAV drive, fetching them back and freeing local copies. A
 * Files object stands for one installation with its own device data and sync state; two of them
 * with the same credential meet only through the drive. Traffic usually passes through a fault
 * proxy, which counts requests and can break them, while tests also read and damage the server's
 * files directly on disk. The recorded hash and size link the two sides, because the hash names
 * the file on the drive. Before each test the proxy is reset and a new remote folder chosen.
 */
#include <QtTest>

#include "ReaderSyncTestSupport.h"
#include "account/log/UnifiedLog.h"
#include "reader/features/agent/sync/BookFileSyncService.h"
#include "support/FaultProxy.h"
#include "support/WebDavServer.h"

using namespace veskly;
using test::Device;
using test::FaultProxy;
using test::WebDavServer;

namespace {

const QString kBook = QStringLiteral("1700000000001");
const QString kOther = QStringLiteral("1700000000002");

// A few MB of bytes that differ per seed, so two books differ unless asked to match.
QByteArray bookBytes(int seed, int size = 3 * 1024 * 1024 + 17)
{
    // The buffer may start uninitialized because the loop writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    // The same seed and size give the same bytes, so a test can rebuild a book or its hash instead
    // of keeping it. The default size, 3145745 bytes, is odd, so copying in even-sized blocks ends
    // with a short one.
    quint32 x = 2166136261u ^ quint32(seed);
    for (int i = 0; i < size; ++i) {
        // The unsigned arithmetic is meant to wrap at 32 bits. The top byte is used because the
        // low bits of such a generator repeat after short cycles.
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

// Gives 64 lower-case hex digits, the form used both in the sync state and in file names on the
// drive.
QString sha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// One installation's book-file backup over its own data folder and sync state, reaching the drive
// through `url` (the server or a fault proxy in front of it).
struct Files {
    // Declared before the service, which is built from this device's environment and must be
    // destroyed before it.
    Device device;
    std::optional<CloudCredential> credential;
    std::unique_ptr<BookFileSyncService> service;
    // Ids in the order the service reported them, repeats included, so comparing the list also
    // checks how often a book was reported.
    QStringList changed;

    Files(const QString& name, std::optional<CloudCredential> cred)
        : device(name)
        , credential(std::move(cred))
    {
        ReaderSyncEnvironment env = device.sync->environment();
        service = std::make_unique<BookFileSyncService>(
            env,
            [this]() -> QCoro::Task<std::optional<CloudCredential>> {
                auto copy = credential;
                co_return copy;
            },
            [](const CloudCredential&) {
                // A whole book passes the proxy before the server answers: more than a record's wait.
                WebDavBackend::Settings settings = test::quickWebDav();
                settings.receiveTimeoutMs = 60000;
                return std::make_unique<WebDavBackend>(settings);
            });
        service->setBookChanged([this](const QString& id) { changed.append(id); });
    }

    // Adds the record and writes the local file, but uploads nothing and records no hash. The Book
    // is read back from the device, so it has the fields as stored.
    Book addBook(const QString& id, const QByteArray& bytes)
    {
        device.addBook(id, QStringLiteral("书 ") + id);
        Book book = device.book(id);
        writeFile(book, bytes);
        return book;
    }
    // The folder may not exist yet, so it is created first. A failed check in here marks the test
    // as failed but returns only from this helper; the calling test goes on.
    void writeFile(const Book& book, const QByteArray& bytes)
    {
        const QString path = service->localFilePath(book);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    std::optional<SyncStateEntry> entry(const QString& id)
    {
        const SyncStateTable table = test::await(device.state->readTable(SyncTable::books));
        // find points into the local table, so the entry is copied out before the table goes away.
        const SyncStateEntry* e = table.find(id);
        return e ? std::optional<SyncStateEntry>(*e) : std::nullopt;
    }
    // Names the files in the folder that holds the book's file, so a forgotten temporary file
    // shows up next to it. A folder that doesn't exist gives an empty list.
    QStringList leftovers(const Book& book) const
    {
        return QDir(QFileInfo(service->localFilePath(book)).absolutePath()).entryList(QDir::Files);
    }
};

} // namespace

class BookFileSyncTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void backsUpAndFetchesAFile();
    void sizeLimit_data();
    void sizeLimit();
    void brokenDownloadLeavesNothing_data();
    void brokenDownloadLeavesNothing();
    void releaseNeedsTheWholeFileOnTheDrive_data();
    void releaseNeedsTheWholeFileOnTheDrive();
    void hashMustBeADigestBeforeItIsAPath_data();
    void hashMustBeADigestBeforeItIsAPath();
    void sweepUploadsWhatTheDriveLacks();
    void shelfAnswerIsEachBooksOwn();
    void republishMarksSyncedBackupsOnce();

private:
    std::unique_ptr<WebDavServer> m_server;
    // Declared after the server it forwards to, so it is destroyed first.
    std::unique_ptr<FaultProxy> m_proxy;
    int m_folders = 0;
    QString m_workDir;

    // Through the fault proxy, or straight to the server (large files).
    CloudCredential credential(bool direct = false)
    {
        // Both routes end in the same server path, so a file sent directly is found in the same
        // place as one sent through the proxy.
        const CloudCredential c
            = test::webdavCredential((direct ? m_server->origin() : m_proxy->baseUrl()) + m_server->basePath(),
                m_server->user(), m_server->password());
        // Replaces the work folder with the one chosen for the current test.
        Json fields = c.fields();
        fields["workDir"] = toStd(m_workDir);
        return CloudCredential(c.type(), fields);
    }
    // The path on the server's own disk. Reading or changing it causes no request, so the proxy's
    // counts stay exact.
    QString stored(const QString& name) const
    {
        return m_server->dataDir() + QLatin1Char('/') + m_workDir + QStringLiteral("/files/") + name;
    }
};

void BookFileSyncTest::initTestCase()
{
    test::await(UnifiedLog::init());
    m_server = std::make_unique<WebDavServer>(WebDavServer::Kind::Apache);
    // Needs the running server's origin, so the server has to be created first.
    m_proxy = std::make_unique<FaultProxy>(m_server->origin());
}

// Runs before every test function and every data row. A fault rule may have uses left when its
// test ends, so faults are cleared here. The counter gives lib-1, lib-2 and so on, which keeps one
// row's uploads out of the next row's listing.
void BookFileSyncTest::init()
{
    m_proxy->clearFaults();
    m_proxy->clearRequests();
    m_workDir = QStringLiteral("lib-%1").arg(++m_folders);
}

// A book backs up under its content hash, and a second installation that has only the record
// fetches it on open, with the download visible while it runs.
void BookFileSyncTest::backsUpAndFetchesAFile()
{
    const QByteArray bytes = bookBytes(1);
    Files a(QStringLiteral("A"), credential());
    const Book book = a.addBook(kBook, bytes);
    test::await(a.service->uploadBook(book), 30000);

    QFile object(stored(sha(bytes) + QStringLiteral(".epub")));
    QVERIFY(object.open(QIODevice::ReadOnly));
    QCOMPARE(object.readAll(), bytes);
    QCOMPARE(a.entry(kBook)->fileSha256, sha(bytes));
    QCOMPARE(a.entry(kBook)->fileSize, qint64(bytes.size()));
    // Recording the hash and size changes the book's sync state, and this is reported exactly
    // once.
    QCOMPARE(a.changed, QStringList { kBook });

    Files b(QStringLiteral("B"), credential());
    b.device.addBook(kBook, QStringLiteral("书"));
    // Stands in for the synced record: B knows the hash and size but has no file.
    test::await(b.device.state->recordFileMeta(kBook, sha(bytes), bytes.size()));
    const Book there = b.device.book(kBook);
    QCOMPARE(test::await(b.service->availabilityOf(there)), BookFileAvailability::cloudOnly);

    QList<bool> seen;
    QList<double> progress; // as the shelf reads it on each change
    // Reads the set while the signal is being handled, so the list shows what a listener would
    // see: present at the start, gone at the end.
    QObject::connect(b.service.get(), &BookFileSyncService::downloadingChanged,
        [&] { seen.append(b.service->downloading().contains(kBook)); });
    QObject::connect(b.service.get(), &BookFileSyncService::downloadProgressChanged, [&](const QString& id) {
        QCOMPARE(id, kBook);
        // A missing value becomes -1, which would break the check on the first value or the
        // ascending order below.
        progress.append(b.service->downloadProgress(id).value_or(-1));
    });
    QVERIFY(test::await(b.service->ensureLocalFile(there), 30000));
    QCOMPARE(seen, (QList<bool> { true, false }));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.first(), 0.0); // shown from the start of the download
    QVERIFY2(std::is_sorted(progress.begin(), progress.end()) && progress.last() <= 1.0,
        qPrintable(QStringLiteral("%1").arg(progress.last())));
    QVERIFY(!b.service->downloadProgress(kBook)); // nothing left once the file is here
    QFile fetched(b.service->localFilePath(there));
    QVERIFY(fetched.open(QIODevice::ReadOnly));
    QCOMPARE(fetched.readAll(), bytes);
    // Only the finished book remains; a leftover temporary file would make a second entry.
    QCOMPARE(b.leftovers(there), QStringList { kBook + QStringLiteral(".epub") });

    // Present now: no request at all.
    m_proxy->clearRequests();
    QVERIFY(test::await(b.service->ensureLocalFile(there)));
    QCOMPARE(m_proxy->requestCount(), 0);
}

void BookFileSyncTest::sizeLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("backedUp");
    QTest::newRow("exactly the limit") << BookFileSyncService::maxBytes << true;
    // The limit is inclusive: maxBytes itself is still backed up, and one more byte is refused.
    QTest::newRow("one byte over") << BookFileSyncService::maxBytes + 1 << false;
}

void BookFileSyncTest::sizeLimit()
{
    QFETCH(qint64, size);
    QFETCH(bool, backedUp);
    Files a(QStringLiteral("A"), credential(true));
    // Creates the folder and an empty file, which is then grown to the wanted size. The inner
    // block closes the file before the upload reads it.
    const Book book = a.addBook(kBook, QByteArray());
    {
        QFile file(a.service->localFilePath(book));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(size)); // sparse: cheap to make
    }
    test::await(a.service->uploadBook(book), 60000);
    const std::optional<SyncStateEntry> entry = a.entry(kBook);
    // With no entry or a different size the left side is false, which is what the oversized row
    // expects.
    QCOMPARE(entry && entry->fileSize == size, backedUp);
    // Without a hash the path is the files folder itself. Its size reads as 0 only while it
    // doesn't exist, so the oversized row expects that nothing was created on the drive.
    QCOMPARE(
        QFileInfo(stored(entry && entry->fileSha256 ? *entry->fileSha256 + QStringLiteral(".epub") : QString())).size(),
        backedUp ? size : 0);
}

void BookFileSyncTest::brokenDownloadLeavesNothing_data()
{
    QTest::addColumn<bool>("cutBody");
    QTest::addColumn<bool>("wrongBytes");
    QTest::newRow("connection cut mid-file") << true << false;
    QTest::newRow("bytes that are not the recorded file") << false << true;
}

// A download that breaks off or brings other bytes leaves the book as it was: no book file, no
// temporary file, the same sync state, and not shown as downloading.
void BookFileSyncTest::brokenDownloadLeavesNothing()
{
    QFETCH(bool, cutBody);
    QFETCH(bool, wrongBytes);
    const QByteArray bytes = bookBytes(2);
    Files a(QStringLiteral("A"), credential());
    test::await(a.service->uploadBook(a.addBook(kBook, bytes)), 30000);
    if (wrongBytes) {
        QFile object(stored(sha(bytes) + QStringLiteral(".epub")));
        // Opening for writing empties the stored file. The new bytes have the same length as the
        // old ones, so comparing sizes can't reveal the swap; only the hash can.
        QVERIFY(object.open(QIODevice::WriteOnly));
        object.write(bookBytes(3));
    }

    Files b(QStringLiteral("B"), credential());
    b.device.addBook(kBook, QStringLiteral("书"));
    test::await(b.device.state->recordFileMeta(kBook, sha(bytes), bytes.size()));
    const std::optional<SyncStateEntry> before = b.entry(kBook);
    if (cutBody) {
        FaultProxy::Rule rule;
        // Limits the fault to downloads of book files; other requests pass untouched.
        rule.method = "GET";
        rule.pathContains = QStringLiteral("/files/");
        rule.fault = FaultProxy::Fault::CutBody;
        // Allows more than one hit, so that trying again doesn't succeed by getting past a single
        // fault.
        rule.times = 10;
        m_proxy->inject(rule);
    }
    const Book there = b.device.book(kBook);
    QVERIFY(!test::await(b.service->ensureLocalFile(there), 30000));
    QVERIFY(b.leftovers(there).isEmpty());
    QVERIFY(b.service->downloading().isEmpty());
    // Comparing the serialized entries covers all the fields written to JSON, not just the hash
    // and size.
    QCOMPARE(b.entry(kBook)->toJson().dump(), before->toJson().dump());
    QCOMPARE(test::await(b.service->availabilityOf(there)), BookFileAvailability::cloudOnly);
}

void BookFileSyncTest::releaseNeedsTheWholeFileOnTheDrive_data()
{
    QTest::addColumn<QString>("drive"); // what the drive holds of the file
    QTest::addColumn<bool>("released");
    QTest::newRow("whole") << "whole" << true;
    QTest::newRow("nothing, though the state says backed up") << "nothing" << false;
    QTest::newRow("a cut copy") << "cut" << false;
    QTest::newRow("never backed up") << "never" << false;
}

void BookFileSyncTest::releaseNeedsTheWholeFileOnTheDrive()
{
    QFETCH(QString, drive);
    QFETCH(bool, released);
    const QByteArray bytes = bookBytes(4);
    Files a(QStringLiteral("A"), credential());
    const Book book = a.addBook(kBook, bytes);
    if (drive != QLatin1String("never"))
        test::await(a.service->uploadBook(book), 30000);
    // The next steps change the drive behind the service's back. The sync state still says backed
    // up with the full size, so the local file may be freed only after asking the drive itself.
    const QString object = stored(sha(bytes) + QStringLiteral(".epub"));
    if (drive == QLatin1String("nothing"))
        QVERIFY(QFile::remove(object));
    // Leaves 1572872 of 3145745 bytes under the right name, so finding the name isn't enough; the
    // size has to match too.
    if (drive == QLatin1String("cut"))
        QVERIFY(QFile::resize(object, bytes.size() / 2));

    QCOMPARE(test::await(a.service->evictLocalFile(book), 30000), released);
    // A refused release must keep the local file, since it may be the last whole copy.
    QCOMPARE(QFileInfo::exists(a.service->localFilePath(book)), !released);
    const auto availability = test::await(a.service->availabilityOf(book));
    QCOMPARE(availability, released ? BookFileAvailability::cloudOnly : BookFileAvailability::localReady);
}

void BookFileSyncTest::hashMustBeADigestBeforeItIsAPath_data()
{
    QTest::addColumn<QString>("hash");
    // Joined into a path, this would point outside the files folder.
    QTest::newRow("climbs out of the folder") << QStringLiteral("../../../etc/passwd");
    // Only lower-case digits count, although upper case would express the same number.
    QTest::newRow("upper case") << sha("x").toUpper();
    // One digit short of the 64 a SHA-256 digest has.
    QTest::newRow("63 digits") << sha("x").left(63);
    QTest::newRow("digest and more") << sha("x") + QStringLiteral("/..");
    // In a regular expression $ also matches before a final line break, so a pattern ending in $
    // alone would let this one through.
    QTest::newRow("line break") << sha("x") + QLatin1Char('\n');
}

// A hash from the drive or the stored state that is not a digest names no file: nothing is
// fetched, nothing is released, the book does not count as backed up.
void BookFileSyncTest::hashMustBeADigestBeforeItIsAPath()
{
    QFETCH(QString, hash);
    Files a(QStringLiteral("A"), credential());
    const Book book = a.addBook(kBook, bookBytes(5));
    test::await(a.device.state->recordFileMeta(kBook, hash, 10));
    // Cleared once, so the zero at the end covers all the calls below together.
    m_proxy->clearRequests();

    QVERIFY(!test::await(a.service->hasCloudBackup(kBook)));
    QVERIFY(!test::await(a.service->evictLocalFile(book)));
    QVERIFY(QFileInfo::exists(a.service->localFilePath(book)));
    // With the local file gone, the next two calls can rely only on the recorded hash. Because it
    // is rejected, the book counts as missing and not as cloudOnly.
    QVERIFY(QFile::remove(a.service->localFilePath(book)));
    QVERIFY(!test::await(a.service->ensureLocalFile(book)));
    QCOMPARE(test::await(a.service->availabilityOf(book)), BookFileAvailability::missing);
    QCOMPARE(m_proxy->requestCount(), 0);
}

// The shelf asks about a whole library at once, answered from one listing of the books folder:
// each book's answer is the one it gets when asked about alone.
void BookFileSyncTest::shelfAnswerIsEachBooksOwn()
{
    Files a(QStringLiteral("A"), credential());
    QList<Book> books;
    // Small files are enough here, since only their presence matters. The ids run from
    // 1700000000100 to 1700000000119.
    for (int i = 0; i < 20; ++i)
        books.append(a.addBook(QString::number(1700000000100LL + i), bookBytes(i + 1, 64)));
    QVERIFY(QFile::remove(a.service->localFilePath(books[3]))); // backed up elsewhere, not here
    // A record with a valid hash but no local file is what makes a book cloudOnly.
    test::await(a.device.state->recordFileMeta(books[3].id, sha("three"), 10));
    QVERIFY(QFile::remove(a.service->localFilePath(books[5]))); // nowhere
    QVERIFY(QFile::remove(a.service->localFilePath(books[7])));
    // A listing that looked only at names would take this folder for the book's file.
    QVERIFY(QDir().mkpath(a.service->localFilePath(books[7]))); // a folder by the file's name
    Book stray = books[0];
    // The rest of the record is that of books[0], whose file exists, so only the id can make this
    // one missing.
    stray.id = QStringLiteral("../1700000000100"); // names no file
    books.append(stray);

    const QHash<QString, BookFileAvailability> shelf = test::await(a.service->inspectAvailability(books));
    // One answer for each of the 21 ids, including the one that names no file.
    QCOMPARE(shelf.size(), books.size());
    for (const Book& book : std::as_const(books))
        QCOMPARE(shelf.value(book.id), test::await(a.service->availabilityOf(book)));
    QCOMPARE(shelf.value(books[0].id), BookFileAvailability::localReady);
    QCOMPARE(shelf.value(books[3].id), BookFileAvailability::cloudOnly);
    QCOMPARE(shelf.value(books[5].id), BookFileAvailability::missing);
    QCOMPARE(shelf.value(books[7].id), BookFileAvailability::missing);
    QCOMPARE(shelf.value(stray.id), BookFileAvailability::missing);
}

// The sweep uploads what the drive lacks or holds cut short, even where the state says backed up;
// records a file another machine already backed up without uploading it; and leaves alone what is
// there whole, with only its one listing.
void BookFileSyncTest::sweepUploadsWhatTheDriveLacks()
{
    const QByteArray first = bookBytes(6);
    const QByteArray second = bookBytes(7);
    Files a(QStringLiteral("A"), credential());
    const Book one = a.addBook(kBook, first);
    const Book two = a.addBook(kOther, second);
    test::await(a.service->uploadBook(one), 30000);
    test::await(a.service->uploadBook(two), 30000);
    // Both changes leave the sync state as it was, so the sweep can notice them only by comparing
    // the drive's listing, names and sizes, with what it expects.
    QVERIFY(QFile::resize(stored(sha(first) + QStringLiteral(".epub")), 100));
    QVERIFY(QFile::remove(stored(sha(second) + QStringLiteral(".epub"))));

    m_proxy->clearRequests();
    test::await(a.service->sweep(), 60000);
    // One upload replaces the shortened file and the other restores the deleted one.
    QCOMPARE(m_proxy->countOf("PUT"), 2);
    QCOMPARE(QFileInfo(stored(sha(first) + QStringLiteral(".epub"))).size(), first.size());
    QCOMPARE(QFileInfo(stored(sha(second) + QStringLiteral(".epub"))).size(), second.size());

    // Everything whole: the one listing and nothing else.
    m_proxy->clearRequests();
    test::await(a.service->sweep(), 30000);
    // The listing alone has to settle both books, with no separate question for each file.
    QCOMPARE(m_proxy->requestCount(), 1);
    QCOMPARE(m_proxy->countOf("PROPFIND"), 1);

    // The same bytes imported elsewhere, without file facts: recorded, marked changed, not sent.
    Files b(QStringLiteral("B"), credential());
    // B has the bytes but no recorded hash, so the sweep must work it out from the local file
    // before it can recognize the name on the drive.
    b.addBook(kBook, first);
    m_proxy->clearRequests();
    test::await(b.service->sweep(), 30000);
    QCOMPARE(m_proxy->countOf("PUT"), 0);
    QCOMPARE(b.entry(kBook)->fileSha256, sha(first));
    QCOMPARE(b.changed, QStringList { kBook });
}

void BookFileSyncTest::republishMarksSyncedBackupsOnce()
{
    Device d(QStringLiteral("D"));
    SyncStateStore& state = *d.state;
    SyncStateTable table;
    // Puts an entry at revision 3 into the table in memory; nothing is stored until writeTable
    // runs.
    const auto put = [&](const QString& id, const QString& status, bool removed, std::optional<QString> hash) {
        SyncStateEntry e;
        e.status = status;
        e.removed = removed;
        e.revision = 3;
        e.fileSha256 = hash;
        table.put(id, e);
    };
    // The only entry that qualifies: synced, not removed and with a file hash. Each of the next
    // three misses exactly one of these conditions, being removed, already pending or without a
    // hash.
    put(QStringLiteral("1"), SyncStateEntry::synced, false, sha("a"));
    put(QStringLiteral("2"), SyncStateEntry::synced, true, sha("b"));
    put(QStringLiteral("3"), SyncStateEntry::pending, false, sha("c"));
    put(QStringLiteral("4"), SyncStateEntry::synced, false, std::nullopt);
    // The write goes through mutate. The lambda holds references to state and table, which stay
    // valid because the call is awaited right here.
    std::function<QCoro::Task<>()> write = [&]() { return state.writeTable(SyncTable::books, table); };
    test::await(state.mutate<void>(std::move(write)));

    // The result is the number of entries marked.
    QCOMPARE(test::await(FileMetaRepublisher::runOnce(state, *d.prefs)), 1);
    const SyncStateTable after = test::await(state.readTable(SyncTable::books));
    QVERIFY(after.find(QStringLiteral("1"))->isPending());
    // Marking raises the revision from 3 to 4 along with making the entry pending.
    QCOMPARE(after.find(QStringLiteral("1"))->revision, 4);
    QCOMPARE(after.find(QStringLiteral("4"))->status, SyncStateEntry::synced);
    // Entry 1 is pending by now and no other entry qualifies, so a second run has nothing to mark.
    QCOMPARE(test::await(FileMetaRepublisher::runOnce(state, *d.prefs)), 0);
}

QTEST_GUILESS_MAIN(BookFileSyncTest)
#include "BookFileSyncTest.moc"
