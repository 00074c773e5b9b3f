#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace veskly::bench {

// A library as large as a heavy reader's, written straight into the books preference and the
// highlight tables of the current data folder.
struct LibraryPlan {
    int books = 2000;
    int highlights = 50000;
    qint64 newestHighlightMs = 1700000000000;
    // Highlight i is created this long after highlight 0 (a negative step runs back in time).
    qint64 highlightStepMs = 1000;
    // Every n-th highlight has a thought (1: all), every m-th an AI thread (0: none).
    int notesEvery = 1;
    int threadsEvery = 10;
};

QString bookId(int i);
QCoro::Task<> seedLibrary(LibraryPlan plan);

// Points HOME and the XDG folders at dir, so the real library is never touched. Call before the
// application object exists.
void usePrivateHome(const QString& dir);

} // namespace veskly::bench
