#pragma once

#include <QList>
#include <QPointF>
#include <QString>

#include <optional>
#include <utility>

#include "reader/core/pdf/PdfDocument.h"
#include "reader/core/pdf/PdfPageRect.h"
#include "reader/data/Highlight.h"

namespace veskly {

// One character of a page while it is put in reading order.
struct PdfVisualChar {
    QString text; // one UTF-16 code unit
    PdfPageRect rect;
};

// Whether a page's text layer can serve a selection.
enum class PdfPageTextHealth { ok, noTextLayer, brokenEncoding };

// A page's text in reading order with one page-fraction rectangle per character.
struct PdfOrderedText {
    QString text;
    PdfPageRects rects;
};

// Turns a page's text layer into what selection needs: boxes in page fractions, characters in
// reading order, line boxes, hit tests, the first range of a long press and a verdict on the text.
// Pure functions.
class PdfTextGeometry {
public:
    static constexpr double longPressHitDistance = 0.055;
    static constexpr double handleDragHitDistance = 0.12;

    // A box in PDF points (origin bottom-left, y up) of a page of the given size; the zero
    // rectangle when it cannot be converted.
    static PdfPageRect normalizePdfRect(const PdfRect& box, double pageWidth, double pageHeight);
    static PdfOrderedText sortInReadingOrder(const QString& text, const PdfPageRects& rects);
    static PdfPageRects mergeCharRectsIntoLines(const PdfPageRects& rects);
    static std::optional<int> hitTestCharIndex(
        const PdfPageRects& rects, QPointF point, double maxDistance = longPressHitDistance);
    static std::optional<Highlight> hitTestHighlight(const QList<Highlight>& highlights, QPointF point);
    // Both inclusive.
    static std::pair<int, int> expandInitialSelection(const QString& text, int index);
    static PdfPageTextHealth evaluatePageTextHealth(const QString& text);

    // A page shown turned by /Rotate (90, 180 or 270, clockwise) has its text running down or up the
    // screen. Ordering and hit tests work on the upright page; these turn page fractions between
    // the page as shown and the page upright.
    static PdfPageRect toUpright(const PdfPageRect& shown, int rotation);
    static PdfPageRect toShown(const PdfPageRect& upright, int rotation);
    static QPointF toUpright(QPointF shown, int rotation);
    static bool looksLikeBrokenCmap(const QString& text);
};

} // namespace veskly
