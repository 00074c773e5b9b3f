#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "reader/features/reader/ReaderPageTypes.h"

namespace veskly {

class PdfDocument;

// Full-text search of a PDF, page by page on the PDF worker, handing the growing list of hits to
// the caller after every page that adds some.
class PdfTextSearchService {
public:
    static constexpr int maxHitsPerPage = 3;
    static constexpr int contextChars = 24;
    static constexpr int hitCap = 200;

    // Completes when the search ends. onResults always gets every hit so far; it is not called again
    // once isCancelled has answered true. A blank query reports one empty list.
    static QCoro::Task<> search(std::shared_ptr<PdfDocument> document, QString query, std::function<bool()> isCancelled,
        std::function<void(const QList<SearchMatchResult>&)> onResults);

    // Up to three hits of the lower-case needle in one page's text, with 24 characters of context
    // on each side. Positions always index the page's own text, also where lower-casing changes a
    // character's length.
    static QList<SearchMatchResult> extractMatchesFromText(const QString& pageText, const QString& needle, int page);
};

} // namespace veskly
