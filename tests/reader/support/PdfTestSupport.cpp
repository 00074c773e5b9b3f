/*
 * Makes the PDF files when a PdfBooks is constructed, and stores highlights and page thoughts on
 * PDF books. book.pdf comes first because the qpdf tool derives the turned and the encrypted
 * copies from it, while outline.pdf is put together from object text. The steps share one success
 * flag, so a test should ask isValid() before it opens a path. The two store functions turn a page
 * into an anchor with PdfLocator and return once the repository's task has finished.
 */
#include "PdfTestSupport.h"

#include <QFile>

#include "reader/core/pdf/PdfLocator.h"
#include "reader/data/BookRepository.h"
#include "support/TestSupport.h"

namespace veskly::test {

PdfBooks::PdfBooks()
{
    QList<PdfPageSpec> pages;
    for (int n = 1; n <= 6; ++n) {
        PdfPageSpec page;
        if (n == 4) {
            page.image = true; // a scanned page: no text layer
        } else {
            page.runs.append({ QStringLiteral("Page %1 quick brown fox.").arg(n), QPointF(72, 120), 24 });
            page.runs.append({ QStringLiteral("Second line of words here"), QPointF(72, 160), 24 });
        }
        if (n == 2)
            page.runs.append({ QStringLiteral("中文测试文字在这里。"), QPointF(72, 300), 24 });
        pages.append(page);
    }
    // The chain stops at the first failure, so qpdf never runs on a missing book.pdf; without qpdf
    // installed the whole set is invalid. The lone "--" ends the encryption options before the
    // file names.
    m_ok = m_dir.isValid() && writePdf(path(QStringLiteral("book.pdf")), pages)
        && runTool(QStringLiteral("qpdf"),
            { QStringLiteral("--rotate=+90"), path(QStringLiteral("book.pdf")), path(QStringLiteral("rotated90.pdf")) })
        && runTool(QStringLiteral("qpdf"),
            { QStringLiteral("--rotate=+270"), path(QStringLiteral("book.pdf")),
                path(QStringLiteral("rotated270.pdf")) })
        && runTool(QStringLiteral("qpdf"),
            { QStringLiteral("--encrypt"), QStringLiteral("userpw"), QStringLiteral("ownerpw"), QStringLiteral("256"),
                QStringLiteral("--"), path(QStringLiteral("book.pdf")), path(QStringLiteral("secret.pdf")) });
    // Eight pages; outline: "第一章" → 1, a blank title → 5 with its child "小节" → 5, "附录" without a
    // destination.
    QList<QByteArray> objects {
        "<< /Type /Catalog /Pages 2 0 R /Outlines 11 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R] /Count 8 >>",
    };
    // An object's number is its place in the list: these pages become 3 to 10, the outline root 11
    // and its entries 12 to 15. Page 5 is therefore object 7. An object put in between would shift
    // every reference after it.
    for (int i = 0; i < 8; ++i)
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>");
    // The count of 4 is the three top entries plus the one open child.
    objects += {
        "<< /Type /Outlines /First 12 0 R /Last 15 0 R /Count 4 >>",
        "<< /Title <FEFF7B2C4E007AE0> /Parent 11 0 R /Next 13 0 R /Dest [3 0 R /Fit] >>",
        "<< /Title (   ) /Parent 11 0 R /Prev 12 0 R /Next 15 0 R /Dest [7 0 R /Fit] /First 14 0 R /Last 14 0 R "
        "/Count 1 >>",
        "<< /Title <FEFF5C0F8282> /Parent 13 0 R /Dest [7 0 R /XYZ 0 300 0] >>",
        "<< /Title <FEFF96445F55> /Parent 11 0 R /Prev 13 0 R >>",
    };
    QFile outline(path(QStringLiteral("outline.pdf")));
    // The file is closed, and its last bytes flushed, when the constructor returns.
    m_ok = m_ok && outline.open(QIODevice::WriteOnly) && outline.write(rawPdf(objects)) > 0;
}

void storePdfHighlight(const QString& bookId, const QString& id, HighlightType type, HighlightColor color, int page,
    const PdfPageRect& rect)
{
    Highlight h;
    h.id = id;
    h.bookId = bookId;
    h.type = type;
    h.color = color;
    h.cfiRange = PdfLocator::encodeHighlight(page, { rect });
    h.createdAt = QDateTime::currentDateTime();
    await(BookRepository().addHighlight(bookId, h));
}

// The thought is a highlight without text whose anchor names the page alone. Its note's id is
// derived from it: "t1" gives "t1-note".
void storePdfPageThought(const QString& bookId, const QString& id, int page, const QString& text)
{
    Highlight thought;
    thought.id = id;
    thought.bookId = bookId;
    thought.cfiRange = PdfLocator::encodePage(page);
    thought.chapterTitle = QStringLiteral("第 %1 页").arg(page);
    thought.origin = HighlightOrigin::chapter;
    thought.createdAt = QDateTime::currentDateTime();
    HighlightNote note;
    note.id = id + QStringLiteral("-note");
    note.content = text;
    note.createdAt = thought.createdAt;
    thought.notes = { note };
    await(BookRepository().addHighlight(bookId, thought));
}

} // namespace veskly::test
