// Hostile books through the program's own import and reading page, with the real reader kernel:
// small archives whose files inflate to hundreds of megabytes, broken books, and books that name
// files outside the data folder. Each ends with the page responsive, the program and its web
// processes below 1.5 GB at their peak, and no file outside the data folder opened.
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "reader/support/KernelPageSupport.h"
#include "reader/support/LibraryFixtures.h"
#include "platform/AppPaths.h"
#include "platform/PreferenceStore.h"
#include "reader/core/AppDatabase.h"
#include "reader/data/BookRepository.h"
#include "reader/data/ReadingStatsRepository.h"
#include "reader/features/reader/ReaderScreenState.h"
#include "reader/ui/reader/ReaderScreen.h"
#include "support/EpubBuilder.h"
#include "support/ProcessWatch.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::await;
using veskly::test::builtAssets;
using veskly::test::evaluate;
using veskly::test::shoot;
using veskly::test::waitUntil;
using veskly::test::ZipEntry;

// The data table keeps its values by meta type, so addColumn() and QFETCH need this list type to
// be known to it.
Q_DECLARE_METATYPE(QList<veskly::test::ZipEntry>)

namespace {

// 1,610,612,736 bytes. The LL suffix makes the product 64 bits wide from its first factor.
constexpr qint64 kMemoryBound = 1536LL * 1024 * 1024;
constexpr qint64 kMegabyte = 1024 * 1024;

// The default is the name book() gives its package entry. Another path yields a container that
// points at an entry the archive does not hold.
QByteArray container(const QString& packagePath = QStringLiteral("OEBPS/content.opf"))
{
    return veskly::test::containerXml(packagePath);
}

// The title goes into the XML unescaped, so a row can pass "&e9;" as a live entity reference or
// put raw control characters there. Rows also add to the result by replacing "</spine>" and
// "</manifest>", so both tags must stay in the text exactly once.
QByteArray package(const QString& title)
{
    return QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\">\n"
        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:identifier "
        "id=\"uid\">urn:uuid:hostile</dc:identifier>"
        "<dc:title>%1</dc:title><dc:language>zh</dc:language></metadata>\n<manifest>\n"
        "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
        "<item id=\"c1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
        "<item id=\"c2\" href=\"ch2.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
        "<item id=\"c3\" href=\"ch3.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
        "<item id=\"pic\" href=\"pic.png\" media-type=\"image/png\"/>\n"
        "</manifest>\n<spine><itemref idref=\"c1\"/><itemref idref=\"c2\"/><itemref "
        "idref=\"c3\"/></spine>\n</package>\n")
        .arg(title)
        .toUtf8();
}

// The first label is escaped for XML, so its parsed text is "<b>粗</b> &amp;", markup and entity
// included. The row with 100,000 entries inserts before "</ol></nav>", which must therefore remain
// unbroken here.
QByteArray navigation()
{
    return QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
        "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>目录</title></head><body>"
        "<nav epub:type=\"toc\"><ol><li><a href=\"ch1.xhtml\">第一章 &lt;b&gt;粗&lt;/b&gt; &amp;amp;</a></li>"
        "<li><a href=\"ch2.xhtml\">第二章</a></li><li><a "
        "href=\"ch3.xhtml\">第三章</a></li></ol></nav></body></html>\n");
}

// The body is inserted as it stands, so a caller can pass markup, entity references or a million
// elements. The XML declaration at the start is what withDoctype() looks for.
QByteArray chapter(const QString& body)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                          "<head><title>章</title></head><body>%1</body></html>\n")
        .arg(body)
        .toUtf8();
}

// The first chapter names files outside the data folder in every way a page can.
QString reachingOut(const QString& sentinel)
{
    // One file is named in three forms: as a file URL, as an absolute path and as a path climbing
    // out of the book.
    const QString url = QUrl::fromLocalFile(sentinel).toString();
    QString relative;
    // Going up from the root stays at the root, so more steps than the real depth do no harm,
    // while too few would miss the file.
    for (int i = 0; i < 12; ++i)
        relative += QStringLiteral("../");
    // Drops the leading slash, so "/tmp/a/photo.png" becomes twelve "../" followed by
    // "tmp/a/photo.png".
    relative += sentinel.mid(1);
    return QStringLiteral("<h1>第一章</h1><p>山不在高，有仙则名。</p>"
                          "<p><img src=\"%1\"/><img src=\"%2\"/><img src=\"%3\"/><img src=\"pic.png\"/></p>"
                          "<p><a href=\"%1\">链接</a></p><iframe src=\"%1\"></iframe><object data=\"%1\"></object>"
                          "<link rel=\"stylesheet\" href=\"%1\"/>")
        .arg(url, sentinel, relative);
}

