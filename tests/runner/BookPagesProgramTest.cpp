#include <QDir>
#include <QTest>

#include "reader/support/LibraryFixtures.h"
#include "support/EpubBuilder.h"
#include "support/RealProgram.h"
#include "support/TestSupport.h"

using namespace veskly::test;

// The book pages in the real program, by mouse and keys: a book's "书籍详情" from the shelf's
// action sheet, its title edited there, then "扫描本地书籍导入", a folder chosen in the folder
// dialog, and the books found in it and below imported.
class BookPagesProgramTest : public QObject {
    Q_OBJECT

    RealProgram app { QStringLiteral(VESKLY_BIN) };

    std::optional<qsizetype> logged(const char* op, const char* key, const QString& value, qsizetype from)
    {
        return app.waitForLog(
            [&](const Json& e) { return isBehavior(e, op) && e.contains("input") && str(e["input"], key) == value; },
            from, 30000);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(app.storeReturningUser()); }

    void detailEditAndScan()
    {
        const QString folder = QDir::homePath() + QStringLiteral("/书堆");
        QDir().mkpath(folder + QStringLiteral("/sub"));
        QVERIFY(writeEpub(folder + QStringLiteral("/夜航船.epub"), QStringLiteral("夜航船"), QStringLiteral("张岱")));
        QVERIFY(writeEpub(
            folder + QStringLiteral("/sub/陶庵梦忆.epub"), QStringLiteral("陶庵梦忆"), QStringLiteral("张岱")));

        QCOMPARE(app.startShown().size(), QSize(1280, 820));
        QVERIFY2(app.waitForLog([](const Json& e) { return isShelfShowing(e, 2); }), "the starter books are not shown");

        // A secondary click on 菜根谭, "书籍详情", the edit button, a new title typed and given with
        // Return twice (the title's Return moves on to the author, the author's submits).
        QVERIFY(app.click(shelfBook(kCaigentan), 3));
        QVERIFY2(app.click({ QStringLiteral("书籍详情"), QStringLiteral("BookActionSheetBody") }), "no action sheet");
        QVERIFY2(app.click(QStringLiteral("DetailEdit")), "no detail page");
        QVERIFY2(app.fill(QStringLiteral("EditTitle"), QStringLiteral("Caigentan Renamed")), "no edit sheet");
        app.key(QStringLiteral("Return"));
        QVERIFY(waitUntil([&] { return app.focusedName() == QLatin1String("EditAuthor"); }, 30000));
        app.key(QStringLiteral("Return"));
        QVERIFY2(logged("book_edit", "title", QStringLiteral("Caigentan Renamed"), 0), "no book_edit");
        QVERIFY(waitUntil([&] { return app.bookTitled(QStringLiteral("Caigentan Renamed")).has_value(); }, 20000));

        // Back on the shelf: "+", "扫描本地书籍导入", "选择文件夹", the folder typed into the dialog.
        QVERIFY(app.waitForGone({ QStringLiteral("EditBookForm") }));
        app.key(QStringLiteral("Escape"));
        QVERIFY2(app.click(QStringLiteral("LibraryImportButton")), "the shelf did not come back");
        QVERIFY2(app.click(QStringLiteral("ImportScanButton")), "no import menu");
        QVERIFY2(app.click(QStringLiteral("ScanIdlePick")), "no scan page");
        QVERIFY2(waitUntil([&] { return app.findWindow(QStringLiteral("选择文件夹")).has_value(); }, 30000),
            "no folder dialog");
        const RealProgram::Target name { QStringLiteral("fileNameEdit"), {}, {}, QStringLiteral("选择文件夹") };
        QVERIFY(app.typeInto(name, folder));
        app.key(QStringLiteral("Return"));
        // The dialog may first open the typed folder (its field then empties); Return again chooses it.
        QVERIFY(waitUntil(
            [&] {
                const std::optional<RealProgram::Place> field = app.locate(name);
                return !app.findWindow(QStringLiteral("选择文件夹")) || (field && field->text.isEmpty());
            },
            30000));
        if (app.findWindow(QStringLiteral("选择文件夹")))
            app.key(QStringLiteral("Return"));
        QVERIFY(waitUntil([&] { return !app.findWindow(QStringLiteral("选择文件夹")); }, 30000));
        QVERIFY2(app.click(QStringLiteral("ScanImport")), "no scan results");
        for (const QString& title : { QStringLiteral("夜航船"), QStringLiteral("陶庵梦忆") }) {
            QVERIFY2(logged("book_import", "title", title, 0), qPrintable("not imported: " + title));
            QVERIFY(waitUntil([&] { return app.bookTitled(title).has_value(); }, 20000));
        }
        // The folder is remembered for the next visit.
        QVERIFY(waitUntil([&] { return str(app.preferences(), "book_scanner.last_folder") == folder; }, 10000));
        app.kill9();
    }
};

QTEST_MAIN(BookPagesProgramTest)
#include "BookPagesProgramTest.moc"
