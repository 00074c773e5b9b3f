// The real program on a desktop with OpenGL, used as a new reader would: the shelf with the two
// starter books, a book opened by a click on its cover, pages turned by keys, a passage marked
// through the selection bubble, the program killed while reading and started again, and a book
// imported through the file dialog. Everything is checked in what the program leaves behind (log,
// preferences, database) and in its windows, never in pixels.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "support/RealProgram.h"
#include "reader/support/LibraryFixtures.h"
#include "support/EpubBuilder.h"
#include "support/TestSupport.h"

using namespace veskly;
using namespace veskly::test;

namespace {

// The title of the program's file dialog for books.
const QString kPickTitle = QStringLiteral("选择书籍");

QString privateFolder(const QString& name)
{
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    ::mkdir(QFile::encodeName(path).constData(), 0700);
    QFile f(path + QStringLiteral("/left.md"));
    if (f.open(QIODevice::WriteOnly))
        f.write("x");
    return path;
}

} // namespace

class DesktopProgramTest : public QObject {
    Q_OBJECT

    RealProgram app { QStringLiteral(VESKLY_BIN) };

    // Starts the program and waits until its window stands at its full size with the shelf in it.
    QRect start()
    {
        const QRect window = app.startShown();
        return app.waitForShown({ QStringLiteral("LibraryScreen") }) ? window : QRect();
    }

    std::optional<Json> caigentan() const { return app.bookTitled(kCaigentan); }

    // Clicks 菜根谭 once the shelf shows what is stored since `shelfFrom` and stands still (a shelf
    // still in the order from before a book was read would have another book under the pointer),
    // and waits until its first page shows.
    bool openCaigentan(qsizetype shelfFrom)
    {
        return openFromShelf(app, kCaigentan, app.books().size(), shelfFrom, 60000)
            && veskly::test::waitUntil([&] { return app.activeReadingBookId() == str(*caigentan(), "id"); }, 10000);
    }

    // Ctrl+O, "选择本地 EPUB 文件导入" (the sheet's button has the keys: Return presses it), and the
    // path typed into the file dialog.
    bool importThroughDialog(const QString& path)
    {
        if (!app.focusMainWindow())
            return false;
        app.key(QStringLiteral("ctrl+o"));
        if (!veskly::test::waitUntil([&] { return app.focusedName() == QLatin1String("ImportPickButton"); }, 30000)) {
            qWarning("no import sheet for %s; the program logged last:\n%s", qPrintable(path),
                qPrintable(lastLines(app.log(), 6)));
            return false;
        }
        app.key(QStringLiteral("Return"));
        if (!veskly::test::waitUntil([&] { return app.findWindow(kPickTitle).has_value(); }, 30000))
            return false;
        return app.chooseFile(kPickTitle, path);
    }

    // Waits until the page has saved a position after `since` (ms since the epoch).
    std::optional<Json> savedAfter(qint64 since)
    {
        std::optional<Json> book;
        veskly::test::waitUntil(
            [&] {
                book = caigentan();
                return book && ms(*book, "lastReadAt") >= since && book->contains("lastCfi")
                    && (*book)["lastCfi"].is_string();
            },
            20000);
        return book;
    }

private Q_SLOTS:
    // A user who has been here before: the program starts straight into its shelf.
    void initTestCase() { QVERIFY(app.storeReturningUser()); }
    void cleanup() { app.kill9(); }

