#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace veskly::bench {

// A library as large as a heavy reader's.
struct SeedOptions {
    int books = 2000;
    int highlights = 50000;
    int sessions = 100000; // reading sessions over the last three years
    // Highlight i is made this long after highlight 0 (a negative step runs back in time).
    qint64 firstHighlightMs = 1700000000000;
    qint64 highlightStepMs = 1000;
    // Every n-th highlight has a thought (1: all, 0: none), every m-th an AI thread (0: none).
    int notesEvery = 1;
    int threadsEvery = 10;
    // Each book record also holds its highlights, as earlier versions left them; the program
    // empties those lists at its next start.
    bool highlightsInRecords = false;
    // A book file and a JPEG cover for every book (a few pictures, hard-linked), so the shelf
    // decodes real covers and finds every file.
    bool files = false;
};

// Fills the library of this process's data folder (books preference, database, files). The
// folder is expected to be empty.
QCoro::Task<> seedLibrary(SeedOptions options);

// The id of the n-th seeded book.
QString seededBookId(int n);

// Points HOME and the XDG folders at dir, so the real library is never touched. Call before the
// application object exists.
void usePrivateHome(const QString& dir);

} // namespace veskly::bench