// Builds a complete, readable book of eight entries and then swaps in the given ones by name, so
// that a row states only what is wrong with it. A name the book does not have yet is simply added.
QList<ZipEntry> book(const QString& sentinel, QList<ZipEntry> replace = {})
{
    QList<ZipEntry> entries { epubMimetypeEntry(), { QStringLiteral("META-INF/container.xml"), container() },
        { QStringLiteral("OEBPS/content.opf"), package(QStringLiteral("敌意之书")) },
        { QStringLiteral("OEBPS/nav.xhtml"), navigation() },
        { QStringLiteral("OEBPS/ch1.xhtml"), chapter(reachingOut(sentinel)) },
        { QStringLiteral("OEBPS/ch2.xhtml"), chapter(QStringLiteral("<p>第二章。</p>")) },
        { QStringLiteral("OEBPS/ch3.xhtml"), chapter(QStringLiteral("<p>第三章。</p>")) },
        { QStringLiteral("OEBPS/pic.png"), veskly::test::sampleJpeg(40, 40) } };
    for (const ZipEntry& r : replace) {
        // The old entry is removed first, or the archive would hold two of the same name. The new
        // one goes to the end; the mimetype entry stays first as long as no row replaces it.
        entries.removeIf([&](const ZipEntry& e) { return e.name == r.name; });
        entries.append(r);
    }
    return entries;
}

// Declarations that expand to 10^9 copies of a word, and a use of them.
QString laughs(const QString& root)
{
    // The name after DOCTYPE is the root element of the document that will carry it: html for a
    // chapter, package for the package document.
    QString out = QStringLiteral("<!DOCTYPE %1 [\n<!ENTITY e0 \"哈\">\n").arg(root);
    // Each entity is ten references to the one before: e1 stands for 10 words, e2 for 100, and e9
    // for 1,000,000,000. The declarations themselves take less than a kilobyte.
    for (int i = 1; i < 10; ++i)
        out += QStringLiteral("<!ENTITY e%1 \"%2\">\n").arg(i).arg(QStringLiteral("&e%1;").arg(i - 1).repeated(10));
    return out + QStringLiteral("]>\n");
}

// A doctype has to stand after the XML declaration and before the root element. The document must
// begin with a declaration, as those from package() and chapter() do.
QByteArray withDoctype(const QByteArray& document, const QString& doctype)
{
    QByteArray out = document;
    const qsizetype end = out.indexOf("?>") + 2;
    return out.insert(end, "\n" + doctype.toUtf8());
}

// Describes an entry as one unit and a repeat count, so hundreds of megabytes need not be built in
// memory here. The unit must not be empty, because its size is the divisor.
ZipEntry inflating(const QString& name, const QByteArray& unit, qint64 megabytes)
{
    // The count rounds down: 100 MB of a 4096-byte unit is 104,857,600 / 4096 = 25,600 copies,
    // while a unit that does not divide evenly ends slightly short.
    return { name, unit, false, megabytes * kMegabyte / unit.size() };
}

// The text of the chapter on show (the kernel's chapter-thought marker aside), and whether the
// engine put an XML error box into it.
QString chapterText(ReaderScreen* screen)
{
    // Works on a clone of each body, so removing the markers leaves the page itself as it was.
    // Texts of several views are joined with a bar, and trimming turns a blank chapter into an
    // empty string.
    return evaluate(screen,
        QStringLiteral(
            "VK.state.rendition.manager.views.all().map(v => { const b = v.contents.document.body.cloneNode(true);"
            " b.querySelectorAll('.vk-chapter-note').forEach(n => n.remove()); return b.textContent; }).join('|')"))
        .toString()
        .trimmed();
}

// A browser engine that meets malformed XHTML inserts a parsererror element into the document. The
// sum over the views is 0 when no such box is on show.
int parserErrors(ReaderScreen* screen)
{
    return evaluate(screen,
        QStringLiteral("VK.state.rendition.manager.views.all().reduce((n, v) =>"
                       " n + v.contents.document.getElementsByTagName('parsererror').length, 0)"))
        .toInt();
}

} // namespace

