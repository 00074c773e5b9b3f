#pragma once

#include <QList>

#include <optional>
#include <unordered_map>

#include "PdfHighlightPainter.h"
#include "reader/data/Highlight.h"

namespace veskly {

// One page's highlights as the views draw them: the highlights (for taps) and their marks.
struct PdfPageHighlights {
    QList<Highlight> highlights;
    QList<PdfHighlightPainter::Mark> marks;
};

// The book's highlights sorted by page, their locators read once. The views ask it on every paint,
// so it is built on the first question after a change and kept until the next change.
class PdfPageHighlightIndex {
public:
    // The list changed: the next question builds the index again.
    void invalidate() { m_pages.reset(); }
    // Page thoughts left out; an empty entry for a page without highlights.
    const PdfPageHighlights& page(const QList<Highlight>& all, int page) const;

private:
    mutable std::optional<std::unordered_map<int, PdfPageHighlights>> m_pages;
};

} // namespace veskly
