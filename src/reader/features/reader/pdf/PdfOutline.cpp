/*
 * Turns a document's outline into contents entries and finds the entry a page falls under. Both
 * directions go through PdfLocator: toTocItems() writes each target as a 1-based page text, and
 * chapterTitleFor() parses that text back, so an entry without a target never matches but its
 * children are still searched.
 */
#include "PdfOutline.h"

#include "reader/core/pdf/PdfLocator.h"

#include <functional>

namespace veskly {

QList<TocItem> PdfOutline::toTocItems(const QList<PdfOutlineNode>& nodes)
{
    QList<TocItem> items;
    items.reserve(nodes.size());
    for (const PdfOutlineNode& node : nodes) {
        TocItem item;
        item.href = node.pageIndex ? PdfLocator::encodePage(*node.pageIndex + 1) : QString();
        const QString title = node.title.trimmed();
        item.label = title.isEmpty() ? untitled : title;
        item.subitems = toTocItems(node.children);
        items.append(std::move(item));
    }
    return items;
}

QString PdfOutline::chapterTitleFor(const QList<TocItem>& outline, int currentPage)
{
    int bestPage = 0;
    QString title;
    std::function<void(const QList<TocItem>&)> walk = [&](const QList<TocItem>& items) {
        for (const TocItem& item : items) {
            const std::optional<int> page = PdfLocator::parsePage(item.href);
            // Equal pages let the later entry win: with entries at 3, 7, 7 and 12, page 9 gives
            // the second 7.
            if (page && bestPage <= *page && *page <= currentPage) {
                bestPage = *page;
                title = item.label;
            }
            walk(item.subitems);
        }
    };
    walk(outline);
    return title;
}

} // namespace veskly
