/*
 * Turns highlights into marks and draws them with the selection onto a page rectangle. Reading the
 * locators is kept apart from drawing: the constructor reads them once for repeated paint() calls,
 * while drawHighlightsOnRect() reads them on each call. Both ways end in drawMarksOnRect(), which
 * maps every rectangle into the target, so the same marks fit a page drawn at any size.
 */
#include "PdfHighlightPainter.h"

#include "reader/core/pdf/PdfLocator.h"
#include "reader/features/reader/HighlightColors.h"

#include <QPainter>

#include <algorithm>

namespace veskly {

void PdfHighlightPainter::paint(QPainter& painter, QSizeF size) const
{
    if (size.width() <= 0 || size.height() <= 0)
        return;
    // The page's top left corner is expected at the painter's origin.
    drawMarksOnRect(painter, m_marks, QRectF(QPointF(0, 0), size), m_selection);
}

// A box from 10 to 17 with its bottom at 20 has its base line at 21.5 and curves ending at 13, 16
// and 17. An empty box gives no curve.
QPainterPath PdfHighlightPainter::wavyUnderline(const QRectF& box)
{
    const double baseY = box.bottom() + 1.5;
    QPainterPath path(QPointF(box.left(), baseY));
    double x = box.left();
    bool up = true;
    while (x < box.right()) {
        const double end = std::min(x + waveSpan, box.right());
        // This is the control point, not the peak: a quadratic curve reaches half as far, so the
        // wave swings 0.8 to either side of the base line.
        const double controlY = up ? baseY - waveAmplitude : baseY + waveAmplitude;
        path.quadTo(QPointF((x + end) / 2, controlY), QPointF(end, baseY));
        x = end;
        up = !up;
    }
    return path;
}

QList<PdfHighlightPainter::Mark> PdfHighlightPainter::marksOf(const QList<Highlight>& highlights)
{
    QList<Mark> marks;
    for (const Highlight& h : highlights) {
        if (h.origin == HighlightOrigin::chapter)
            continue; // a page thought has nothing on the page
        PdfPageRects rects = PdfLocator::parseRects(h.cfiRange);
        if (!rects.isEmpty())
            marks.append(Mark { h.type, h.color, std::move(rects) });
    }
    return marks;
}

void PdfHighlightPainter::drawHighlightsOnRect(
    QPainter& painter, const QList<Highlight>& highlights, const QRectF& target, const PdfPageRects& selection)
{
    drawMarksOnRect(painter, marksOf(highlights), target, selection);
}

void PdfHighlightPainter::drawMarksOnRect(
    QPainter& painter, const QList<Mark>& marks, const QRectF& target, const PdfPageRects& selection)
{
    if (marks.isEmpty() && selection.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Marks are drawn in list order, so where two overlap the later one lies on top.
    for (const Mark& m : marks) {
        const QColor colour = QColor::fromRgba(highlightColorRgb(m.color));
        for (const PdfPageRect& r : m.rects) {
            const QRectF box = r.mappedInto(target);
            switch (m.type) {
            case HighlightType::marker: {
                QColor fill = colour;
                // Replaces the colour's own alpha, so the text under a marker stays readable; the
                // two underlines use the colour as it is.
                fill.setAlphaF(markerOpacity);
                painter.setPen(Qt::NoPen);
                painter.setBrush(fill);
                painter.drawRoundedRect(box, 2, 2);
                break;
            }
            case HighlightType::straight:
                painter.setPen(QPen(colour, straightWidth, Qt::SolidLine, Qt::RoundCap));
                painter.drawLine(QPointF(box.left(), box.bottom() + 1), QPointF(box.right(), box.bottom() + 1));
                break;
            case HighlightType::wavy:
                painter.setPen(QPen(colour, wavyWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                // An earlier marker leaves its brush set, and drawPath() would fill the wave's
                // bends with it.
                painter.setBrush(Qt::NoBrush);
                painter.drawPath(wavyUnderline(box));
                break;
            }
        }
    }
    // Drawn last, so the selection shows over existing highlights.
    if (!selection.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(selectionColor));
        for (const PdfPageRect& r : selection)
            painter.drawRoundedRect(r.mappedInto(target), 2, 2);
    }
    // Gives the caller back its own pen, brush and render hints, which matters when one painter
    // draws several pages.
    painter.restore();
}

} // namespace veskly
