/*
 * Groups the highlights by page on the first question and answers later ones from the kept map.
 * The list passed in is read only while building, so a change to it shows only after invalidate(),
 * which also ends the references handed out.
 */
#include "PdfPageHighlightIndex.h"

#include "reader/core/pdf/PdfLocator.h"

namespace veskly {

const PdfPageHighlights& PdfPageHighlightIndex::page(const QList<Highlight>& all, int page) const
{
    static const PdfPageHighlights none;
    if (!m_pages) {
        m_pages.emplace();
        for (const Highlight& h : all) {
            if (h.origin == HighlightOrigin::chapter)
                continue;
            if (const std::optional<int> at = PdfLocator::parsePage(h.cfiRange))
                (*m_pages)[*at].highlights.append(h);
        }
        // Marks are made after the grouping, so marksOf() sees a page's whole list at once.
        for (auto& [number, entry] : *m_pages)
            entry.marks = PdfHighlightPainter::marksOf(entry.highlights);
    }
    const auto it = m_pages->find(page);
    return it == m_pages->end() ? none : it->second;
}

} // namespace veskly
