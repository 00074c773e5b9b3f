#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace veskly::bench {

struct SeedOptions {
    int books = 2000;
    int highlights = 50000; // each with a thought; every tenth with an AI thread
    int sessions = 100000; // reading sessions over the last three years
    // Each book record also holds its highlights, as the reading page's highlight saves leave it.
    bool highlightsInRecords = true;
    // A book file and a JPEG cover for every book (a few pictures, hard-linked), so the shelf
    // decodes real covers and finds every file.
    bool files = false;
};

// Fills the library of this process's data folder (books preference, database, files). The
// folder is expected to be empty.
QCoro::Task<> seedLibrary(SeedOptions options);

// The id of the n-th seeded book.
QString seededBookId(int n);

} // namespace veskly::bench
