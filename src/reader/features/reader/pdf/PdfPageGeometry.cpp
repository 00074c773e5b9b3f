/*
 * Pure arithmetic for placing one page, with no state between calls. A page's aspect ratio gives
 * the centred box, a crop in page fractions becomes a scale and a centre and then a transform on
 * that box, and the zoom and handle functions work in the same box units.
 */
#include "PdfPageGeometry.h"

#include <algorithm>
#include <cmath>

namespace veskly {

double PdfPageGeometry::aspectRatio(QSizeF pagePoints)
{
    if (pagePoints.width() > 0 && pagePoints.height() > 0)
        return pagePoints.width() / pagePoints.height();
    return fallbackAspect;
}

QRectF PdfPageGeometry::fitPageBox(QSizeF area, double aspect)
{
    if (area.width() <= 0 || area.height() <= 0 || aspect <= 0)
        return {};
    double w = area.width();
    double h = w / aspect;
    // Width is tried first. An 800 × 1000 area at aspect 0.7 would need a height of 1142.9, so the
    // height becomes 1000, the width 700, and the box starts at x = 50.
    if (h > area.height()) {
        h = area.height();
        w = h * aspect;
    }
    return QRectF((area.width() - w) / 2, (area.height() - h) / 2, w, h);
}

PdfPageGeometry::Crop PdfPageGeometry::cropFor(const std::optional<PdfPageRect>& crop)
{
    if (!crop || (crop->width() >= 0.94 && crop->height() >= 0.94) || crop->width() <= 0 || crop->height() <= 0)
        return {};
    Crop result;
    result.active = true;
    // The smaller ratio wins so that both sides fit: 0.8 × 0.9 gives min(1.25, 1.11) = 1.11, while
    // 0.5 × 0.5 would give 2 and is held at 1.85.
    result.scale = std::clamp(std::min(1.0 / crop->width(), 1.0 / crop->height()), 1.0, 1.85);
    result.centre = QPointF(crop->centerX(), crop->centerY());
    return result;
}

QTransform PdfPageGeometry::cropTransform(const Crop& crop, QSizeF box)
{
    if (!crop.active)
        return {};
    // QTransform applies the last call first: the content's centre moves to the origin, is scaled
    // there, and then moves to the middle of the box. Another order would scale about a corner.
    QTransform t;
    t.translate(box.width() / 2, box.height() / 2);
    t.scale(crop.scale, crop.scale);
    t.translate(-crop.centre.x() * box.width(), -crop.centre.y() * box.height());
    return t;
}

PdfTapRegion PdfPageGeometry::tapRegion(double x, double width)
{
    if (x < width * 0.25)
        return PdfTapRegion::left;
    if (x > width * 0.75)
        return PdfTapRegion::right;
    return PdfTapRegion::center;
}

double PdfPageGeometry::largestScale(const QTransform& t)
{
    // The length of each matrix row is the scale along that axis, whatever rotation the transform
    // holds.
    const double sx = std::hypot(t.m11(), t.m12());
    const double sy = std::hypot(t.m21(), t.m22());
    return std::max(sx, sy);
}

QTransform PdfPageGeometry::doubleTapTransform(const QTransform& current, QPointF p)
{
    if (isZoomed(current))
        return {};
    // Translate by −1.2 × p, then scale 2.2: p stays in place.
    return QTransform(
        doubleTapScale, 0, 0, doubleTapScale, -(doubleTapScale - 1) * p.x(), -(doubleTapScale - 1) * p.y());
}

PdfPageGeometry::Handle PdfPageGeometry::handleFor(const PdfPageRect& line, QSizeF pageBox, bool isStart)
{
    const QRectF r = line.mappedInto(QRectF(QPointF(0, 0), pageBox));
    const double lineHeight = std::clamp(r.height(), 12.0, 36.0);
    const double height = lineHeight + 22;
    const double x = (isStart ? r.left() : r.right()) - 22;
    const double y = isStart ? r.bottom() - height : r.top();
    return { QRectF(x, y, 44, height), lineHeight };
}

QPointF PdfPageGeometry::handleProbe(QPointF pointer, double lineHeight, bool isStart)
{
    return pointer + QPointF(0, (isStart ? 0.55 : -0.55) * lineHeight);
}

} // namespace veskly
