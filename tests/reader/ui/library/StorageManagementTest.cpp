#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "reader/support/NotebookScreenSupport.h"
#include "reader/support/ShellTestSupport.h"
#include "reader/core/AppStoragePaths.h"
#include "reader/data/ReaderStorage.h"
#include "reader/ui/library/StorageManagementScreen.h"
#include "support/TestSupport.h"
#include "support/UnreadableFolder.h"

using namespace veskly;
using veskly::test::waitUntil;

namespace {

void writeBytes(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(QByteArray(size, 'x')) == size);
}

// A data folder as the program leaves it: the database, a book with its cover, the kernel's
// caches, a copied book for the reader, and its copied kernel files.
void fillDataFolder(const QString& data)
{
    writeBytes(data + "/reader.sqlite", 4096);
    writeBytes(data + "/books/1.epub", 10000);
    writeBytes(data + "/covers/1.jpg", 2000);
    writeBytes(data + "/reader/cache/1_locations_v2.json", 300);
    writeBytes(data + "/reader/cache/1_pagetable_v2.json", 200);
    writeBytes(data + "/reader/books/1.epub", 10000);
    writeBytes(data + "/reader/index.html", 100);
    writeBytes(data + "/crash_sentinel.json", 50);
}

} // namespace

class StorageManagementTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::prepareShellTest(); }

    void megabytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << qint64(0) << QStringLiteral("0.00 MB");
        QTest::newRow("one and a half") << qint64(1572864) << QStringLiteral("1.50 MB");
        QTest::newRow("rounded") << qint64(12940000) << QStringLiteral("12.34 MB");
    }
    void megabytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(ReaderStorage::formatMegabytes(bytes), text);
    }

    // Regular files count; links count nothing and are never followed, a loop included.
    void measuresWithoutFollowingLinks()
    {
        QTemporaryDir root;
        const QString data = root.filePath("data");
        const QString outside = root.filePath("outside");
        QCOMPARE(ReaderStorage::measureFolder(data), qint64(0)); // not there yet
        QDir().mkpath(data);
        QCOMPARE(ReaderStorage::measureFolder(data), qint64(0));
        fillDataFolder(data);
        const qint64 own = 4096 + 10000 + 2000 + 300 + 200 + 10000 + 100 + 50;
        QCOMPARE(ReaderStorage::measureFolder(data), own);
        writeBytes(outside + "/big.bin", 3 * 1048576);
        QVERIFY(QFile::link(outside + "/big.bin", data + "/big-link.bin"));
        QVERIFY(QFile::link(outside, data + "/outside-link"));
        QVERIFY(QFile::link(data, data + "/reader/loop"));
        QCOMPARE(ReaderStorage::measureFolder(data), own);
    }

    // A part of the folder that cannot be read makes the measurement fail, not come out small.
    void unreadablePartFails()
    {
        QTemporaryDir root;
        writeBytes(root.filePath("data/books/1.epub"), 100);
        test::UnreadableFolder locked(root.filePath("data/locked"));
        if (!locked.holds())
            QSKIP(qPrintable(locked.reason()));
        QVERIFY_THROWS_EXCEPTION(StorageError, ReaderStorage::measureFolder(root.filePath("data")));
    }

    // The clean-up takes the two reader folders and nothing else; a link inside them, or one in
    // their place, goes without what it points to.
    void cleansOnlyTheReaderCaches()
    {
        QTemporaryDir root;
        const QString data = root.filePath("data");
        fillDataFolder(data);
        writeBytes(root.filePath("mine/keep.epub"), 10);
        writeBytes(root.filePath("shelf/keep.epub"), 10);
        QVERIFY(QFile::link(root.filePath("mine"), data + "/reader/cache/mine-link"));
        QDir(data + "/reader/books").removeRecursively();
        QVERIFY(QFile::link(root.filePath("shelf"), data + "/reader/books"));

        ReaderStorage::cleanReaderTempFolders(data);
        QVERIFY(!QFileInfo::exists(data + "/reader/cache"));
        QVERIFY(!QFileInfo(data + "/reader/books").isSymLink() && !QFileInfo::exists(data + "/reader/books"));
        for (const char* kept :
            { "/reader.sqlite", "/books/1.epub", "/covers/1.jpg", "/reader/index.html", "/crash_sentinel.json" })
            QVERIFY2(QFileInfo::exists(data + kept), kept);
        QVERIFY(QFileInfo::exists(root.filePath("mine/keep.epub")));
        QVERIFY(QFileInfo::exists(root.filePath("shelf/keep.epub")));
        // Nothing left to take: no failure.
        ReaderStorage::cleanReaderTempFolders(data);
    }

    // The page over the program's data folder: the size, then the clean-up with its message and a
    // new size, twice.
    void pageMeasuresAndCleans()
    {
        const QString data = AppStoragePaths::resolveDataDirectory();
        fillDataFolder(data);
        test::PageHarness h(new QWidget);
        auto* screen = new StorageManagementScreen;
        QCOMPARE(screen->sizeLabel(), QStringLiteral("计算中..."));
        h.stack->push(screen);
        QVERIFY(waitUntil([&] { return screen->sizeLabel() != QStringLiteral("计算中..."); }));
        QCOMPARE(screen->sizeLabel(), ReaderStorage::formatMegabytes(ReaderStorage::measureFolder(data)));
        QVERIFY(screen->findChild<QWidget*>("StorageBack")->isVisible());
        const qint64 before = ReaderStorage::measureFolder(data);
        for (int round = 0; round < 2; ++round) {
            h.snackBar()->hideCurrent();
            test::click(screen->findChild<QWidget*>("StorageCleanRow"));
            QVERIFY(waitUntil([&] { return h.snack() == QStringLiteral("已清理阅读临时缓存"); }));
            QCOMPARE(h.snackBar()->currentDurationMs(), 4000);
        }
        QVERIFY(!QFileInfo::exists(data + "/reader/cache"));
        QVERIFY(QFileInfo::exists(data + "/books/1.epub"));
        QCOMPARE(screen->sizeLabel(), ReaderStorage::formatMegabytes(before - 10000 - 500));
    }
};

QTEST_MAIN(StorageManagementTest)
#include "StorageManagementTest.moc"
