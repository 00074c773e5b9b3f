#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "reader/support/LibraryFixtures.h"
#include "reader/support/ScanFixtures.h"
#include "platform/MethodChannel.h"
#include "platform/PreferenceStore.h"
#include "platform/widgets/BookScanner.h"
#include "platform/widgets/FilePicker.h"
#include "reader/features/library/BookScannerService.h"
#include "support/TestSupport.h"
#include "support/UnreadableFolder.h"

using namespace veskly;
using veskly::test::await;

namespace {

void touch(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList namesOf(const QList<ScannedEpub>& files)
{
    QStringList out;
    for (const ScannedEpub& f : files)
        out << f.dir + QLatin1Char('/') + f.name;
    return out;
}

} // namespace

// The native side of the book scanner over the program's own end of the channel: real folder
// trees, the real preference file, the program's scan cache.
class BookScannerChannelTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QString m_books;
    QString m_outside;
    BinaryMessenger m_messenger;
    test::FolderPicker m_picker;
    BookScanner* m_native = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        // 书库/: books in the folder and below, in any letter case; things that are not books; a
        // hidden file; a link to a book elsewhere; a link back up (a loop); an unreadable folder.
        m_books = m_root.filePath(QStringLiteral("书库"));
        m_outside = m_root.filePath(QStringLiteral("elsewhere"));
        QVERIFY(test::writeEpubAt(m_books + "/小说.epub", "小说", "甲"));
        QVERIFY(test::writeEpubAt(m_books + "/sub/Novel.EPUB", "Novel", "乙"));
        QVERIFY(test::writePdfAt(m_books + "/sub/deeper/扫描件.pdf", { test::PdfPageSpec {} }));
        touch(m_books + "/notes.txt");
        touch(m_books + "/cover.jpg");
        touch(m_books + "/.hidden.epub");
        touch(m_books + "/epub"); // a name without the extension
        QVERIFY(test::writeEpubAt(m_outside + "/外面.epub", "外面", "丙"));
        QVERIFY(QFile::link(m_outside + "/外面.epub", m_books + "/link.epub"));
        QVERIFY(QFile::link(m_outside, m_books + "/elsewhere-link"));
        QVERIFY(QFile::link(m_books, m_books + "/sub/loop"));
        FilePicker::setCurrent(&m_picker);
        m_native = serveBookScannerChannel(&m_messenger, nullptr);
    }

    void cleanupTestCase() { FilePicker::setCurrent(nullptr); }

    // The walk lists EPUB and PDF files by folder, follows no link and passes over what it cannot
    // read; a walk told to stop gives nothing.
    void walkListsTheBooksBelow()
    {
        QVERIFY(test::writeEpubAt(m_books + "/locked/锁住.epub", "锁住", "丁"));
        std::atomic_bool cancel { false };
        QStringList expected { "书库/小说.epub", "书库/sub/Novel.EPUB", "书库/sub/deeper/扫描件.pdf" };
        {
            test::UnreadableFolder locked(m_books + "/locked");
            if (!locked.holds()) {
                qWarning("the folder stays readable, so it is listed: %s", qPrintable(locked.reason()));
                expected.insert(1, "书库/locked/锁住.epub");
            }
            const QList<FoundBookFile> files = BookScanner::walk(m_books, cancel);
            QStringList seen;
            for (const FoundBookFile& f : files)
                seen << f.dir + QLatin1Char('/') + f.name;
            QCOMPARE(seen, expected);
            QCOMPARE(files[0].size, QFileInfo(m_books + "/小说.epub").size());
            QCOMPARE(files.last().path, m_books + "/sub/deeper/扫描件.pdf");
        }
        QVERIFY(QDir(m_books + "/locked").removeRecursively());
        cancel = true;
        QVERIFY(BookScanner::walk(m_books, cancel).isEmpty());
    }

    // Picking a folder in the dialog scans nothing yet but remembers it, across starts; a closed
    // dialog gives no folder and forgets nothing.
    void pickedFolderIsRemembered()
    {
        const BookScannerService scanner(&m_messenger);
        m_picker.answer = m_books;
        const std::optional<ScannedFolder> picked = await(scanner.pickFolder());
        QVERIFY(picked);
        QCOMPARE(picked->name, QStringLiteral("书库"));
        QCOMPARE(picked->key, m_books);
        m_picker.answer.clear();
        QVERIFY(!await(scanner.pickFolder()));
        QVERIFY(PreferenceStore::instance().flush());
        PreferenceStore::resetInstance();
        const std::optional<ScannedFolder> last = await(scanner.lastFolder());
        QVERIFY(last);
        QCOMPARE(last->key, m_books);
        QCOMPARE(last->name, QStringLiteral("书库"));
    }

    // A scan answers with the files; a copy goes into the program's scan cache under the file's own
    // name. Only files a scan reported are copied.
    void scanAndCopy()
    {
        const BookScannerService scanner(&m_messenger);
        const QList<ScannedEpub> files = await(scanner.scanFolder(m_books));
        QCOMPARE(
            namesOf(files), (QStringList { "书库/小说.epub", "书库/sub/Novel.EPUB", "书库/sub/deeper/扫描件.pdf" }));
        QCOMPARE(files[1].title(), QStringLiteral("Novel"));
        const QString copy = await(scanner.copyToCache(files[2].uri));
        QVERIFY(BookScanner::isInCache(copy));
        QCOMPARE(QFileInfo(copy).fileName(), QStringLiteral("扫描件.pdf"));
        QFile a(copy), b(files[2].uri);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), b.readAll());
        QVERIFY(QFileInfo::exists(files[2].uri));

        for (const QString& uri : { m_outside + "/外面.epub", m_books + "/link.epub", m_books + "/notes.txt" }) {
            try {
                await(scanner.copyToCache(uri));
                QFAIL(qPrintable("copied " + uri));
            } catch (const MethodChannelError& e) {
                QCOMPARE(e.result().errorCode(), QStringLiteral("NOT_FOUND"));
            }
        }
    }

    // A cancel sent while the scan runs ends it with "CANCELLED".
    void cancelEndsTheScan()
    {
        const BookScannerService scanner(&m_messenger);
        QCoro::Task<QList<ScannedEpub>> scan = scanner.scanFolder(m_books);
        QCoro::Task<> cancel = scanner.cancelScan();
        try {
            await(std::move(scan));
            QFAIL("the scan was not cancelled");
        } catch (const MethodChannelError& e) {
            QCOMPARE(e.result().errorCode(), QStringLiteral("CANCELLED"));
        }
        await(std::move(cancel));
        // The next scan runs again.
        QCOMPARE(await(scanner.scanFolder(m_books)).size(), 3);
    }

    // What the scanner refuses, and what no folder gives.
    void refusals()
    {
        const BookScannerService scanner(&m_messenger);
        try {
            await(scanner.scanFolder(m_root.filePath("no-such-folder")));
            QFAIL("scanned a missing folder");
        } catch (const MethodChannelError& e) {
            QCOMPARE(e.result().errorCode(), QStringLiteral("NOT_FOUND"));
        }
        // A remembered folder that has gone is no folder.
        const QString gone = m_root.filePath("gone");
        QDir().mkpath(gone);
        m_picker.answer = gone;
        QVERIFY(await(scanner.pickFolder()));
        QVERIFY(QDir(gone).removeRecursively());
        QVERIFY(!await(scanner.lastFolder()));
    }

    // Whether a path is inside the scan cache: resolved, never through a link, never by a prefix.
    void cacheMembership()
    {
        const QString cache = BookScanner::cacheDir();
        touch(cache + "/copy-a/book.epub");
        touch(m_root.filePath("cache-twin/book.epub"));
        QVERIFY(QFile::link(m_root.filePath("cache-twin/book.epub"), cache + "/copy-a/link.epub"));
        QVERIFY(QFile::link(m_root.filePath("cache-twin"), cache + "/twin"));
        QVERIFY(BookScanner::isInCache(cache + "/copy-a/book.epub"));
        QVERIFY(BookScanner::isInCache(cache + "/copy-a/../copy-a/book.epub"));
        QVERIFY(!BookScanner::isInCache(cache + "/copy-a/../../outside.epub"));
        QVERIFY(!BookScanner::isInCache(cache + "-other/book.epub"));
        QVERIFY(!BookScanner::isInCache(cache + "/copy-a/link.epub"));
        QVERIFY(!BookScanner::isInCache(cache + "/twin/book.epub"));
        QVERIFY(!BookScanner::isInCache(m_books + "/小说.epub"));
        QVERIFY(!BookScanner::isInCache(QString()));
    }
};

QTEST_MAIN(BookScannerChannelTest)
#include "BookScannerChannelTest.moc"
