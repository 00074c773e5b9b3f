// PDF positions ("pdf:p=3&r=0.1,0.2,0.3,0.4;…") as records from other devices carry them.
#include "FuzzSupport.h"

#include "reader/core/pdf/PdfLocator.h"

using namespace veskly;

namespace {

void checkRects(const PdfPageRects& rects)
{
    for (const PdfPageRect& r : rects) {
        for (double v : { r.left, r.top, r.right, r.bottom })
            fuzz::check(v >= 0 && v <= 1, "a rectangle outside the page");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setUp();
    const QString locator = fuzz::text(data, size);
    const std::optional<int> page = PdfLocator::parsePage(locator);
    fuzz::check(!page || *page >= 1, "a page before the first");
    const PdfPageRects rects = PdfLocator::parseRects(locator);
    checkRects(rects);
    // Written and read again, nothing new appears and nothing leaves the page.
    const QString written = PdfLocator::encodeHighlight(page.value_or(1), rects);
    fuzz::check(PdfLocator::parsePage(written) == page.value_or(1), "the page does not survive writing");
    const PdfPageRects again = PdfLocator::parseRects(written);
    fuzz::check(again.size() <= rects.size(), "writing made rectangles");
    checkRects(again);
    return 0;
}
