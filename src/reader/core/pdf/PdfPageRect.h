#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>

namespace veskly {

// A rectangle in page fractions: x from 0 at the page's left edge to 1 at its right edge, y from 0
// at the top edge to 1 at the bottom edge. Stored highlights, selections, hit tests and painting
// all speak in these.
struct PdfPageRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    double width() const { return right - left; }
    double height() const { return bottom - top; }
    double centerX() const { return left + width() / 2; }
    double centerY() const { return top + height() / 2; }
    // Empty or inverted; the zero rectangle is degenerate too.
    bool isDegenerate() const { return left >= right || top >= bottom; }

    // The rectangle on a canvas where target stands for the whole page.
    QRectF mappedInto(const QRectF& target) const
    {
        return QRectF(QPointF(target.left() + left * target.width(), target.top() + top * target.height()),
            QPointF(target.left() + right * target.width(), target.top() + bottom * target.height()));
    }

    bool operator==(const PdfPageRect&) const = default;
};

using PdfPageRects = QList<PdfPageRect>;

} // namespace veskly