    // First start, read, mark, leave, come back, get killed while reading, start again: the shelf
    // shows instead of the book that was open, and the book opens on its page with the mark.
    void readMarkCrashAndComeBack()
    {
        // Left behind by an earlier run that was killed: removed at start. One of another user's
        // naming stays.
        const QString stale = privateFolder(QStringLiteral("veskly-%1.stale1").arg(::getuid()));
        const QString foreign = privateFolder(QStringLiteral("veskly-other.stale2"));

        const qsizetype firstRun = app.log().size();
        QVERIFY2(start().size() == QSize(1280, 820), "the window never stood at 1280 × 820");
        QVERIFY(veskly::test::waitUntil([&] { return app.books().size() == 2; }, 30000));
        QVERIFY(caigentan().has_value());
        const QString id = str(*caigentan(), "id");

        // One running program per user: its socket in the private runtime folder, not in /tmp.
        const QFileInfo socket(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/veskly.socket"));
        QVERIFY2(socket.exists(), qPrintable(socket.filePath()));
        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY(QFileInfo::exists(foreign + QStringLiteral("/left.md")));

        // A click on the cover opens the book; the web engine draws it with OpenGL and lives.
        QVERIFY2(openCaigentan(firstRun), "菜根谭 did not open from a click on its cover");
        QVERIFY(app.running());
        QVERIFY2(app.hasMapped(QStringLiteral("_dri.so")), "no OpenGL driver in the program");

        // Three pages on by keys; the page saves where it is.
        const qint64 turned = QDateTime::currentMSecsSinceEpoch();
        for (int i = 0; i < 3; ++i) {
            const qsizetype from = app.log().size();
            app.key(QStringLiteral("Right"));
            QVERIFY2(app.waitForLog(isLocation, from, 20000), "no page turn after the Right key");
        }
        const std::optional<Json> afterTurns = savedAfter(turned);
        QVERIFY(afterTurns);
        QVERIFY((*afterTurns).value("lastPercentage", 0.0) > 0);

        // A drag along a line in the middle of the page selects it; "划线" in the bubble marks it.
        const std::optional<RealProgram::Place> page = app.waitForShown({ QStringLiteral("readerScreen") });
        QVERIFY(page);
        const QPoint centre = page->rect.center();
        const QPoint from(centre.x() - 120, centre.y());
        const QPoint to(centre.x() + 120, centre.y());
        qsizetype mark = app.log().size();
        app.drag(from, to);
        QVERIFY2(app.waitForLog([](const Json& e) { return isMessage(e, QStringLiteral("selection")); }, mark, 20000),
            "the drag selected nothing");
        QVERIFY(app.click({ QStringLiteral("selectionBubbleMenu"), {}, QStringLiteral("划线") }));
        const QString count = QStringLiteral("SELECT count(*) FROM highlights WHERE book_id = '%1'").arg(id);
        QVERIFY2(
            veskly::test::waitUntil([&] { return app.query(count).value(0).value(0) == QLatin1String("1"); }, 20000),
            "no highlight stored after 划线");

        // Esc leaves the book for the shelf; the book is no longer the one to resume.
        const qsizetype leaving = app.log().size();
        app.key(QStringLiteral("Escape"));
        QVERIFY(veskly::test::waitUntil([&] { return !app.activeReadingBookId(); }, 20000));
        const QString left = str(*caigentan(), "lastCfi");
        QVERIFY(left.startsWith(QLatin1String("epubcfi(")));

        // Back in, and killed while reading.
        QVERIFY2(openCaigentan(leaving), "菜根谭 did not open again");
        app.kill9();

        // The next start reports the abnormal end, does not reopen the book and shows the shelf.
        mark = app.log().size();
        QVERIFY(start().size() == QSize(1280, 820));
        QVERIFY(app.waitForLog(isCrashRecord, mark));
        // Decided before the log file is set up, so said on the console only.
        QVERIFY(app.waitForConsole(QStringLiteral("resume skipped, the last run ended abnormally: ") + id));
        QVERIFY(!app.activeReadingBookId());
        const QList<Json> since = app.log().mid(mark);
        QVERIFY(std::none_of(since.begin(), since.end(), isFirstPage));

        // Opened by hand, it lands on the page it was left on, with its mark.
        const qint64 reopened = QDateTime::currentMSecsSinceEpoch();
        QVERIFY2(openCaigentan(mark), "菜根谭 did not open from the shelf after the crash");
        const std::optional<Json> after = savedAfter(reopened);
        QVERIFY(after);
        QCOMPARE(str(*after, "lastCfi"), left);
        QCOMPARE(app.query(count).value(0).value(0), QStringLiteral("1"));
        app.kill9();
    }

    // Ctrl+O, "选择本地 EPUB/PDF 文件导入", the path typed into the file dialog: the book is on the shelf.
    void importThroughTheFileDialog()
    {
        const QString folder = QDir::homePath() + QStringLiteral("/incoming");
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/shanju.epub");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(
                veskly::test::EpubBuilder(QStringLiteral("山居笔记"))
                    .chapter(QStringLiteral("ch1.xhtml"), QStringLiteral("第一章"),
                        veskly::test::EpubBuilder::paragraphs(20, QStringLiteral("第%1段。空山新雨后，天气晚来秋。")))
                    .build());
        }
        QVERIFY(start().size() == QSize(1280, 820));
        const qsizetype before = app.books().size();

