#include "BookReaderScreen.h"

#include "ReaderScreen.h"
#include "reader/features/reader/pdf/ui/PdfReaderScreen.h"
#include "account/log/UnifiedLog.h"

namespace veskly {

namespace {
PdfReaderScreenFactory& pdfFactory()
{
    static PdfReaderScreenFactory factory = [](const Book& book, std::optional<QString> initialCfi, QWidget* parent) {
        return new PdfReaderScreen(book, std::move(initialCfi), parent);
    };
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
        if (!pdfFactory()) {
            UnifiedLog::warn(QStringLiteral("Reader"), QStringLiteral("no PDF reading page for ") + book.id);
            return nullptr;
        }
        return pdfFactory()(book, std::move(initialCfi), parent);
    }
    return new ReaderScreen(book, std::move(initialCfi), parent);
}

} // namespace veskly
