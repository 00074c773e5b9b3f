#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <optional>

#include "reader/core/pdf/PdfPageRect.h"

namespace veskly {

enum class PdfTapRegion { left, center, right };

// The layout arithmetic of one paged page: where the page box sits, how the margin crop enlarges
// it, which region a tap is in, the double-tap zoom, and where the selection handles go.
class PdfPageGeometry {
public:
    static constexpr double fallbackAspect = 0.7;
    static constexpr double minScale = 1.0;
    static constexpr double maxScale = 4.0;
    static constexpr double zoomedAbove = 1.02;
    static constexpr double doubleTapScale = 2.2;

    static double aspectRatio(QSizeF pagePoints);
    // The largest box of that aspect ratio inside the area, centred.
    static QRectF fitPageBox(QSizeF area, double aspect);

    struct Crop {
        double scale = 1;
        QPointF centre { 0.5, 0.5 }; // of the content, in page fractions
        bool active = false;
    };
    // None (inactive) for a crop at least 0.94 × 0.94. Else the content is enlarged as far as it
    // fits the box both ways (1 … 1.85), so no side of it is ever cut off.
    static Crop cropFor(const std::optional<PdfPageRect>& crop);
    // The transform that applies the crop to a box of the given size: the content's centre moves to
    // the box's centre (the caller clips to the box).
    static QTransform cropTransform(const Crop& crop, QSizeF box);

    static PdfTapRegion tapRegion(double x, double width);

    static double largestScale(const QTransform& t);
    static bool isZoomed(const QTransform& t) { return largestScale(t) > zoomedAbove; }
    // Identity when zoomed, else 2.2 about p.
    static QTransform doubleTapTransform(const QTransform& current, QPointF p);

    // A selection handle's box in page-box units: 44 wide and line height (12 … 36) + 22 high, on
    // the line's left edge above its bottom (start) or on its right edge below its top (end).
    struct Handle {
        QRectF box;
        double lineHeight = 12;
    };
    static Handle handleFor(const PdfPageRect& line, QSizeF pageBox, bool isStart);
    // The point a handle drag tests: the pointer moved 0.55 × line height towards the line.
    static QPointF handleProbe(QPointF pointer, double lineHeight, bool isStart);
};

} // namespace veskly
