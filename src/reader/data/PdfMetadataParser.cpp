/*
 * Makes a PNG cover from a PDF's first page, and holds the size rule and header test that the
 * import check shares. parse() opens the document, sizes the page with coverSize() and renders it;
 * a failure on the way ends in an empty PdfMetadata.
 */
#include "PdfMetadataParser.h"

#include "reader/core/pdf/PdfCjkFontManager.h"
#include "reader/core/pdf/PdfDocument.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace veskly {

QSize PdfMetadataParser::coverSize(QSizeF pagePoints)
{
    const double w = pagePoints.width();
    const double h = pagePoints.height();
    // Written as negated comparisons so that NaN is refused along with zero and negative sizes.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h))
        return {};
    // The width comes to 480 and the height follows the page's shape: 595 by 842 points gives 480
    // by 679, while 100 by 1000 would need 4800 and is held at 1080.
    const int width = std::clamp(int(std::lround(w * 480.0 / w)), 120, 720);
    const int height = int(std::clamp(std::llround(h * 480.0 / w), 160LL, 1080LL));
    return { width, height };
}

QCoro::Task<PdfMetadata> PdfMetadataParser::parse(QString path)
{
    if (!QFileInfo(path).isFile())
        co_return PdfMetadata {};
    try {
        co_await PdfCjkFontManager::prepare();
        const std::shared_ptr<PdfDocument> document = co_await PdfDocument::open(path);
        if (document->pageCount() == 0)
            co_return PdfMetadata {};
        const QSize size = coverSize(document->pageSize(0));
        if (size.isEmpty())
            co_return PdfMetadata {};
        const QImage image = co_await document->render(0, size, Qt::white);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            co_return PdfMetadata {};
        co_return PdfMetadata { std::move(png) };
    } catch (...) {
        co_return PdfMetadata {};
    }
}

bool PdfMetadataParser::isValidPdfFile(const QString& path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    // The marker may stand anywhere in this first block, so leading bytes before it are accepted.
    const QByteArray head = file.read(1024);
    if (head.size() < 5)
        return false;
    return head.indexOf(QByteArrayLiteral("%PDF-")) >= 0;
}

} // namespace veskly
