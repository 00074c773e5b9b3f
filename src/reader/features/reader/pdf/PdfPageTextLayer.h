#pragma once

#include <QSizeF>
#include <QString>

#include <optional>

#include "PdfTextGeometry.h"

namespace veskly {

// The reader page's current text selection: its page, its text (white space runs as one space,
// trimmed, never empty) and one rectangle per text line, in page fractions.
struct PdfActiveSelection {
    int pageNumber = 1;
    QString text;
    PdfPageRects lineRects;

    bool operator==(const PdfActiveSelection&) const = default;
};

// One page's text layer as the page view holds it: read once, put in reading order, judged, and
// the two indices of the selection it last reported, for the handle drags.
class PdfPageTextLayer {
public:
    bool isLoaded() const { return m_loaded; }
    PdfPageTextHealth health() const { return m_health; }
    const QString& text() const { return m_text; }
    const PdfPageRects& rects() const { return m_rects; }
    int selectionStart() const { return m_start; }
    int selectionEnd() const { return m_end; }

    // The boxes come in PDF points of the page as shown (its size given), on a page turned by
    // `rotation`. The text is ordered, and rects() kept, on the page upright.
    void load(const PdfPageText& raw, QSizeF pageSize, int rotation = 0);
    int rotation() const { return m_rotation; }
    // A point of the page as shown, on the page upright (for the hit tests over rects()).
    QPointF toUpright(QPointF shown) const { return PdfTextGeometry::toUpright(shown, m_rotation); }
    // The text could not be read: the page counts as having no text.
    void loadFailed();
    // Forgets the text (another page or document).
    void reset();
    void clearSelectionIndices() { m_start = m_end = -1; }

    // The selection between two character indices (either order); none when it would hold no text.
    // Its line rectangles are on the page as shown. Remembers the ordered indices.
    std::optional<PdfActiveSelection> select(int pageNumber, int a, int b);
    // The line boxes, as the page is shown, of every occurrence of the words (case ignored).
    PdfPageRects linesOfEvery(const QString& words) const;

private:
    bool m_loaded = false;
    PdfPageTextHealth m_health = PdfPageTextHealth::noTextLayer;
    QString m_text;
    PdfPageRects m_rects;
    int m_start = -1;
    int m_end = -1;
    int m_rotation = 0;
};

} // namespace veskly
