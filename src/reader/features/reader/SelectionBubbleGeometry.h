#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "ReaderPageTypes.h"

namespace veskly {

// Where the selection bubble stands for a selection, in window coordinates (logical pixels).
struct SelectionBubblePlacement {
    double width = 0;
    // The height the placement reckons with: 60 for quick actions, 110 with the style strip.
    double estimatedHeight = 0;
    double left = 0;
    double top = 0;
    // Above the passage (pointer under the bubble, pointing down) or below it (pointer on top).
    bool above = true;
    // The pointer's left edge, from the bubble's left edge; its tip stands over the passage.
    double pointerLeft = 0;
};

namespace SelectionBubbleGeometry {

constexpr double pointerWidth = 12;
constexpr double pointerHeight = 6;
constexpr double handleBoxWidth = 38;
constexpr double handleBoxHeight = 48;

// window: the window's logical size; topInset/bottomInset: its safe-area insets; rect: the
// passage's bounds.
SelectionBubblePlacement place(QSizeF window, double topInset, double bottomInset, QRectF rect, SelectionMenuMode mode);

// The drag handle's box: the start handle hangs its drop above its point, the end handle stands
// its stem under the top of the last line.
QRectF handleBox(bool isStart, QPointF point, double lineHeight);

// The point a dragged handle stands for, from the pointer's window position and where the handle
// was grabbed inside its box: the bottom centre of the start handle's box, the top centre of the
// end handle's.
QPointF dragAnchor(bool isStart, QPointF globalPosition, QPointF grabPoint);

} // namespace SelectionBubbleGeometry

} // namespace veskly