// Each row of hostileBook_data() is one run of hostileBook(): write the archive, import it, open
// the reading page, check the chapters or the error view, then check memory and opened files.
class HostileBookTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_files;
    QTemporaryDir m_outside; // stands for the rest of the user's files
    // The same path goes into the first chapter of the books and into the watch, so an access
    // through any of its forms is noticed.
    QString m_sentinel;
    std::unique_ptr<veskly::test::FileOpenWatch> m_watch;

private slots:
    void initTestCase()
    {
        // The real kernel is needed for these tests. A skip in initTestCase() skips the whole
        // class instead of failing each row.
        if (!QFileInfo::exists(builtAssets() + QStringLiteral("/reader/index.html")))
            QSKIP("the reader kernel's assets are not built");
        // Set before the first reading page is made, so that it loads the built kernel.
        AppPaths::setAssetsDirOverride(builtAssets());
        m_sentinel = m_outside.filePath(QStringLiteral("private/photo.png"));
        m_watch = std::make_unique<veskly::test::FileOpenWatch>();
        QVERIFY(m_watch->addSentinel(m_sentinel));
    }

    // Runs after initTestCase(), so the sentinel's path is already known when the books are built.
    void hostileBook_data()
    {
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<QString>("error"); // empty: the book opens
        QTest::addColumn<QStringList>("shown"); // what the second and the third chapter show
        // These messages are compared word for word with the page's error text.
        const QString tooLarge = QStringLiteral("书中的文件过大，无法打开");
        const QString unreadable = QStringLiteral("书籍文件已损坏，或不是有效的 EPUB 文件");
        const QString s = m_sentinel;

        QTest::newRow("a chapter inflating to 200 MB, a picture to 100 MB")
            << book(s,
                   { inflating(QStringLiteral("OEBPS/ch2.xhtml"),
                         QStringLiteral("<p>山不在高，有仙则名。</p>\n").toUtf8(), 200),
                       inflating(QStringLiteral("OEBPS/pic.png"), QByteArray(4096, '\0'), 100) })
            << QString() << QStringList { QStringLiteral("本章内容过大，无法显示"), QStringLiteral("第三章。") };
        // Repeated item lines are no valid package, yet the size message is expected and not the
        // one for a damaged file. The limit therefore has to apply before the content is judged.
        QTest::newRow("a package document of 400 MB") << book(s,
            { inflating(QStringLiteral("OEBPS/content.opf"),
                "<item id=\"x\" href=\"x.xhtml\" media-type=\"application/xhtml+xml\"/>\n", 400) })
                                                      << tooLarge << QStringList();
        QTest::newRow("a container of 64 MB") << book(s,
            { inflating(QStringLiteral("META-INF/container.xml"),
                "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n", 64) })
                                              << tooLarge << QStringList();
        // The container and the package are intact here, so the size is noticed only at the
        // navigation document they lead to.
        QTest::newRow("a navigation document of 64 MB")
            << book(s, { inflating(QStringLiteral("OEBPS/nav.xhtml"), "<li><a href=\"ch1.xhtml\">x</a></li>\n", 64) })
            << tooLarge << QStringList();
        // The archive still has its package under the usual name. The container points elsewhere,
        // and the book must be refused, not opened by guesswork.
        QTest::newRow("a container naming no package")
            << book(s, { { QStringLiteral("META-INF/container.xml"), container(QStringLiteral("OEBPS/gone.opf")) } })
            << unreadable << QStringList();
        // Books that never opened while their page grew.
        QTest::newRow("entity expansion in a chapter")
            << book(s,
                   { { QStringLiteral("OEBPS/ch2.xhtml"),
                       withDoctype(chapter(QStringLiteral("<p>&e9;</p>")), laughs(QStringLiteral("html"))) } })
            << QString() << QStringList { QString(), QStringLiteral("第三章。") };
        // The reference stands in the title, so reading the metadata alone would already trigger
        // the expansion.
        QTest::newRow("entity expansion in the package") << book(s,
            { { QStringLiteral("OEBPS/content.opf"),
                withDoctype(package(QStringLiteral("&e9;")), laughs(QStringLiteral("package"))) } })
                                                         << unreadable << QStringList();
        QString manyEntries;
        // All entries point to the first chapter, so the length of the contents is the only thing
        // wrong with this book.
        for (int i = 0; i < 100000; ++i)
            manyEntries += QStringLiteral("<li><a href=\"ch1.xhtml\">第%1节</a></li>").arg(i);
        QTest::newRow("a contents of 100,000 entries") << book(s,
            { { QStringLiteral("OEBPS/nav.xhtml"),
                QString::fromUtf8(navigation())
                    .replace(QStringLiteral("</ol></nav>"), manyEntries + QStringLiteral("</ol></nav>"))
                    .toUtf8() } }) << QStringLiteral("书的目录过大，无法打开")
                                                       << QStringList();
        // The same chapter is listed 50,000 more times, making a spine of 50,003 places from only
        // three chapter files.
        QTest::newRow("a spine of 50,000 chapters") << book(s,
            { { QStringLiteral("OEBPS/content.opf"),
                QString::fromUtf8(package(QStringLiteral("长脊")))
                    .replace(QStringLiteral("</spine>"),
                        QStringLiteral("<itemref idref=\"c2\"/>").repeated(50000) + QStringLiteral("</spine>"))
                    .toUtf8() } }) << QStringLiteral("书的章节过多，无法打开")
                                                    << QStringList();
        // Four million bytes of text, about one fiftieth of the 200 MB chapter above, but a
        // million elements to lay out. The same message is expected, and the chapter after it must
        // still open.
        QTest::newRow("a chapter of a million elements")
            << book(s, { { QStringLiteral("OEBPS/ch2.xhtml"), chapter(QStringLiteral("<i/>").repeated(1000000)) } })
            << QString() << QStringList { QStringLiteral("本章内容过大，无法显示"), QStringLiteral("第三章。") };
        // A style sheet of the book's own that lays every page out in a million columns, and a
        // grid of a million tracks, over a chapter long enough to fill them.
        const QByteArray columns = "html, body { column-count: 1000000 !important; column-width: 1px !important; "
                                   "column-gap: 0 !important; }\n"
                                   "div { display: grid; grid-template-columns: repeat(1000000, 1px); }\n";
        // The sheet is a new entry, so the manifest has to list it and the chapter has to link it.
        // Unlike the row before, this chapter must show its own text and not the message for one
        // too large.
        QTest::newRow("a million columns and grid tracks") << book(s,
            { { QStringLiteral("OEBPS/style.css"), columns },
                { QStringLiteral("OEBPS/content.opf"),
                    QString::fromUtf8(package(QStringLiteral("分栏")))
                        .replace(QStringLiteral("</manifest>"),
                            QStringLiteral("<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/></manifest>"))
                        .toUtf8() },
                { QStringLiteral("OEBPS/ch2.xhtml"),
                    chapter(QStringLiteral("<link rel=\"stylesheet\" href=\"style.css\"/><div><p>第二章。</p></div>")
                        + QStringLiteral("<p>山不在高，有仙则名。水不在深，有龙则灵。</p>").repeated(400)) } })
                                                           << QString()
                                                           << QStringList { QStringLiteral("第二章。"),
                                                                  QStringLiteral("第三章。") };
        QList<ZipEntry> manyFiles = book(s);
        // With the eight of the book itself this makes 12,008 entries. The added ones are empty
        // and unlisted in the manifest, so only their number counts.
        for (int i = 0; i < 12000; ++i)
            manyFiles.append({ QStringLiteral("x/%1").arg(i), QByteArray(), true });
        QTest::newRow("12,000 archive entries")
            << manyFiles << QStringLiteral("书中的文件过多，无法打开") << QStringList();
        // XML 1.0 forbids both characters, so a strict parser would reject the package. The book
        // is expected to open all the same.
        QTest::newRow("control characters in the title")
            << book(s, { { QStringLiteral("OEBPS/content.opf"), package(QStringLiteral("控制\x01字\x1f符")) } })
            << QString() << QStringList { QStringLiteral("第二章。"), QStringLiteral("第三章。") };
        // The second chapter has no bytes at all. The third leaves tags open and uses &nbsp;,
        // which XML does not define. Both are expected as empty pages, without an error box.
        QTest::newRow("empty and broken chapters") << book(s,
            { { QStringLiteral("OEBPS/ch2.xhtml"), QByteArray() },
                { QStringLiteral("OEBPS/ch3.xhtml"), "<html><body><p>未闭合 &nbsp; <b>粗</p>" } })
                                                   << QString() << QStringList { QString(), QString() };
    }

    void hostileBook()
    {
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(QString, error);
        QFETCH(QStringList, shown);
        // The row's name, cut to 24 characters, names the file. The rows remain distinct: the two
        // entity rows end in "in a ch" and "in the ".
        const QString path
            = m_files.filePath(QString::fromLatin1(QTest::currentDataTag()).left(24) + QStringLiteral(".epub"));
        QVERIFY(veskly::test::writeZip(path, entries));
        // A small archive shows that high memory use would come from unpacking and laying out, not
        // from the size of the file.
        QVERIFY2(QFileInfo(path).size() < 2 * kMegabyte, "the fixture itself stays small");

        // Created before the import, so the peak can take in the import as well as the reading
        // page.
        veskly::test::ProcessTreeMemory memory;
        // The import reads the package on a worker with its limits; the shelf's load then leaves it.
        const Book imported = await(BookRepository().importBook(path), 120000);
        await(BookRepository().loadBooks());

        // Held by pointer so that it can be destroyed before the stored sessions are checked.
        auto screen = std::make_unique<ReaderScreen>(imported);
        screen->resize(900, 700);
        screen->show();
        ReaderScreenState* s = screen->state();
        // Accepts either outcome, so a row with the wrong one fails below with a clear message and
        // not by running out of time.
        QVERIFY2(waitUntil([&] { return s->errorText() || (!s->isLoading() && s->chapterPage() > 0); }, 60000),
            "neither a page nor the error view");
        if (error.isEmpty()) {
            QVERIFY2(!s->errorText(), qPrintable(s->errorText().value_or(QString())));
            // Every chapter can be reached; a chapter beyond its limit says so, a broken one is empty.
            for (int i = 0; i < 2; ++i) {
                // Taken before the jump, because a changed position is the sign that the jump has
                // landed.
                const QString before = s->positionCfi().value_or(QString());
                // The rounds 0 and 1 open ch2.xhtml and ch3.xhtml, matching the two texts in
                // `shown`.
                s->jumpToLocationWithAnchor(QStringLiteral("ch%1.xhtml").arg(i + 2));
                QVERIFY(waitUntil([&] { return s->positionCfi().value_or(QString()) != before; }, 30000));
                // An expected empty chapter needs its own test, since contains() is true of every
                // text when given an empty string.
                const auto showsIt = [&] {
                    const QString text = chapterText(screen.get());
                    return shown[i].isEmpty() ? text.isEmpty() : text.contains(shown[i]);
                };
                // The text is polled because it may follow the change of position. On failure the
                // first 200 characters on show are printed.
                QVERIFY2(waitUntil(showsIt, 15000), qPrintable(chapterText(screen.get()).left(200)));
                QCOMPARE(parserErrors(screen.get()), 0);
                shoot(screen.get(), QStringLiteral("hostile-%1-ch%2").arg(QTest::currentDataTag()).arg(i + 2));
            }
            QVERIFY(s->tracker());
        } else {
            QCOMPARE(*s->errorText(), error);
            QVERIFY(screen->errorView()->isVisible());
            auto* back = screen->findChild<QPushButton*>(QStringLiteral("readerErrorBack"));
            QVERIFY(back && back->isVisible());
            QCOMPARE(back->text(), QStringLiteral("返回书架"));
            shoot(screen.get(), QStringLiteral("hostile-%1").arg(QTest::currentDataTag()));
            // A book that did not open has no tracker, so no reading time should be counted for
            // it.
            QVERIFY(!s->tracker());
        }

        // Still responsive: the window's loop runs and the kernel answers.
        QCOMPARE(evaluate(screen.get(), QStringLiteral("6 * 7")).toInt(), 42);
        // Destroying the screen first lets a session that closing might store show up in the check
        // below.
        screen.reset();
        if (!error.isEmpty()) {
            const auto rows = await(ReadingStatsRepository(sharedDatabase()).allSessions());
            QVERIFY(std::none_of(
                rows.begin(), rows.end(), [&](const ReadingSession& r) { return r.bookId == imported.id; }));
        }
        // Checked for opened and refused books alike; a refusal that first unpacked everything
        // would fail here.
        QVERIFY2(memory.peakBytes() < kMemoryBound,
            qPrintable(QStringLiteral("peak %1 MB").arg(memory.peakBytes() / kMegabyte)));
        qInfo("%s: peak of the process tree %lld MB", QTest::currentDataTag(), memory.peakBytes() / kMegabyte);
        // Comes last, after the import, the page and its closing have all had their chance to open
        // the file.
        QCOMPARE(m_watch->opened(), QStringList());
    }
};

QTEST_MAIN(HostileBookTest)
#include "HostileBookTest.moc"
