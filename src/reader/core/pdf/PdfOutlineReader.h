#pragma once

#include <QList>

#include "PdfDocument.h"

namespace Poppler {
class Document;
}

namespace veskly {

// The outline of a PDF, read entry by entry with bounds: an outline is outside structure, and one
// that loops or nests without end must not take the stack or the worker with it. Entries deeper
// than maxDepth, and all past maxEntries, are left out.
struct PdfOutlineReader {
    static constexpr int maxDepth = 32;
    static constexpr int maxEntries = 10000;

    static QList<PdfOutlineNode> read(const Poppler::Document& document);
};

} // namespace veskly
