#pragma once

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>

#include "reader/core/pdf/PdfPageRect.h"
#include "reader/data/Highlight.h"

class QPainter;

namespace veskly {

// Draws a page's stored highlights, and the current selection, over a rendered page. Both display
// modes use it: the paged page view with its whole page box, the scroll view with each page's
// rectangle on screen. Distances are in the canvas's units, so they scale with any zoom of it.
class PdfHighlightPainter {
public:
    static constexpr QRgb selectionColor = 0x444A90E2;
    static constexpr double markerOpacity = 0.28;
    static constexpr double straightWidth = 2.0;
    static constexpr double wavyWidth = 1.6;
    static constexpr double waveSpan = 3.0;
    static constexpr double waveAmplitude = 1.6;

    // A highlight as drawn: its style and its rectangles, read from its locator once.
    struct Mark {
        HighlightType type = HighlightType::marker;
        HighlightColor color = HighlightColor::yellow;
        PdfPageRects rects;
        bool operator==(const Mark&) const = default;
    };
    // The marks of the highlights that draw anything, in list order: page thoughts and page-only
    // locators give none.
    static QList<Mark> marksOf(const QList<Highlight>& highlights);

    PdfHighlightPainter(const QList<Highlight>& highlights, PdfPageRects selection,
        QColor selectionColour = QColor::fromRgba(selectionColor))
        : m_marks(marksOf(highlights))
        , m_selection(std::move(selection))
        , m_selectionColour(selectionColour)
    {
    }

    // Nothing for an empty or negative size.
    void paint(QPainter& painter, QSizeF size) const;

    // target stands for the whole page.
    static void drawHighlightsOnRect(QPainter& painter, const QList<Highlight>& highlights, const QRectF& target,
        const PdfPageRects& selection = {});
    // The same with the locators read already, for views that paint a page many times.
    static void drawMarksOnRect(
        QPainter& painter, const QList<Mark>& marks, const QRectF& target, const PdfPageRects& selection = {});

    // The wavy underline under a line box of the canvas: quadratic curves of 3 along a base line 1.5
    // below the box, bending up and down by turns; the last one ends at the box's right edge.
    static QPainterPath wavyUnderline(const QRectF& box);

private:
    QList<Mark> m_marks;
    PdfPageRects m_selection;
    QColor m_selectionColour;
};

} // namespace veskly
