/*
 * Computes where the selection bubble, its pointer and the two drag handles go, from plain numbers
 * and without any state. The bubble is placed above the passage if the estimated height fits
 * there, otherwise below, and is then kept inside the side margins.
 */
#include "SelectionBubbleGeometry.h"

#include <algorithm>

namespace veskly::SelectionBubbleGeometry {

namespace {

// Clamps without asserting on an empty range; the lower bound wins, as callers already lift the
// upper one where it could fall below.
double clampTo(double value, double low, double high)
{
    return std::max(low, std::min(value, high));
}

} // namespace

SelectionBubblePlacement place(QSizeF window, double topInset, double bottomInset, QRectF r, SelectionMenuMode mode)
{
    const double W = window.width();
    const double H = window.height();
    const double T = topInset;
    const double B = bottomInset;
    SelectionBubblePlacement out;
    out.width = clampTo(W - 28, 200, 336);
    const double w = out.width;
    out.estimatedHeight = mode == SelectionMenuMode::quickActions ? 60 : 110;
    const double h = out.estimatedHeight;

    // The passage may reach beyond the window, so its edges are first pulled into the visible
    // area; std::max keeps the upper bound from falling below the lower one in a very low window.
    const double st = clampTo(r.top(), T + 8, std::max(T + 8, H - B - 44));
    const double sb = clampTo(r.bottom(), T + 8, std::max(T + 8, H - B - 8));
    const double cx = (W > 0 ? clampTo(r.left(), 0, W) : 0) + r.width() / 2;

    out.above = st - T > h + 12;
    // With no insets, a 400 by 800 window and quick actions (height 60), a passage from 300 to 320
    // has 300 > 72 above it, so the top is 300 - 60 - 8 = 232. A passage from 60 to 80 fails the
    // test and puts the bubble at 88.
    out.top = out.above ? std::max(T + 8, st - h - 8) : std::min(H - B - h - 8, sb + 8);
    out.left = clampTo(cx - w / 2, 14, std::max(14.0, W - w - 14));
    // Measured after the bubble was shifted sideways, so the pointer stays over the passage's
    // centre until it nears a rounded end of the bubble.
    out.pointerLeft = clampTo(cx - out.left - pointerWidth / 2, 16, std::max(16.0, w - 28));
    return out;
}

QRectF handleBox(bool isStart, QPointF point, double lineHeight)
{
    const double top = isStart ? point.y() - handleBoxHeight : point.y() - lineHeight;
    return QRectF(point.x() - handleBoxWidth / 2, top, handleBoxWidth, handleBoxHeight);
}

// Undoes handleBox(): window position minus grab point is the box's corner. A start handle at
// (100, 200) has its box at (81, 152); grabbed at (10, 20), the pointer is at (91, 172), which
// gives (100, 200) again.
QPointF dragAnchor(bool isStart, QPointF g, QPointF l)
{
    return QPointF(g.x() - l.x() + handleBoxWidth / 2, isStart ? g.y() - l.y() + handleBoxHeight : g.y() - l.y());
}

} // namespace veskly::SelectionBubbleGeometry
