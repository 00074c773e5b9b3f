/*
 * Holds one page's characters and their boxes as two lists that share an index, and turns index
 * ranges or search words into line rectangles. Ordering and merging into lines happen on the
 * upright page; the rectangles returned are turned back to the page as shown. load() must come
 * first, for without boxes select() and linesOfEvery() find nothing.
 */
#include "PdfPageTextLayer.h"

#include <algorithm>

namespace veskly {

void PdfPageTextLayer::load(const PdfPageText& raw, QSizeF pageSize, int rotation)
{
    reset();
    m_loaded = true;
    m_rotation = rotation;
    // An empty page still counts as loaded, with its health left at noTextLayer by the reset.
    if (raw.text.isEmpty() || raw.charRects.isEmpty())
        return;
    PdfPageRects boxes;
    boxes.reserve(raw.charRects.size());
    for (const PdfRect& box : raw.charRects)
        boxes.append(PdfTextGeometry::toUpright(
            PdfTextGeometry::normalizePdfRect(box, pageSize.width(), pageSize.height()), rotation));
    PdfOrderedText ordered = PdfTextGeometry::sortInReadingOrder(raw.text, boxes);
    m_text = std::move(ordered.text);
    m_rects = std::move(ordered.rects);
    m_health = PdfTextGeometry::evaluatePageTextHealth(m_text);
}

void PdfPageTextLayer::loadFailed()
{
    reset();
    m_loaded = true;
}

void PdfPageTextLayer::reset()
{
    *this = PdfPageTextLayer {};
}

std::optional<PdfActiveSelection> PdfPageTextLayer::select(int pageNumber, int a, int b)
{
    const int n = int(m_rects.size());
    if (n == 0)
        return std::nullopt;
    const int start = std::clamp(std::min(a, b), 0, n - 1);
    // Both ends are inclusive and held inside the text: with 10 characters, a = 12 and b = 3
    // select 3 to 9.
    const int end = std::clamp(std::max(a, b), start, n - 1);
    m_start = start;
    m_end = end;
    PdfPageRects lines = PdfTextGeometry::mergeCharRectsIntoLines(m_rects.mid(start, end - start + 1));
    for (PdfPageRect& line : lines)
        line = PdfTextGeometry::toShown(line, m_rotation);
    const QString text = m_text.mid(start, end - start + 1).simplified();
    if (text.isEmpty() || lines.isEmpty())
        return std::nullopt;
    return PdfActiveSelection { pageNumber, text, lines };
}

PdfPageRects PdfPageTextLayer::linesOfEvery(const QString& words) const
{
    PdfPageRects out;
    // A match position in the text is used as an index into the boxes, so lists of different
    // length would mark the wrong characters.
    if (words.isEmpty() || m_rects.size() != m_text.size())
        return out;
    // The search goes on after the whole match, so "aa" is found once in "aaa". Empty words,
    // refused above, would never advance.
    for (qsizetype at = m_text.indexOf(words, 0, Qt::CaseInsensitive); at >= 0;
         at = m_text.indexOf(words, at + words.size(), Qt::CaseInsensitive)) {
        PdfPageRects lines = PdfTextGeometry::mergeCharRectsIntoLines(m_rects.mid(at, words.size()));
        for (PdfPageRect& line : lines)
            out.append(PdfTextGeometry::toShown(line, m_rotation));
    }
    return out;
}

} // namespace veskly
