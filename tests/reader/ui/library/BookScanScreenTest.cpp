/*
 * Runs the folder-scan import page under Qt Test, from the text helpers up to whole scans and
 * imports that end in the book repository. A fixture folder and one book already on the shelf are
 * made before the first test. The page tests then script the folder picker or the channel, wait
 * for the page to change state, and check its widgets, the snack text, the stored books and the
 * scan cache. Database, preferences and picker are shared by the slots, so books imported here are
 * deleted again: a title left on the shelf would change the counts that later slots expect.
 */
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "reader/support/LibraryFixtures.h"
#include "reader/support/NotebookScreenSupport.h"
#include "reader/support/ScanFixtures.h"
#include "reader/support/ShellTestSupport.h"
#include "platform/MethodChannel.h"
#include "platform/PreferenceStore.h"
#include "platform/widgets/BookScanner.h"
#include "platform/widgets/FilePicker.h"
#include "reader/data/BookRepository.h"
#include "reader/features/library/BookScanTexts.h"
#include "reader/ui/library/BookScanScreen.h"
#include "reader/ui/library/LibraryScreen.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::await;
using veskly::test::waitUntil;

namespace {

// A QVERIFY that fails in here records the failure and returns from this helper, not from the
// caller. The file is closed by its destructor, so the bytes are written out by the time the
// caller goes on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Files left in the program's scan cache.
QStringList cacheFiles()
{
    QStringList out;
    // Hidden files and subfolders count too, so a copy left anywhere below the cache folder shows
    // up. A cache folder that does not exist gives an empty list.
    QDirIterator it(BookScanner::cacheDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

// The path is built from the folder and the name, so two entries with equal name and size still
// differ in path. The repeats test relies on that to show that the path plays no part.
ScannedEpub entry(const QString& name, qint64 size, const QString& dir = QStringLiteral("d"))
{
    return ScannedEpub { name, size, dir + QLatin1Char('/') + name, dir };
}

// The scan page pushed over a root page, as the shelf pushes it.
struct ScanHarness {
    // The plain widget is the root page, which gives the scan page something to close back to.
    test::PageHarness h { new QWidget };
    // Turns null when the page is destroyed, which is how the tests see that it has closed.
    // Anything found inside the page earlier is dangling from then on.
    QPointer<BookScanScreen> page;

    // The messenger decides who answers the scan: the fixture's one is served by the program's
    // channel handler, while deletesOnlyCopiesInTheCache passes one with scripted replies.
    explicit ScanHarness(BinaryMessenger* messenger)
    {
        page = new BookScanScreen(BookScannerService(messenger));
        h.stack->push(page);
    }
    // False for a destroyed page as well, so a wait on it runs into its timeout instead of
    // following a null pointer.
    bool ready() const { return page && page->ready(); }
    QStringList titles() const
    {
        QStringList out;
        for (const ScannedEpub& r : page->results())
            out << r.title();
        return out;
    }
    // Finds a row by the file name in its uri with the last suffix cut off: a uri ending in
    // "坏书.epub" matches "坏书". Gives null when no row matches, so callers check before they click.
    QWidget* rowOf(const QString& title) const
    {
        for (QWidget* row : page->findChildren<QWidget*>(QStringLiteral("ScanResultRow")))
            if (QFileInfo(row->property("uri").toString()).completeBaseName() == title)
                return row;
        return nullptr;
    }
};

} // namespace

// Qt Test runs the slots on one object in the order they are declared, so the folder and the shelf
// book made in initTestCase serve them all.
class BookScanScreenTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QString m_folder;
    BinaryMessenger m_messenger;
    test::FolderPicker m_picker;

    // Sets what the picker will answer, so it has to come before the click or call that opens the
    // picker.
    void chooseFolder(const QString& path) { m_picker.answer = path; }

private Q_SLOTS:
    void initTestCase()
    {
        test::prepareShellTest();
        FilePicker::setCurrent(&m_picker);
        serveBookScannerChannel(&m_messenger, nullptr);
        // 下载/: a book, the same file again below, a PDF, a broken EPUB, and a book whose title is
        // on the shelf already with other spaces and letter case.
        m_folder = m_root.filePath(QStringLiteral("下载"));
        QVERIFY(test::writeEpubAt(m_folder + "/静夜集.epub", "静夜集", "佚名"));
        QDir().mkpath(m_folder + "/sub");
        // A copy has the same name and size as its source, which is what makes it a repeat. The
        // five files of the folder therefore give four results.
        QVERIFY(QFile::copy(m_folder + "/静夜集.epub", m_folder + "/sub/静夜集.epub"));
        QVERIFY(test::writePdfAt(m_folder + "/扫描件.pdf", { test::PdfPageSpec {} }));
        writeBytes(m_folder + "/坏书.epub", "not a zip at all");
        // The suffix in capitals checks that the scan matches it without regard to letter case.
        QVERIFY(test::writeEpubAt(m_folder + "/Old Friend.EPUB", "Old Friend", "某"));
        const QString shelf = m_root.filePath("shelf/oldfriend.epub");
        QDir().mkpath(m_root.filePath("shelf"));
        // The file name differs from the scanned one as well. Without spaces and in lower case,
        // "Old Friend" and "oldFRIEND" both become "oldfriend".
        QVERIFY(test::writeEpubAt(shelf, "oldFRIEND", "某"));
        await(BookRepository().importBook(shelf));
    }

    // The picker is a member of this object, so the global pointer to it is cleared before the
    // object goes.
    void cleanupTestCase() { FilePicker::setCurrent(nullptr); }

    void sizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // 1023 is the last size below 1024 and stays in bytes. 1536 / 1024 is 1.5, shown as a
        // whole 2 KB, and 1048576 is 1024 * 1024, shown with one decimal.
        QTest::newRow("bytes") << qint64(1023) << QStringLiteral("1023 B");
        QTest::newRow("kilobytes rounded") << qint64(1536) << QStringLiteral("2 KB");
        QTest::newRow("megabyte") << qint64(1048576) << QStringLiteral("1.0 MB");
    }
    void sizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(BookScanTexts::formatBytes(bytes), text);
    }

    void summaries_data()
    {
        QTest::addColumn<int>("imported");
        QTest::addColumn<QStringList>("skipped");
        QTest::addColumn<QStringList>("copyFailures");
        QTest::addColumn<int>("importFailures");
        QTest::addColumn<QString>("summary");
        QTest::newRow("nothing") << 0 << QStringList {} << QStringList {} << 0 << QStringLiteral("未导入任何书籍");
        // The two failures are one failed copy plus one failed import. Import failures come in as
        // a bare count, so 乙 from the failed copies is the one name in the brackets.
        QTest::newRow("all parts") << 2 << QStringList { "甲" } << QStringList { "乙" } << 1
                                   << QStringLiteral("已导入 2 本，1 本已在书架（甲），2 本失败（乙）");
        // At most three names are listed. The fourth is covered by 等, while the number still says
        // 4.
        QTest::newRow("four failed copies") << 0 << QStringList {} << QStringList { "一", "二", "三", "四" } << 0
                                            << QStringLiteral("4 本失败（一、二、三 等）");
        // With no names to give, the brackets are left out.
        QTest::newRow("import failures alone")
            << 1 << QStringList {} << QStringList {} << 2 << QStringLiteral("已导入 1 本，2 本失败");
    }
    void summaries()
    {
        QFETCH(int, imported);
        QFETCH(QStringList, skipped);
        QFETCH(QStringList, copyFailures);
        QFETCH(int, importFailures);
        QFETCH(QString, summary);
        QCOMPARE(BookScanTexts::importSummary(imported, skipped, copyFailures, importFailures), summary);
    }

    // Repeats are the same name and size; the first one listed stays.
    void repeats()
    {
        // The second entry repeats the first and goes. The third differs in size and the fourth in
        // name, so three stay.
        const QList<ScannedEpub> kept = BookScanTexts::withoutRepeats(
            { entry("a.epub", 10, "x"), entry("a.epub", 10, "y"), entry("a.epub", 11, "z"), entry("b.epub", 10) });
        QCOMPARE(kept.size(), 3);
        QCOMPARE(kept[0].dir, QStringLiteral("x"));
        // Finding z right after x shows that y was the one dropped and that the order is kept.
        QCOMPARE(kept[1].dir, QStringLiteral("z"));
    }

    // Pick a folder, see its books with the shelf's one marked, choose, and import in one batch:
    // the PDF comes in as a PDF, the broken file is named in the summary, the page closes and the
    // copies are gone from the scan cache.
    void scanChooseAndImport()
    {
        ScanHarness s(&m_messenger);
        QVERIFY(waitUntil([&] { return s.ready(); }));
        QCOMPARE(s.page->view(), BookScanScreen::View::idle);
        QCOMPARE(s.page->findChild<QLabel*>("ScanIdleTitle")->text(), QStringLiteral("扫描本地书籍"));

        chooseFolder(m_folder);
        test::click(s.page->findChild<QWidget*>("ScanIdlePick"));
        // The scan runs on after the click returns, so the test waits for the view to change.
        QVERIFY(waitUntil([&] { return s.page->view() == BookScanScreen::View::results; }));
        // The order agrees with the code points of the first characters: O, then 坏 (U+574F), 扫
        // (U+626B) and 静 (U+9759). The broken file is listed as well, since its content is not
        // judged until the import.
        QCOMPARE(s.titles(), (QStringList { "Old Friend", "坏书", "扫描件", "静夜集" }));
        // The choice starts with everything that is not on the shelf yet: four found less one
        // gives three.
        QCOMPARE(s.page->headerText(), QStringLiteral("找到 4 本，已选 3 本，1 本已在书架"));
        QCOMPARE(s.page->findChildren<QWidget*>("ScanOnShelfTag").size(), 1);
        auto* import = s.page->findChild<QPushButton*>("ScanImport");
        QCOMPARE(import->text(), QStringLiteral("导入所选（3）"));

        // A row on the shelf cannot be chosen; other rows toggle.
        QWidget* shelfRow = s.rowOf("Old Friend");
        QWidget* brokenRow = s.rowOf("坏书");
        QVERIFY(shelfRow && brokenRow);
        test::click(shelfRow);
        QCOMPARE(s.page->selected().size(), 3);
        // Taken out and put back by two clicks, so the broken file is still part of the import
        // below.
        test::click(brokenRow);
        QCOMPARE(import->text(), QStringLiteral("导入所选（2）"));
        QVERIFY(!brokenRow->findChild<QCheckBox*>()->isChecked());
        test::click(brokenRow);
        QCOMPARE(s.page->selected().size(), 3);

        const int before = int(await(BookRepository().loadBooks()).size());
        test::click(import);
        // The page closes itself when the batch is done. The import button and the rows die with
        // it, so from here on only the harness and the repository are asked.
        QVERIFY(waitUntil([&] { return !s.page; }, 15000));
        QCOMPARE(s.h.snack(), QStringLiteral("已导入 2 本，1 本失败（坏书）"));
        const QList<Book> books = await(BookRepository().loadBooks());
        QCOMPARE(int(books.size()), before + 2);
        const auto pdf = std::find_if(
            books.begin(), books.end(), [](const Book& b) { return b.title == QStringLiteral("扫描件"); });
        QVERIFY(pdf != books.end());
        QVERIFY(pdf->format == BookFormat::pdf);
        QVERIFY(pdf->filePath.endsWith(QStringLiteral(".pdf")));
        QVERIFY(QFileInfo::exists(pdf->filePath));
        // Holds for the broken file too: a copy that could not be imported must not stay behind.
        QVERIFY(cacheFiles().isEmpty());
        // The scanned files themselves stay where they were.
        QVERIFY(QFileInfo::exists(m_folder + "/扫描件.pdf"));
        QVERIFY(QFileInfo::exists(m_folder + "/坏书.epub"));
        // Both books go again, or the next scans would find them on the shelf and choose fewer
        // than three. The loop walks its own list, so deleting does not disturb it.
        for (const Book& b : books)
            if (b.title == QStringLiteral("扫描件") || b.title == QStringLiteral("静夜集"))
                await(BookRepository().deleteBook(b));
    }

    // The folder is remembered: the next page offers it in the title bar and in the idle view. A
    // cancelled scan returns to the idle view quietly; an empty folder says so and still offers
    // the rescan.
    void rememberedFolderCancelAndEmpty()
    {
        chooseFolder(m_folder);
        {
            // The first page lives in this block alone, so it is gone before the preference store
            // is replaced.
            ScanHarness s(&m_messenger);
            QVERIFY(waitUntil([&] { return s.ready(); }));
            await(s.page->_pickFolderAndScan());
        }
        // The second page has to find the folder on disk and not in memory. Pending values are
        // written first, because the instance that holds them is dropped next.
        QVERIFY(PreferenceStore::instance().flush());
        PreferenceStore::resetInstance();
        ScanHarness s(&m_messenger);
        QVERIFY(waitUntil([&] { return s.ready(); }));
        QCOMPARE(s.page->lastFolder()->name, QStringLiteral("下载"));
        QVERIFY(s.page->findChild<QWidget*>("ScanRescan")->isVisible());
        QCOMPARE(s.page->findChild<QPushButton*>("ScanIdleRescan")->text(), QStringLiteral("重扫「下载」"));

        // Attached before the scan starts, so the end of the scan cannot be missed.
        QSignalSpy ended(s.page, &BookScanScreen::scanEnded);
        // Not awaited: the scanning view must be up when the call returns, and the test can then
        // cancel while the scan is under way.
        s.page->_rescanLastFolder();
        QCOMPARE(s.page->view(), BookScanScreen::View::scanning);
        QCOMPARE(s.page->findChild<QLabel*>("ScanScanningText")->text(), QStringLiteral("正在扫描「下载」"));
        QVERIFY(!s.page->findChild<QWidget*>("ScanPick")->isVisible());
        test::click(s.page->findChild<QWidget*>("ScanCancel"));
        QCOMPARE(s.page->findChild<QPushButton*>("ScanCancel")->text(), QStringLiteral("正在取消…"));
        // Cancelling is a request. The button shows that it is pending, and the view changes once
        // the scan has really ended.
        QVERIFY(ended.wait(10000));
        QCOMPARE(s.page->view(), BookScanScreen::View::idle);
        // Tells a cancelled scan from one that ran to its end and found nothing, which gets its
        // own title further down.
        QVERIFY(!s.page->scanned());
        QCOMPARE(s.h.snack(), QString());

        const QString empty = m_root.filePath("空");
        QDir().mkpath(empty);
        chooseFolder(empty);
        await(s.page->_pickFolderAndScan());
        QCOMPARE(s.page->view(), BookScanScreen::View::idle);
        QCOMPARE(s.page->findChild<QLabel*>("ScanIdleTitle")->text(), QStringLiteral("该文件夹没有 EPUB"));
        QCOMPARE(s.page->findChild<QPushButton*>("ScanIdlePick")->text(), QStringLiteral("换一个文件夹"));
        QVERIFY(s.page->findChild<QWidget*>("ScanRescan")->isVisible());

        // A folder that vanished between pick and scan: a message, and the page can still be left.
        const QString vanishing = m_root.filePath("将消失");
        QDir().mkpath(vanishing);
        chooseFolder(vanishing);
        // The picker still answers with this path, so the page starts a scan of a folder that no
        // longer exists.
        QDir(vanishing).removeRecursively();
        await(s.page->_pickFolderAndScan());
        // Start and end of the message are checked apart, which leaves the text between them open.
        QVERIFY(s.h.snack().startsWith(QStringLiteral("扫描失败：文件夹不存在")));
        QVERIFY(s.h.snack().endsWith(QStringLiteral("，请重试或换一种扫描方式")));
        QTest::keyClick(s.page, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !s.page; }));
    }

    // A batch import that fails as a whole leaves the page usable: the flags are back, the choice
    // is still there, and the copies are gone.
    void failedImportResetsThePage()
    {
        ScanHarness s(&m_messenger);
        QVERIFY(waitUntil([&] { return s.ready(); }));
        chooseFolder(m_folder);
        await(s.page->_pickFolderAndScan());
        QCOMPARE(s.page->view(), BookScanScreen::View::results);
        // The books preference cannot be written: its file's place is taken by a folder.
        const QString prefs = PreferenceStore::instance().filePath();
        // The rename below needs the file to be on disk, with all values in it, so the flush comes
        // first.
        QVERIFY(PreferenceStore::instance().flush());
        QVERIFY(QFile::rename(prefs, prefs + ".aside"));
        // A folder under the file's name makes any attempt to write the preferences there fail.
        QVERIFY(QDir().mkpath(prefs));
        QSignalSpy failed(s.page, &BookScanScreen::importFailed);
        test::click(s.page->findChild<QWidget*>("ScanImport"));
        QVERIFY(failed.wait(15000));
        // The real file is put back before the page is checked, so a failing check below cannot
        // leave the later slots without their preferences.
        QVERIFY(QDir(prefs).removeRecursively());
        QVERIFY(QFile::rename(prefs + ".aside", prefs));
        // Makes the next access read the restored file instead of what the old instance held
        // during the failed write.
        PreferenceStore::resetInstance();

        QVERIFY(s.page);
        QVERIFY(!s.page->importing());
        QCOMPARE(s.page->view(), BookScanScreen::View::results);
        // The same three as after the scan, so the user can try again without choosing anew.
        QCOMPARE(s.page->selected().size(), 3);
        QVERIFY(s.page->findChild<QWidget*>("ScanBack")->isEnabled());
        QVERIFY(s.h.snack().startsWith(QStringLiteral("导入失败：")));
        QVERIFY(cacheFiles().isEmpty());
        QTest::keyClick(s.page, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !s.page; }));
    }

    // Whatever path the channel hands back, the page deletes only copies inside the program's own
    // scan cache: a path elsewhere is imported from and left alone.
    void deletesOnlyCopiesInTheCache()
    {
        const QString mine = m_root.filePath("mine/别处.epub");
        QDir().mkpath(m_root.filePath("mine"));
        QVERIFY(test::writeEpubAt(mine, "别处的书", "某"));
        BinaryMessenger fake;
        // The handler holds the path by reference. The harness is declared last and so destroyed
        // first, which means no page is left to call the handler once the path is gone.
        fake.setHandler(
            QString::fromLatin1(BookScanner::kChannel), [&](const MethodCall& call, const MethodReply& reply) {
                // Gives one result, whose size need not match the real file. The copy request is
                // answered with a path outside the cache, and other calls get an empty success so
                // that none stays without a reply.
                if (call.method == QLatin1String("scanFolder"))
                    reply(MethodResult::success(QVariantList {
                        QVariantMap { { "name", "别处.epub" }, { "size", 10 }, { "uri", "u-1" }, { "dir", "x" } } }));
                else if (call.method == QLatin1String("copyToCache"))
                    reply(MethodResult::success(mine));
                else
                    reply(MethodResult::success());
            });
        ScanHarness s(&fake);
        QVERIFY(waitUntil([&] { return s.ready(); }));
        // Starts the scan directly with a made-up folder, so no picker is involved. The one result
        // is chosen from the start, and the import can be clicked at once.
        await(s.page->_scan(ScannedFolder { QStringLiteral("x"), QStringLiteral("key") }));
        test::click(s.page->findChild<QWidget*>("ScanImport"));
        QVERIFY(waitUntil([&] { return !s.page; }, 15000));
        QCOMPARE(s.h.snack(), QStringLiteral("已导入 1 本"));
        // The point of the test: the page took this path for its copy, yet the file is still
        // there.
        QVERIFY(QFileInfo::exists(mine));
        for (const Book& b : await(BookRepository().loadBooks()))
            if (b.title == QStringLiteral("别处的书"))
                await(BookRepository().deleteBook(b));
    }

    // The shelf's add-books sheet opens the page; the shelf reloads when it closes.
    void shelfOpensTheScanPage()
    {
        auto* library = new LibraryScreen(std::nullopt);
        test::PageHarness h(library);
        QVERIFY(waitUntil([&] { return library->booksLoaded(); }));
        library->openImportSheet();
        QVERIFY(waitUntil([&] { return h.topModal() != nullptr; }));
        test::click(h.topModal()->findChild<QWidget*>("ImportScanButton"));
        QVERIFY(waitUntil([&] { return qobject_cast<BookScanScreen*>(h.stack->topPage()) != nullptr; }));
        // Attached after the first load and with the scan page already open, so the single reload
        // counted is the one caused by closing it.
        QSignalSpy reloaded(library, &LibraryScreen::booksReloaded);
        QTest::keyClick(h.stack->topPage(), Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return reloaded.count() == 1; }));
    }
};

// The class sits in a .cpp file, so the moc file generated for it is included below. Without it
// the meta object would be missing at link time.
QTEST_MAIN(BookScanScreenTest)
#include "BookScanScreenTest.moc"
