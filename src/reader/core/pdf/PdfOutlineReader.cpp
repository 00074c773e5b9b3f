#include "PdfOutlineReader.h"

#include <poppler/qt6/poppler-qt6.h>

namespace veskly {

namespace {

// Poppler itself refuses an entry that names one of its ancestors or an earlier sibling; the
// depth and the count bound what is left (a chain of distinct entries can still be endless).
QList<PdfOutlineNode> readLevel(const QVector<Poppler::OutlineItem>& items, int depth, int& budget)
{
    QList<PdfOutlineNode> nodes;
    for (const Poppler::OutlineItem& item : items) {
        if (budget <= 0 || item.isNull())
            break;
        --budget;
        PdfOutlineNode node;
        node.title = item.name();
        if (const QSharedPointer<const Poppler::LinkDestination> destination = item.destination()) {
            if (destination->pageNumber() >= 1)
                node.pageIndex = destination->pageNumber() - 1;
        }
        if (depth + 1 < PdfOutlineReader::maxDepth && item.hasChildren())
            node.children = readLevel(item.children(), depth + 1, budget);
        nodes.append(std::move(node));
    }
    return nodes;
}

} // namespace

QList<PdfOutlineNode> PdfOutlineReader::read(const Poppler::Document& document)
{
    int budget = maxEntries;
    return readLevel(document.outline(), 0, budget);
}

} // namespace veskly
