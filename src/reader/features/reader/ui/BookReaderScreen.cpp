/*
 * Picks the page widget that opens a book by the book's format, with the PDF page made by a
 * replaceable factory kept in one function-local static.
 */
#include "BookReaderScreen.h"

#include "ReaderScreen.h"
#include "reader/features/reader/pdf/ui/PdfReaderScreen.h"

namespace veskly {

namespace {
PdfReaderScreenFactory& pdfFactory()
{
    static PdfReaderScreenFactory factory;
    return factory;
}
} // namespace

void setPdfReaderScreenFactory(PdfReaderScreenFactory factory)
{
    pdfFactory() = std::move(factory);
}

QWidget* buildBookReaderScreen(const Book& book, std::optional<QString> initialCfi, QWidget* parent)
{
    if (book.format == BookFormat::pdf) {
        // An empty std::function tests false, so PdfReaderScreen is built until a factory is set.
        if (pdfFactory())
            return pdfFactory()(book, std::move(initialCfi), parent);
        return new PdfReaderScreen(book, std::move(initialCfi), parent);
    }
    return new ReaderScreen(book, std::move(initialCfi), parent);
}

} // namespace veskly
