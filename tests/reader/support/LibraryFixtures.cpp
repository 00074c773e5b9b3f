/*
 * Makes sample pictures and PDF files for tests. Ordinary PDFs are painted through QPdfWriter,
 * while those with unusual outlines or page trees are written object by object and put together by
 * rawPdf. Objects are numbered from 1 in list order and refer to each other by those numbers, so
 * inserting or moving one means changing the references too.
 */
#include "LibraryFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>

namespace veskly::test {

QByteArray sampleJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x3a, 0x5a, 0x80));
    QPainter painter(&image);
    // A lighter block on the plain ground: at 60 x 90 it starts at (10, 15) and measures 40 x 30.
    painter.fillRect(width / 6, height / 6, width * 2 / 3, height / 3, QColor(0xe0, 0xc0, 0x90));
    painter.end();
    return jpegBytes(image);
}

// A null image cannot be saved and gives empty bytes.
QByteArray jpegBytes(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

bool writePdf(const QString& path, const QList<PdfPageSpec>& pages)
{
    QPdfWriter writer(path);
    // At 72 dpi one painter unit is one point, so page sizes and positions below are all in
    // points.
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // The first page starts with the painter, so its size has to be set before begin(). value(0)
    // gives a default spec for an empty list instead of reading past its end.
    writer.setPageSize(QPageSize(pages.value(0).points, QPageSize::Point));
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    for (int i = 0; i < pages.size(); ++i) {
        const PdfPageSpec& page = pages[i];
        if (i > 0) {
            // The size applies to the page started after it, so it goes before newPage().
            writer.setPageSize(QPageSize(page.points, QPageSize::Point));
            writer.newPage();
        }
        if (page.image) {
            QImage image(200, 260, QImage::Format_RGB32);
            image.fill(QColor(0x20, 0x60, 0x40));
            // Leaves 36 points free on each side and stretches the picture to fit: a 612 x 792
            // page gets one of 540 x 720.
            painter.drawImage(QRectF(36, 36, page.points.width() - 72, page.points.height() - 72), image);
        }
        if (!page.text.isEmpty()) {
            // The first character picks the font for the whole text: 中 (U+4E2D) lies above the
            // limit and takes the CJK font.
            QFont font(page.text.at(0).unicode() > 0x2E80 ? QStringLiteral("Noto Sans CJK SC")
                                                          : QStringLiteral("DejaVu Sans"));
            font.setPointSizeF(18);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(QRectF(36, 36, page.points.width() - 72, page.points.height() - 72),
                Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, page.text);
        }
        // Each run is one unwrapped line placed by its baseline. Its text must not be empty, as
        // the font choice reads the first character.
        for (const PdfTextRun& run : page.runs) {
            QFont font(
                run.text.at(0).unicode() > 0x2E80 ? QStringLiteral("Noto Sans CJK SC") : QStringLiteral("DejaVu Sans"));
            font.setPointSizeF(run.size);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(run.baseline, run.text);
        }
    }
    return painter.end();
}

// Notes the byte offset of each object while writing, since the cross-reference table needs them.
// The first object starts at byte 15, right after the header, and is listed as 0000000015.
QByteArray rawPdf(const QList<QByteArray>& objects, int rootObject)
{
    QByteArray out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The table counts one entry more than there are objects, for the free entry 0. Every entry
    // must be exactly 20 bytes, including the space before the newline.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root " + QByteArray::number(rootObject)
        + " 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

namespace {

// The fixed objects take numbers 1 to 4, with the page as 3 and the outline root as 4, so the
// first outline entry is object 5.
QByteArray onePageWithOutline(const QList<QByteArray>& outlineEntries, int outlinesFirst, int outlinesLast)
{
    QList<QByteArray> objects {
        "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        "<< /Type /Outlines /First " + QByteArray::number(outlinesFirst) + " 0 R /Last "
            + QByteArray::number(outlinesLast) + " 0 R >>",
    };
    objects += outlineEntries;
    return rawPdf(objects);
}

} // namespace

// Object 5 is its own next, previous, first and last entry, so a walk that does not remember where
// it has been would never end.
QByteArray loopingOutlinePdf()
{
    return onePageWithOutline(
        { "<< /Title (Loop) /Parent 4 0 R /Next 5 0 R /Prev 5 0 R /First 5 0 R /Last 5 0 R /Count 1 /Dest [3 0 R /Fit] "
          ">>" },
        5, 5);
}

// Each entry is the only child of the one before. Depth 3 gives objects 5, 6 and 7, where 5 hangs
// from the root and 7 has no child. Depth must be at least 1, as the root points to 5.
QByteArray deepOutlinePdf(int depth)
{
    QList<QByteArray> entries;
    for (int i = 0; i < depth; ++i) {
        const int self = 5 + i;
        QByteArray entry = "<< /Title (Level " + QByteArray::number(i) + ") /Parent "
            + QByteArray::number(i ? self - 1 : 4) + " 0 R /Dest [3 0 R /Fit]";
        if (i + 1 < depth)
            entry += " /First " + QByteArray::number(self + 1) + " 0 R /Last " + QByteArray::number(self + 1)
                + " 0 R /Count 1";
        entries.append(entry + " >>");
    }
    return onePageWithOutline(entries, 5, 5);
}

// All entries are siblings under the root: width 3 chains 5, 6 and 7, and the root's last is 5 + 3
// - 1 = 7.
QByteArray wideOutlinePdf(int width)
{
    QList<QByteArray> entries;
    for (int i = 0; i < width; ++i) {
        const int self = 5 + i;
        QByteArray entry = "<< /Title (Entry " + QByteArray::number(i) + ") /Parent 4 0 R /Dest [3 0 R /Fit]";
        if (i > 0)
            entry += " /Prev " + QByteArray::number(self - 1) + " 0 R";
        if (i + 1 < width)
            entry += " /Next " + QByteArray::number(self + 1) + " 0 R";
        entries.append(entry + " >>");
    }
    return onePageWithOutline(entries, 5, 5 + width - 1);
}

QByteArray deepPageTreePdf(int depth)
{
    // Object 2 is the root of the tree, 3 … depth+1 the levels below it, depth+2 the page.
    QList<QByteArray> objects { "<< /Type /Catalog /Pages 2 0 R >>" };
    for (int level = 0; level < depth; ++level) {
        const int self = 2 + level;
        QByteArray node = "<< /Type /Pages /Kids [" + QByteArray::number(self + 1) + " 0 R] /Count 1";
        if (level > 0)
            node += " /Parent " + QByteArray::number(self - 1) + " 0 R";
        objects.append(node + " >>");
    }
    // With depth 3 the tree nodes are 2, 3 and 4, and the page is object 5 with parent 1 + 3 = 4.
    objects.append("<< /Type /Page /Parent " + QByteArray::number(1 + depth) + " 0 R /MediaBox [0 0 200 200] >>");
    return rawPdf(objects);
}

bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // False when the program cannot start or runs past 60 seconds; a process still running is
    // killed as the QProcess goes away.
    if (!process.waitForFinished(60000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace veskly::test
