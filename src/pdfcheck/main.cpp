// veskly-pdf-check <pdf> <cover.png>: reads a PDF as the reader will, before the program takes it
// in, so a file that cannot be read in bounded time can be refused without touching the program.
#include <QCoreApplication>

#include <sys/resource.h>

#include "reader/data/PdfImportCheck.h"

int main(int argc, char* argv[])
{
    // A file that inflates without end ends here, not in the machine's swap. Not under
    // AddressSanitizer: its shadow memory alone reserves far more address space than any limit.
#ifndef __SANITIZE_ADDRESS__
    const rlim_t memory = 3ULL * 1024 * 1024 * 1024;
    const rlimit limit { memory, memory };
    setrlimit(RLIMIT_AS, &limit);
#endif
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return veskly::PdfImportCheck::usage;
    return veskly::PdfImportCheck::checkHere(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
}
