#include <QDir>
#include <QTest>

#include "LibraryFixtures.h"
#include "ProgramDriving.h"
#include "RealProgram.h"
#include "support/TestSupport.h"

using namespace veskly::test;

// The book pages in the real program, by mouse and keys: a book's "书籍详情" from the shelf's
// action sheet, its title edited there, then "扫描本地书籍导入", a folder chosen in the folder
// dialog, and the books found in it and below imported.
class BookPagesProgramTest : public QObject {
    Q_OBJECT

    RealProgram app { QStringLiteral(VESKLY_BIN) };

    // Where things stand in the 1280 × 820 window (measured from its screenshots).
    static QPoint detailRow() { return { 476, 367 }; } // the action sheet's "书籍详情"
    static QPoint editButton() { return { 1245, 30 }; } // the detail page's title bar
    static QPoint titleField() { return { 640, 376 }; } // the edit sheet's "书名"
    static QPoint addButton() { return { 1238, 37 }; } // the shelf's "+"
    static QPoint scanEntry() { return { 640, 531 }; } // "扫描本地书籍导入"
    static QPoint pickFolder() { return { 640, 484 }; } // the scan page's "选择文件夹"
    // "导入所选（n）", left of its middle: the edit's "已保存" snack bar may still stand over the middle.
    static QPoint importButton() { return { 380, 786 }; }

    std::optional<qsizetype> logged(const char* op, const char* key, const QString& value, qsizetype from)
    {
        return app.waitForLog(
            [&](const Json& e) {
                return RealProgram::isBehavior(e, op) && e.contains("input") && str(e["input"], key) == value;
            },
            from, 30000);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(RealProgram::storeReturningUser()); }

    void detailEditAndScan()
    {
        const QString folder = QDir::homePath() + QStringLiteral("/书堆");
        QDir().mkpath(folder + QStringLiteral("/sub"));
        QVERIFY(writeEpub(folder + QStringLiteral("/夜航船.epub"), QStringLiteral("夜航船"), QStringLiteral("张岱")));
        QVERIFY(writeEpub(
            folder + QStringLiteral("/sub/陶庵梦忆.epub"), QStringLiteral("陶庵梦忆"), QStringLiteral("张岱")));

        const QRect window = app.startShown();
        QCOMPARE(window.size(), QSize(1280, 820));
        QVERIFY2(app.waitForLog([](const Json& e) { return isShelfShowing(e, 2); }), "the starter books are not shown");
        const auto at = [&](QPoint p) { return window.topLeft() + p; };

        // Each input waits for the page it brings up to stand still before the next one.
        const auto screen = [] { return RealProgram::grabScreen(); };
        const QRect display = screen().rect();
        const auto settled = [&](const QImage& before) { return RealProgram::waitForNewStillPicture(window, before); };

        // A secondary click on 菜根谭, "书籍详情", the edit button, a new title typed, done twice.
        const QPoint cell = shelfCell(window, shelfIndexOf(app.books(), kCaigentan));
        QImage before = screen().copy(window);
        RealProgram::xdotool({ QStringLiteral("mousemove"), QString::number(cell.x()), QString::number(cell.y()),
            QStringLiteral("click"), QStringLiteral("3") });
        QVERIFY2(settled(before), "no action sheet");
        before = screen().copy(window);
        app.click(at(detailRow()));
        QVERIFY2(settled(before), "no detail page");
        before = screen().copy(window);
        app.click(at(editButton()));
        QVERIFY2(settled(before), "no edit sheet");
        app.click(at(titleField()));
        app.key(QStringLiteral("ctrl+a"));
        app.type(QStringLiteral("Caigentan Renamed"));
        app.key(QStringLiteral("Return"));
        app.key(QStringLiteral("Return"));
        QVERIFY2(logged("book_edit", "title", QStringLiteral("Caigentan Renamed"), 0), "no book_edit");
        QVERIFY(waitUntil([&] { return app.bookTitled(QStringLiteral("Caigentan Renamed")).has_value(); }, 20000));

        // Back on the shelf: "+", "扫描本地书籍导入", "选择文件夹", the folder typed into the dialog.
        before = screen().copy(window);
        app.key(QStringLiteral("Escape"));
        QVERIFY2(settled(before), "the shelf did not come back");
        before = screen().copy(window);
        app.click(at(addButton()));
        QVERIFY2(settled(before), "no import menu");
        before = screen().copy(window);
        app.click(at(scanEntry()));
        QVERIFY2(settled(before), "no scan page");
        const QImage scanPage = screen().copy(window);
        before = screen().copy(display);
        app.click(at(pickFolder()));
        std::optional<QString> dialog;
        QVERIFY2(waitUntil([&] { return (dialog = app.findWindow(QStringLiteral("选择文件夹"))).has_value(); }, 20000),
            "no folder dialog");
        QVERIFY2(RealProgram::waitForNewStillPicture(display, before), "the folder dialog never stood still");
        app.type(folder);
        before = screen().copy(display);
        app.key(QStringLiteral("Return"));
        // The dialog may first open the typed folder; Return again chooses it.
        QVERIFY(RealProgram::waitForNewStillPicture(display, before));
        if (app.findWindow(QStringLiteral("选择文件夹")))
            app.key(QStringLiteral("Return"));
        QVERIFY(waitUntil([&] { return !app.findWindow(QStringLiteral("选择文件夹")); }, 10000));
        QVERIFY2(settled(scanPage), "no scan results");
        app.click(at(importButton()));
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
#include "test_book_pages_program.moc"
