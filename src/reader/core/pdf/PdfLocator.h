#pragma once

#include <QString>

#include <optional>

#include "PdfPageRect.h"

namespace veskly {

// The only reader and writer of PDF positions: "pdf:p=<page>" for a page, and
// "pdf:p=<page>&r=<l,t,r,b>;…" for a highlight's line rectangles in page fractions. Everything
// else stores and compares these texts without looking inside.
class PdfLocator {
public:
    static QString encodePage(int page);
    // Each value clamped to 0..1 and written with four decimals, halves rounded away from zero.
    static QString encodeHighlight(int page, const PdfPageRects& rects);

    static std::optional<int> parsePage(const std::optional<QString>& locator);
    // The well-formed rectangles after "&r=", clamped to 0..1, in their written order.
    static PdfPageRects parseRects(const QString& locator);

    // One value as the locator writes it ("0.0313" for 0.03125).
    static QString formatFraction(double value);
};

} // namespace veskly
