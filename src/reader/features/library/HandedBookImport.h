#pragma once

#include <QList>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "reader/data/Book.h"

namespace veskly {

// Imports the files handed to the program (IncomingFileService) into the library: takes them in
// batches until none wait, refuses a file that is no EPUB or PDF, imports the others, and removes
// every handed copy afterwards. The screen only shows what the callbacks report.
class HandedBookImport {
public:
    struct Callbacks {
        // A file refused or failed, as the Chinese text for the user.
        std::function<void(const QString& message)> showError;
        // A batch with at least one book imported; completes once the screen has shown it.
        std::function<QCoro::Task<>(QList<Book> imported)> imported;
        // False once the screen is gone: no further file is taken.
        std::function<bool()> alive;
    };

    // True when a batch brought at least one book.
    static QCoro::Task<bool> run(Callbacks callbacks);
};

} // namespace veskly
