#include "BookReaderScreen.h"

#include <QCoreApplication>
#include <QTimer>

#include "KernelPagePool.h"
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

bool& preparedAhead()
{
    static bool enabled = false;
    return enabled;
}

// After the shelf's first frame the shelf still decodes covers and reads its summary; the engine
// starts once that is over.
constexpr int kPrepareDelayMs = 500;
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

void setReaderPreparedAhead(bool enabled)
{
    preparedAhead() = enabled;
    KernelPagePool::instance().setKeepingPages(enabled);
}

void prepareReaderAhead()
{
    if (!preparedAhead())
        return;
    QTimer::singleShot(kPrepareDelayMs, QCoreApplication::instance(), [] { KernelPagePool::instance().warmUp(); });
}

} // namespace veskly
