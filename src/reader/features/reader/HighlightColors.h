#pragma once

#include <QRgb>

#include "reader/data/LibraryEnums.h"

namespace veskly {

// The opaque colour of each highlight colour, the same in both readers and every panel.
constexpr QRgb highlightColorRgb(HighlightColor color)
{
    switch (color) {
    case HighlightColor::red:
        return 0xFFE05344;
    case HighlightColor::purple:
        return 0xFF9C77DC;
    case HighlightColor::blue:
        return 0xFF4A90E2;
    case HighlightColor::green:
        return 0xFF4EBA75;
    case HighlightColor::yellow:
        break;
    }
    return 0xFFECA542;
}

} // namespace veskly
