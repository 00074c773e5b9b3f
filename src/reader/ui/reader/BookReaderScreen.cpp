#include "BookReaderScreen.h"

#include <QCoreApplication>
#include <QTimer>

#include "ReaderScreen.h"
#include "ReaderWebEngineAccess.h"
#include "reader/ui/reader/pdf/PdfReaderScreen.h"

namespace veskly {

namespace {
PdfReaderScreenFactory& pdfFactory()
{
    static PdfReaderScreenFactory factory;
    return factory;
}

bool& preparedAhead()
{
    static bool enabled = false;
    return enabled;
}

// After the shelf's first frame the shelf still decodes covers and reads its summary; the engine
// is loaded and started once that is over.
constexpr int kPrepareDelayMs = 500;
} // namespace

void setPdfReaderScreenFactory(PdfReaderScreenFactory factory)
{
    pdfFactory() = std::move(factory);
}

QWidget* buildBookReaderScreen(const Book& book, std::optional<QString> initialCfi, QWidget* parent)
{
    if (book.format == BookFormat::pdf) {
        if (pdfFactory())
            return pdfFactory()(book, std::move(initialCfi), parent);
        return new PdfReaderScreen(book, std::move(initialCfi), parent);
    }
    return new ReaderScreen(book, std::move(initialCfi), parent);
}

void setReaderPreparedAhead(bool enabled)
{
    preparedAhead() = enabled;
    setReaderWebPagesKept(enabled);
}

void prepareReaderAhead()
{
    if (!preparedAhead())
        return;
    QTimer::singleShot(kPrepareDelayMs, QCoreApplication::instance(), [] {
        if (const ReaderWebEngine* engine = readerWebEngine())
            engine->warmUp();
    });
}

} // namespace veskly
