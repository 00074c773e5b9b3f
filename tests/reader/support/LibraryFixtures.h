#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

namespace veskly::test {

// A JPEG of the given size with some drawing on it.
QByteArray sampleJpeg(int width = 300, int height = 450);
// The picture as JPEG bytes.
QByteArray jpegBytes(const QImage& image, int quality = 85);

// Text drawn at a known place: the baseline's left end in points from the page's top-left corner.
struct PdfTextRun {
    QString text;
    QPointF baseline;
    double size = 18;
};

struct PdfPageSpec {
    QSizeF points { 612, 792 };
    QString text; // drawn with the default font unless empty
    bool image = false; // an image covering most of the page, no text
    QList<PdfTextRun> runs;
};

// A PDF made with QPdfWriter; each page as given.
bool writePdf(const QString& path, const QList<PdfPageSpec>& pages);

// A PDF assembled by hand from object bodies (object 1 first); the catalog is object rootObject.
QByteArray rawPdf(const QList<QByteArray>& objects, int rootObject = 1);

// Hostile PDFs, each a one-page book but for its outside structure.
// An outline whose first entry is its own next sibling and its own first child.
QByteArray loopingOutlinePdf();
// An outline of distinct entries, each the only child of the one before, `depth` deep; or `width`
// entries side by side.
QByteArray deepOutlinePdf(int depth);
QByteArray wideOutlinePdf(int width);
// A page tree `depth` levels deep above its one page.
QByteArray deepPageTreePdf(int depth);

// Runs a program and waits; true when it exits with 0.
bool runTool(const QString& program, const QStringList& arguments);

} // namespace veskly::test
