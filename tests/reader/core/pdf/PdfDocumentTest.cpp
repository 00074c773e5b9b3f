/*
 * Tests PDF opening, page sizes, rendering, text, outlines, covers and font preparation on files
 * generated at the start of the run. initTestCase writes the shared fixtures into one temporary
 * directory: some through writePdf, some reworked by the qpdf tool, some from hand-written PDF
 * objects. Tests open these by name and collect asynchronous results with await, which also brings
 * errors back as exceptions. A message handler installed before the fixtures are made counts font
 * preparation lines for the whole run, so the last test can ask for exactly one, no matter which
 * test caused it.
 */
#include "reader/support/LibraryFixtures.h"
#include "reader/core/pdf/PdfCjkFontManager.h"
#include "reader/core/pdf/PdfDocument.h"
#include "reader/core/pdf/PdfOutlineReader.h"
#include "reader/core/pdf/PdfWorker.h"
#include "reader/data/PdfMetadataParser.h"

#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace veskly;
using namespace veskly::test;

namespace {

// Console lines of the font preparation, counted over the whole run.
int g_preparedLines = 0;
QtMessageHandler g_previousHandler = nullptr;

// Each message is passed on after counting, so the handler that was replaced still gets its
// output.
void countingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QStringLiteral("prepared fallback font: ")))
        ++g_preparedLines;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Counts pixels below the middle of the grey range. White or tinted paper and the faint edges of
// smoothed glyphs stay out of the count, so a blank page gives zero.
int darkPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    return count;
}

// Length covers the content alone, not the line breaks around it. The text stream below, for
// example, is 38 bytes long and gets /Length 38.
QByteArray stream(const QByteArray& content)
{
    return "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

} // namespace

class PdfDocumentTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Opening for writing empties an existing file, so a name can be used again, as the hostile
    // outline rows do. The file is closed on return, so its bytes are on disk before anything
    // opens it.
    void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Installed before any document is opened, because a preparation line printed earlier
        // would be missed.
        g_previousHandler = qInstallMessageHandler(countingHandler);
        QVERIFY(m_dir.isValid());
        // The second page has an image and no text, which the text test relies on. Its size
        // differs from the first page's, so mixed-up page indexes show.
        QVERIFY(writePdf(path(QStringLiteral("latin.pdf")),
            { { { 612, 792 }, QStringLiteral("Hello PDF world") }, { { 300, 400 }, {}, true } }));
        QVERIFY(writePdf(
            path(QStringLiteral("cjk.pdf")), { { { 595, 842 }, QStringLiteral("菜根谭 咬得菜根，百事可做") } }));
        QVERIFY(writePdf(path(QStringLiteral("tall.pdf")), { { { 100, 1000 }, QStringLiteral("x") } }));
        QVERIFY(
            writePdf(path(QStringLiteral("plain-secret.pdf")), { { { 612, 792 }, QStringLiteral("Secret words") } }));
        // The first password is the user's and the second the owner's, followed by the key length
        // in bits. The plain file is only the input for this step.
        QVERIFY(runTool(QStringLiteral("qpdf"),
            { QStringLiteral("--encrypt"), QStringLiteral("userpw"), QStringLiteral("ownerpw"), QStringLiteral("256"),
                QStringLiteral("--"), path(QStringLiteral("plain-secret.pdf")), path(QStringLiteral("secret.pdf")) }));
        // The tool counts pages from one, so this turns the first page and leaves the second as it
        // was. The tests see them as pages 0 and 1.
        QVERIFY(runTool(QStringLiteral("qpdf"),
            { QStringLiteral("--rotate=+90:1"), path(QStringLiteral("latin.pdf")),
                path(QStringLiteral("rotated.pdf")) }));
        // The header is well formed, so opening has to fail on the missing structure behind it.
        writeFile(QStringLiteral("garbage.pdf"), QByteArrayLiteral("%PDF-1.4\nthis is not really a pdf\n"));

        // References count the objects by their place in the list, from 1, so inserting one shifts
        // the numbers after it. Object 5 is the outline root, 6 and 7 are its two chapters, and 8
        // is a section below 6 that points to the second page.
        writeFile(QStringLiteral("outline.pdf"),
            rawPdf({
                "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>",
                "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                "<< /Type /Outlines /First 6 0 R /Last 7 0 R /Count 3 >>",
                "<< /Title (Chapter One) /Parent 5 0 R /Next 7 0 R /Dest [3 0 R /Fit] /First 8 0 R /Last 8 0 R /Count "
                "1 >>",
                "<< /Title (Chapter Two) /Parent 5 0 R /Prev 6 0 R /Dest [4 0 R /Fit] >>",
                "<< /Title (Section 1.1) /Parent 6 0 R /Dest [4 0 R /XYZ 0 100 0] >>",
            }));

        // CJK text in a font the file does not carry: the PDF library has to find a system font.
        writeFile(QStringLiteral("cjk-not-embedded.pdf"),
            rawPdf({
                "<< /Type /Catalog /Pages 2 0 R >>",
                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 240 160] /Resources << /Font << /F1 4 0 R >> >> "
                "/Contents 5 0 R >>",
                "<< /Type /Font /Subtype /Type0 /BaseFont /SimSun /Encoding /UniGB-UCS2-H /DescendantFonts [6 0 R] >>",
                stream("BT /F1 96 Tf 16 40 Td <4E2D6587> Tj ET"),
                "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /SimSun /CIDSystemInfo << /Registry (Adobe) "
                "/Ordering (GB1) /Supplement 2 >> /FontDescriptor 7 0 R /DW 1000 >>",
                "<< /Type /FontDescriptor /FontName /SimSun /Flags 6 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
                "/Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>",
            }));
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");

        QTest::newRow("missing") << QStringLiteral("absent.pdf") << QString() << int(PdfOpenError::Kind::FileNotFound)
                                 << QStringLiteral("PDF 文件不存在");
        QTest::newRow("damaged") << QStringLiteral("garbage.pdf") << QString() << int(PdfOpenError::Kind::InvalidFormat)
                                 << QStringLiteral("PDF 文件已损坏或格式不受支持");
        // The same file gives two kinds of error: an empty password means one is required, while a
        // wrong one is reported as incorrect.
        QTest::newRow("encrypted, no password")
            << QStringLiteral("secret.pdf") << QString() << int(PdfOpenError::Kind::PasswordRequired)
            << QStringLiteral("此 PDF 已加密，需要密码才能打开");
        QTest::newRow("encrypted, wrong password")
            << QStringLiteral("secret.pdf") << QStringLiteral("nope") << int(PdfOpenError::Kind::IncorrectPassword)
            << QStringLiteral("PDF 密码不正确");
    }

    void openFailures()
    {
        QFETCH(QString, file);
        QFETCH(QString, password);
        QFETCH(int, kind);
        QFETCH(QString, message);
        try {
            await(PdfDocument::open(path(file), password));
            // QFAIL records the failure and returns, so an unexpected success cannot pass. An
            // exception of another type is not caught here and also fails the test.
            QFAIL("opened");
        } catch (const PdfOpenError& e) {
            QCOMPARE(int(e.kind()), kind);
            QCOMPARE(e.message(), message);
        }
    }

    void encryptedFileOpensWithItsPassword()
    {
        // Either password must open the file. Reading a word from the page shows that the content
        // was decrypted too, not just the page count found.
        for (const QString& password : { QStringLiteral("userpw"), QStringLiteral("ownerpw") }) {
            const auto document = await(PdfDocument::open(path(QStringLiteral("secret.pdf")), password));
            QCOMPARE(document->pageCount(), 1);
            const PdfPageText text = await(document->pageText(0));
            QVERIFY2(text.text.contains(QStringLiteral("Secret")), qPrintable(text.text));
        }
    }

    // A long book opens with the sizes of the page to show and its neighbours; the others are read
    // after, and until then stand in with a size that was read.
    void pageSizesAroundTheFirstPageFirst()
    {
        QList<PdfPageSpec> pages;
        // The widths rise from 100 to 320 in steps of 20, so a page's size tells which page it was
        // taken from.
        for (int n = 0; n < 12; ++n)
            pages.append({ { 100.0 + 20 * n, 500 }, QStringLiteral("p") });
        const QString file = path(QStringLiteral("sizes.pdf"));
        QVERIFY(writePdf(file, pages));
        // Each page's size as an opening at that page reads it.
        QList<QSizeF> sizes;
        // The reference sizes are read back through the library, so rounding by the writer does
        // not matter in the comparisons below.
        for (int n = 0; n < 12; ++n)
            sizes.append(await(PdfDocument::open(file, {}, n))->pageSize(n));
        QVERIFY(sizes.first().width() < sizes.last().width());

        // Opening at page 8 reads two neighbours on either side, pages 6 to 10. Page 11 is three
        // away and still has to wait.
        const auto document = await(PdfDocument::open(file, {}, 8));
        QCOMPARE(document->pageCount(), 12);
        QVERIFY(!document->pageSizesComplete());
        for (int n = 6; n <= 10; ++n) {
            QVERIFY(document->isPageSizeRead(n));
            QCOMPARE(document->pageSize(n), sizes[n]);
        }
        QVERIFY(!document->isPageSizeRead(0) && !document->isPageSizeRead(11));
        // Page 6 is the lowest page read, so page 0 borrows a width of about 220 until its own of
        // about 100 is known.
        QCOMPARE(document->pageSize(0), sizes[6]); // a read size stands in
        await(PdfDocument::completePageSizes(document));
        QVERIFY(document->pageSizesComplete());
        for (int n = 0; n < 12; ++n)
            QCOMPARE(document->pageSize(n), sizes[n]);
        // Asking for a size past the last page gives an invalid size and does not throw, unlike
        // rendering such a page.
        QCOMPARE(document->pageSize(12), QSizeF());
    }

    void pageSizesAndRenderingOnWhite()
    {
        const auto document = await(PdfDocument::open(path(QStringLiteral("latin.pdf"))));
        QCOMPARE(document->pageCount(), 2);
        QCOMPARE(document->pageSize(0), QSizeF(612, 792));
        QCOMPARE(document->pageSize(1), QSizeF(300, 400));
        QCOMPARE(document->pageSize(2), QSizeF());

        // Half the page size in each direction, so the proportions are kept.
        const QImage page = await(document->render(0, QSize(306, 396)));
        QCOMPARE(page.size(), QSize(306, 396));
        QCOMPARE(page.format(), QImage::Format_RGB32);
        QCOMPARE(page.pixel(300, 390), qRgb(255, 255, 255)); // paper, not transparent black
        QVERIFY(darkPixels(page) > 50); // the text

        // The third argument is the paper colour. The pixel is taken near the corner, away from
        // the page's image, so it shows the bare paper.
        const QImage sepia = await(document->render(1, QSize(30, 40), QColor(0xf4, 0xec, 0xd8)));
        QCOMPARE(sepia.pixel(1, 1), qRgb(0xf4, 0xec, 0xd8));

        bool threw = false;
        try {
            // The document has two pages. The exception for an index out of range is carried by
            // the task and appears at the await.
            await(document->render(5, QSize(10, 10)));
        } catch (const std::out_of_range&) {
            threw = true;
        }
        QVERIFY(threw);
    }

    void pageTextWithCharacterBoxes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("expected"); // empty: the page has no text

        QTest::newRow("latin") << QStringLiteral("latin.pdf") << 0 << QStringLiteral("Hello PDF world");
        // The expected words start in the middle of the line, so their boxes have to be looked up
        // at the right offset and not from zero.
        QTest::newRow("cjk") << QStringLiteral("cjk.pdf") << 0 << QStringLiteral("咬得菜根，百事可做");
        QTest::newRow("image only") << QStringLiteral("latin.pdf") << 1 << QString();
    }

    void pageTextWithCharacterBoxes()
    {
        QFETCH(QString, file);
        QFETCH(int, page);
        QFETCH(QString, expected);

        const auto document = await(PdfDocument::open(path(file)));
        const PdfPageText text = await(document->pageText(page));
        // There is one box for each QChar of the text, so an index into the text is also an index
        // into the boxes. The loop below depends on this.
        QCOMPARE(text.charRects.size(), text.text.size());
        if (expected.isEmpty()) {
            // A page without text may still return white space, so the text is trimmed before the
            // check.
            QVERIFY(text.text.trimmed().isEmpty());
            return;
        }
        QVERIFY2(text.text.contains(expected), qPrintable(text.text));

        // Every visible character has a proper box on the page, in PDF space (y up), near the top
        // margin where the writer drew it.
        const QSizeF size = document->pageSize(page);
        const qsizetype at = text.text.indexOf(expected);
        for (qsizetype i = at; i < at + expected.size(); ++i) {
            if (text.text[i].isSpace())
                continue;
            const PdfRect r = text.charRects[i];
            QVERIFY2(r.left < r.right && r.top > r.bottom, qPrintable(QString(text.text[i])));
            QVERIFY(r.left >= 0 && r.right <= size.width());
            // Keeps the boxes in a band below the top edge. On a page 792 high they must lie
            // between 692 and 762, which would fail if y were measured downwards.
            QVERIFY(r.top <= size.height() - 30 && r.bottom >= size.height() - 100);
            // Boxes of spaces are not checked above, so they are not used as a reference for the
            // order either.
            if (i > at && !text.text[i - 1].isSpace())
                QVERIFY(r.left >= text.charRects[i - 1].left); // one line, left to right
        }
    }

    void rotationAndRotatedSizesAgree()
    {
        const auto document = await(PdfDocument::open(path(QStringLiteral("rotated.pdf"))));
        QCOMPARE(await(document->pageRotation(0)), 90);
        QCOMPARE(await(document->pageRotation(1)), 0);
        // A quarter turn swaps the sides, so 612 by 792 becomes 792 by 612. Page sizes are
        // reported as displayed, with the rotation already applied.
        QCOMPARE(document->pageSize(0), QSizeF(792, 612));
        // The text layer's boxes are in the same rotated space as the page size.
        const PdfPageText text = await(document->pageText(0));
        QVERIFY(!text.text.trimmed().isEmpty());
        for (const PdfRect& r : text.charRects) {
            // A box with both sides at zero marks a character without a place on the page, so
            // there is nothing to compare.
            if (r.left == 0 && r.right == 0)
                continue;
            QVERIFY(r.right <= 792 && r.top <= 612);
        }
        const QImage image = await(document->render(0, QSize(396, 306)));
        QVERIFY(darkPixels(image) > 20);
    }

    void outlineTree()
    {
        const auto document = await(PdfDocument::open(path(QStringLiteral("outline.pdf"))));
        const QList<PdfOutlineNode> outline = await(document->outline());
        QCOMPARE(outline.size(), 2);
        QCOMPARE(outline[0].title, QStringLiteral("Chapter One"));
        // Outline targets are zero-based page indexes held in an optional. The section points to
        // page 1 although its parent points to page 0, so each node must resolve its own target.
        QCOMPARE(outline[0].pageIndex, std::optional<int>(0));
        QCOMPARE(outline[0].children.size(), 1);
        QCOMPARE(outline[0].children[0].title, QStringLiteral("Section 1.1"));
        QCOMPARE(outline[0].children[0].pageIndex, std::optional<int>(1));
        QCOMPARE(outline[1].title, QStringLiteral("Chapter Two"));
        QCOMPARE(outline[1].pageIndex, std::optional<int>(1));

        const auto plain = await(PdfDocument::open(path(QStringLiteral("latin.pdf"))));
        // A file without an outline gives an empty list, not an error.
        QVERIFY(await(plain->outline()).isEmpty());
    }

    // Outlines that loop or nest without end come back bounded: no stack overflow, no endless
    // walk, and the worker free for the next call.
    void hostileOutlinesAreBounded_data()
    {
        QTest::addColumn<QByteArray>("pdf");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("depth");
        // The entry refers to itself both as next and as child, so it must be listed once and not
        // followed again.
        QTest::newRow("an entry that is its own sibling and child") << loopingOutlinePdf() << 1 << 1;
        // Each level holds one entry, so cutting the depth also fixes the total: both equal
        // maxDepth.
        QTest::newRow("50000 levels") << deepOutlinePdf(50000) << PdfOutlineReader::maxDepth
                                      << PdfOutlineReader::maxDepth;
        // All entries lie on one level, so here the limit on their number stops the walk and the
        // depth stays 1.
        QTest::newRow("50000 side by side") << wideOutlinePdf(50000) << PdfOutlineReader::maxEntries << 1;
    }

    void hostileOutlinesAreBounded()
    {
        QFETCH(QByteArray, pdf);
        QFETCH(int, entries);
        QFETCH(int, depth);
        writeFile(QStringLiteral("hostile-outline.pdf"), pdf);
        const auto document = await(PdfDocument::open(path(QStringLiteral("hostile-outline.pdf"))));
        const QList<PdfOutlineNode> outline = await(document->outline(), 60000);
        int count = 0;
        int deepest = 0;
        // The lambda calls itself through this variable, which therefore needs a declared type;
        // auto could not be used inside its own initialiser.
        std::function<void(const QList<PdfOutlineNode>&, int)> walk
            = [&](const QList<PdfOutlineNode>& nodes, int level) {
                  for (const PdfOutlineNode& node : nodes) {
                      ++count;
                      deepest = std::max(deepest, level);
                      QCOMPARE(node.pageIndex, std::optional<int>(0));
                      walk(node.children, level + 1);
                  }
              };
        // Top-level entries count as level 1, in line with the depth column.
        walk(outline, 1);
        QCOMPARE(count, entries);
        QCOMPARE(deepest, depth);
        // A further call on the same document has to finish, which it could not do if the outline
        // walk still occupied the worker.
        QCOMPARE(await(document->pageRotation(0)), 0);
    }

    void everyCallRunsOnTheOneWorkerThread()
    {
        std::vector<QCoro::Task<QThread*>> tasks;
        // All six jobs are created before the first is awaited, and each sleeps briefly, so a pool
        // of several threads would be likely to show more than one.
        for (int i = 0; i < 6; ++i)
            tasks.push_back(PdfWorker::instance().run([] {
                QThread::msleep(2);
                return QThread::currentThread();
            }));
        QThread* first = nullptr;
        for (auto& task : tasks) {
            QThread* thread = await(std::move(task));
            // The job must not run on the test's own thread, where rendering would hold up the
            // event loop.
            QVERIFY(thread != QThread::currentThread());
            if (!first)
                first = thread;
            QCOMPARE(thread, first);
        }
        QVERIFY(!PdfWorker::instance().isWorkerThread());
        // The question is answered for the calling thread: false when asked here, true when asked
        // from inside a job.
        QVERIFY(await(PdfWorker::instance().run([] { return PdfWorker::instance().isWorkerThread(); })));
    }

    void coverSize_data()
    {
        QTest::addColumn<QSizeF>("points");
        QTest::addColumn<QSize>("pixels");
        // The width is always 480 for a usable page and the height follows the proportions: 480 *
        // 792 / 612 = 621.2, giving 621.
        QTest::newRow("letter") << QSizeF(612, 792) << QSize(480, 621);
        // In proportion the height would be 4800. It is limited to 1080 while the width stays, so
        // the picture is squeezed and not cropped to fit.
        QTest::newRow("tall, squeezed") << QSizeF(100, 1000) << QSize(480, 1080);
        // In proportion the height would be 48, which is raised to the minimum of 160.
        QTest::newRow("wide, stretched") << QSizeF(1000, 100) << QSize(480, 160);
        // A side of zero or less gives an invalid size, which also avoids a division by zero.
        QTest::newRow("zero width") << QSizeF(0, 792) << QSize();
        QTest::newRow("negative height") << QSizeF(612, -1) << QSize();
    }

    void coverSize()
    {
        QFETCH(QSizeF, points);
        QFETCH(QSize, pixels);
        QCOMPARE(PdfMetadataParser::coverSize(points), pixels);
    }

    void coverOfFirstPage_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size"); // empty: no cover
        QTest::newRow("letter") << QStringLiteral("latin.pdf") << QSize(480, 621);
        QTest::newRow("tall") << QStringLiteral("tall.pdf") << QSize(480, 1080);
        // 480 * 842 / 595 = 679.3, giving 679.
        QTest::newRow("cjk") << QStringLiteral("cjk.pdf") << QSize(480, 679);
        QTest::newRow("encrypted") << QStringLiteral("secret.pdf") << QSize();
        QTest::newRow("damaged") << QStringLiteral("garbage.pdf") << QSize();
        QTest::newRow("missing") << QStringLiteral("absent.pdf") << QSize();
    }

    void coverOfFirstPage()
    {
        QFETCH(QString, file);
        QFETCH(QSize, size);
        const PdfMetadata metadata = await(PdfMetadataParser::parse(path(file)));
        // A file that cannot be opened yields metadata without a cover. parse reports no exception
        // for it, so one bad file need not stop its caller.
        QCOMPARE(metadata.cover.has_value(), !size.isEmpty());
        if (size.isEmpty())
            return;
        QVERIFY(metadata.cover->startsWith("\x89PNG"));
        const QImage image = QImage::fromData(*metadata.cover, "PNG");
        QCOMPARE(image.size(), size);
        // A pixel close to the far corner shows that the paper fills the whole image, including
        // the last rows and columns.
        QCOMPARE(image.pixel(size.width() - 2, size.height() - 2), qRgb(255, 255, 255));
        QVERIFY(darkPixels(image) > 0);
    }

    void cjkWithoutEmbeddedFontIsDrawnWithASystemFont()
    {
        // The page holds two characters, coded 4E2D and 6587, in a font that is named but not
        // included. At 240 by 160 points the 480 by 320 cover doubles the scale, so each 96-point
        // glyph is about 192 pixels wide.
        const PdfMetadata metadata = await(PdfMetadataParser::parse(path(QStringLiteral("cjk-not-embedded.pdf"))));
        QVERIFY(metadata.cover);
        const QImage image = QImage::fromData(*metadata.cover, "PNG");
        QCOMPARE(image.size(), QSize(480, 320));
        // Two 96-point ideographs cover a good part of the page; with no font they would be blank.
        QVERIFY2(darkPixels(image) > 2000, qPrintable(QString::number(darkPixels(image))));
    }

    void pdfHeaderCheck_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // null: no file
        QTest::addColumn<bool>("valid");
        QTest::newRow("header first") << QByteArrayLiteral("%PDF-1.7\n...") << true;
        // The header may follow other bytes, as long as all of it lies within the first 1024: here
        // it ends at byte 705.
        QTest::newRow("header after leading bytes") << QByteArray(700, 'j') + QByteArrayLiteral("%PDF-1.4\n") << true;
        QTest::newRow("header beyond the first 1024 bytes")
            << QByteArray(1100, 'j') + QByteArrayLiteral("%PDF-1.4\n") << false;
        // Only the first three characters of the five-byte header fit, as 1021 + 3 = 1024. The
        // search must not read on past the window to find the rest.
        QTest::newRow("header cut at the end of the window")
            << QByteArray(1021, 'j') + QByteArrayLiteral("%PDF-") << false;
        // Shorter than the header itself, so the check has to cope with a file that ends before a
        // full comparison is possible.
        QTest::newRow("four bytes") << QByteArrayLiteral("%PDF") << false;
        QTest::newRow("epub") << QByteArrayLiteral("PK\x03\x04mimetypeapplication/epub+zip") << false;
        QTest::newRow("no file") << QByteArray() << false;
    }

    void pdfHeaderCheck()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        // The row's name is part of the file name, so no row finds a file left by another. This
        // matters for the last row, which needs the file to be absent.
        const QString file = path(QStringLiteral("check-%1.pdf").arg(QTest::currentDataTag()));
        if (!bytes.isNull())
            writeFile(QFileInfo(file).fileName(), bytes);
        QCOMPARE(PdfMetadataParser::isValidPdfFile(file), valid);
    }

    void fontPreparationRunsOnceAndNamesTheFont()
    {
        QTemporaryDir fonts;
        const QString second = fonts.filePath(QStringLiteral("second.ttc"));
        // An empty file is enough, because findFont goes by existence and not by content.
        QFile(second).open(QIODevice::WriteOnly);
        // Candidates are tried in order and missing ones skipped, so the second path is returned.
        // When none exists the result is empty.
        QCOMPARE(PdfCjkFontManager::findFont({ fonts.filePath(QStringLiteral("first.ttc")), second }), second);
        QCOMPARE(PdfCjkFontManager::findFont({ fonts.filePath(QStringLiteral("none.ttc")) }), std::nullopt);

        // The first two calls overlap, as neither has been awaited yet, and the third comes after
        // they have finished. Both a preparation under way and a completed one must be shared.
        auto a = PdfCjkFontManager::prepare();
        auto b = PdfCjkFontManager::prepare();
        await(std::move(a));
        await(std::move(b));
        await(PdfCjkFontManager::prepare());
        // The machine running the test needs one of the known fonts installed, otherwise there is
        // no path to report.
        QVERIFY(PdfCjkFontManager::fontPath().has_value());
        const QString font = PdfCjkFontManager::fontPath().value_or(QString());
        QVERIFY2(QFileInfo(font).isFile(), qPrintable(font));

        // The counter also includes lines from earlier tests, so this holds for the whole process:
        // however many documents were opened before, the font was prepared once.
        QCOMPARE(g_preparedLines, 1);
    }
};

QTEST_MAIN(PdfDocumentTest)
#include "PdfDocumentTest.moc"