        QVERIFY(importThroughDialog(path));
        const bool imported
            = veskly::test::waitUntil([&] { return app.bookTitled(QStringLiteral("山居笔记")).has_value(); }, 30000);
        if (!imported)
            qWarning("the program logged last:\n%s", qPrintable(lastLines(app.log(), 8)));
        QVERIFY2(imported, "the book chosen in the file dialog is not on the shelf");
        QCOMPARE(app.books().size(), before + 1);
        QVERIFY(!app.findWindow(kPickTitle));
        app.kill9();
    }

    // PDFs at the edges chosen in the file dialog (names the dialog can be typed), one after the other: a looping
    // outline comes in, an encrypted, a truncated and a 100,000-deep page tree are refused, the program lives on, and
    // the next book still comes in.
    void hostilePdfsThroughTheFileDialog()
    {
        const QString folder = QDir::homePath() + QStringLiteral("/incoming");
        QDir().mkpath(folder);
        const auto save = [&](const QString& name, const QByteArray& bytes) {
            QFile f(folder + QLatin1Char('/') + name);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        QVERIFY(save(QStringLiteral("loop-outline.pdf"), loopingOutlinePdf()));
        QVERIFY(save(QStringLiteral("deep-tree.pdf"), deepPageTreePdf(100000)));
        const QString plain = folder + QStringLiteral("/plain.pdf");
        const QByteArray words = "BT /F1 24 Tf 20 300 Td (Plain words) Tj ET";
        QVERIFY(save(QStringLiteral("plain.pdf"),
            rawPdf({ "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Resources << /Font << /F1 4 0 R >> >> "
                "/Contents 5 0 R >>",
                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                "<< /Length " + QByteArray::number(words.size()) + " >>\nstream\n" + words + "\nendstream" })));
        QVERIFY(runTool(QStringLiteral("qpdf"),
            { QStringLiteral("--encrypt"), QStringLiteral("u"), QStringLiteral("o"), QStringLiteral("256"),
                QStringLiteral("--"), plain, folder + QStringLiteral("/encrypted.pdf") }));
        QFile whole(plain);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QVERIFY(save(QStringLiteral("half.pdf"), whole.readAll().left(int(whole.size() / 2))));
        QVERIFY(save(QStringLiteral("after.epub"),
            EpubBuilder(QStringLiteral("之后"))
                .chapter(QStringLiteral("ch1.xhtml"), QStringLiteral("一"), QStringLiteral("<p>之后。</p>"))
                .build()));

        QVERIFY(start().size() == QSize(1280, 820));
        const auto importing
            = [&](const QString& name) { return importThroughDialog(folder + QLatin1Char('/') + name); };
        // Each refusal is logged with its reason; the shelf never gets the book.
        const auto refused = [&](const QString& name, qsizetype from) {
            return app.waitForLog(
                [&](const Json& e) {
                    return isBehavior(e, "book_import") && e.contains("err")
                        && QString::fromStdString(e.dump()).contains(name);
                },
                from, 60000);
        };
        for (const QString& name :
            { QStringLiteral("encrypted.pdf"), QStringLiteral("half.pdf"), QStringLiteral("deep-tree.pdf") }) {
            const qsizetype from = app.log().size();
            QVERIFY2(importing(name), qPrintable(name));
            QVERIFY2(refused(name, from),
                qPrintable(name + QStringLiteral("\n") + lastLines(app.log(), 8) + QStringLiteral("\n")
                    + app.console().right(1500)));
            QVERIFY(app.running());
            // The keys still reach the shelf after a refusal, without a click first.
            app.key(QStringLiteral("ctrl+o"));
            QVERIFY2(waitUntil([&] { return app.focusedName() == QLatin1String("ImportPickButton"); }, 20000),
                qPrintable(QStringLiteral("Ctrl+O after refusing ") + name + QStringLiteral(": focus on ")
                    + app.focusedName()));
            app.key(QStringLiteral("Escape"));
            QVERIFY(waitUntil([&] { return app.focusedName() != QLatin1String("ImportPickButton"); }, 20000));
        }
        QVERIFY(importing(QStringLiteral("loop-outline.pdf")));
        QVERIFY(waitUntil([&] { return app.bookTitled(QStringLiteral("loop-outline")).has_value(); }, 60000));
        QVERIFY(importing(QStringLiteral("after.epub")));
        QVERIFY(waitUntil([&] { return app.bookTitled(QStringLiteral("之后")).has_value(); }, 60000));
        for (const QString& title :
            { QStringLiteral("encrypted"), QStringLiteral("half"), QStringLiteral("deep-tree") })
            QVERIFY(!app.bookTitled(title));
        QVERIFY(app.running());
        app.kill9();
    }

    // Hostile EPUBs chosen in the file dialog and opened by a click: one the kernel refuses ends in
    // the error view and goes back to the shelf with "返回书架"; a book whose styles ask for a million
    // columns and one whose title holds direction overrides and control characters open.
    void hostileEpubsOpenOrSayWhy()
    {
        const QString folder = QDir::homePath() + QStringLiteral("/hostile");
        QDir().mkpath(folder);
        const auto save = [&](const QString& name, const QByteArray& bytes) {
            QFile f(folder + QLatin1Char('/') + name);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        const auto book = [](const QString& title) {
            return EpubBuilder(title).chapter(
                QStringLiteral("ch1.xhtml"), QStringLiteral("一"), QStringLiteral("<p>第一章的文字。</p>"));
        };
        QByteArray nav = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                         "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>目录</title></head><body>"
                         "<nav epub:type=\"toc\"><ol>";
        for (int i = 0; i < 20001; ++i)
            nav += "<li><a href=\"text/ch1.xhtml\">条</a></li>";
        nav += "</ol></nav></body></html>";
        QVERIFY(save(QStringLiteral("wide.epub"),
            book(QStringLiteral("大样式")).styleSheet(QStringLiteral("p { margin: 0; }\n").repeated(140000)).build()));
        QVERIFY(save(QStringLiteral("nav.epub"), book(QStringLiteral("长目录")).rawNavigation(nav).build()));
        QVERIFY(save(QStringLiteral("columns.epub"),
            book(QStringLiteral("万栏")).styleSheet(QStringLiteral("body { column-count: 1000000; }")).build()));
        QVERIFY(save(QStringLiteral("marks.epub"), book(QStringLiteral("标记\u202Egpj.exe\u0007题")).build()));

        QVERIFY(start().size() == QSize(1280, 820));
        for (const QString& name : { QStringLiteral("wide.epub"), QStringLiteral("nav.epub"),
                 QStringLiteral("columns.epub"), QStringLiteral("marks.epub") })
            QVERIFY2(importThroughDialog(folder + QLatin1Char('/') + name), qPrintable(name));
        QString marked;
        const auto titles = [&] {
            QStringList out;
            for (const Json& b : app.books())
                out << str(b, "title");
            return out;
        };
        const bool arrived = waitUntil(
            [&] {
                const QStringList now = titles();
                for (const QString& t : now) {
                    if (t.startsWith(QStringLiteral("标记")))
                        marked = t;
                }
                return !marked.isEmpty() && now.contains(QStringLiteral("大样式"))
                    && now.contains(QStringLiteral("长目录")) && now.contains(QStringLiteral("万栏"));
            },
            60000);
        QVERIFY2(arrived, qPrintable(titles().join(QLatin1Char('|')) + lastLines(app.log(), 8)));
        // Shown as one plain line: no override, no control character.
        QVERIFY2(std::none_of(marked.begin(), marked.end(),
                     [](QChar c) { return c == QChar(0x202E) || c.category() == QChar::Other_Control; }),
            qPrintable(marked));

        struct Case {
            QString title;
            bool opens;
        };
        for (const Case& c : { Case { QStringLiteral("大样式"), false }, Case { QStringLiteral("长目录"), false },
                 Case { QStringLiteral("万栏"), true }, Case { marked, true } }) {
            const qsizetype from = app.log().size();
            QVERIFY2(app.click(shelfBook(c.title)), qPrintable(c.title));
            if (c.opens) {
                QVERIFY2(app.waitForLog(isFirstPage, from, 60000), qPrintable(c.title + lastLines(app.log(), 8)));
                app.key(QStringLiteral("Escape"));
            } else {
                QVERIFY2(app.waitForClickable({ QStringLiteral("readerError") }, 60000),
                    qPrintable(c.title + lastLines(app.log(), 8)));
                QVERIFY(app.click(QStringLiteral("返回书架")));
            }
            QVERIFY2(app.waitForClickable({ QStringLiteral("LibraryScreen") }, 30000), qPrintable(c.title));
            QVERIFY(app.running());
        }
        app.kill9();
    }
};

QTEST_GUILESS_MAIN(DesktopProgramTest)
#include "DesktopProgramTest.moc"
