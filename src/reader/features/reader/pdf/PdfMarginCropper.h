#pragma once

#include <QList>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "reader/core/pdf/PdfPageRect.h"

namespace veskly {

class PdfDocument;

// Finds the one content rectangle of a document for the white-margin crop: a few pages rendered
// small onto white, the union of their non-white pixels with a small margin, and a verdict on
// whether that is worth cropping. Results are kept for the life of the process by file.
class PdfMarginCropper {
public:
    static constexpr PdfPageRect wholePage { 0, 0, 1, 1 };

    // The content rectangle, or the whole page for no crop. Never throws.
    static QCoro::Task<PdfPageRect> detectForDocument(std::shared_ptr<PdfDocument> document, int currentPage);

    // The content bounds of a 4-byte-per-pixel image (rows from the top), with 0.025 of margin.
    static std::optional<PdfPageRect> computeNormalizedContentBounds(
        const uchar* pixels, qsizetype byteCount, int width, int height);

    // The pages sampled, 1-based, in order: the current one, then 15 %, 50 % and 75 % of the book.
    static QList<int> samplePages(int currentPage, int pageCount);
    // The union found, judged: nothing, too much or too little to crop gives the whole page.
    static PdfPageRect finalise(const std::optional<PdfPageRect>& found);
};

} // namespace veskly
