#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "reader/features/library/BookScannerService.h"

namespace veskly {

// The scan page's rules apart from its widgets.
class BookScanTexts {
public:
    // "1.0 MB" from 1048576 up, "n B" under 1024, else whole KB.
    static QString formatBytes(qint64 bytes);
    // The first three joined with "、", and " 等" when there are more.
    static QString truncateList(const QStringList& texts);
    // The first of each name and size, in the scanner's order.
    static QList<ScannedEpub> withoutRepeats(const QList<ScannedEpub>& results);
    // The summary left on the shelf after an import.
    static QString importSummary(
        int imported, const QStringList& skippedTitles, const QStringList& copyFailures, int importFailures);
    // "找到 n 本，已选 m 本" and, with books on the shelf, "，k 本已在书架".
    static QString resultsHeader(int found, int selected, int onShelf);
};

} // namespace veskly
