#pragma once

#include <QList>
#include <QString>

#include "reader/core/pdf/PdfDocument.h"
#include "reader/features/reader/ReaderPageTypes.h"

namespace veskly {

// The document outline as contents entries, and the entry a page belongs to.
class PdfOutline {
public:
    static inline const QString untitled = QStringLiteral("未命名章节");

    // href "pdf:p=<page>" (a destination before page 1 is page 1; none gives the empty text); the
    // title trimmed, "未命名章节" when blank.
    static QList<TocItem> toTocItems(const QList<PdfOutlineNode>& nodes);
    // The label of the last entry, in depth-first order, that starts at or before the page and at or
    // after every earlier match; the empty text when none does.
    static QString chapterTitleFor(const QList<TocItem>& outline, int currentPage);
};

} // namespace veskly
