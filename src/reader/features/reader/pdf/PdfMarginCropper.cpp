#include "PdfMarginCropper.h"

#include "account/log/UnifiedLog.h"
#include "reader/core/pdf/PdfDocument.h"

#include <QHash>
#include <QImage>

#include <algorithm>
#include <cmath>

namespace veskly {

namespace {

constexpr double kMargin = 0.025;
constexpr int kBlank = 242;

QHash<QString, PdfPageRect>& cache()
{
    static QHash<QString, PdfPageRect> rects;
    return rects;
}

int roundHalfAway(double v)
{
    return int(std::lround(v));
}

// One sample page: its content bounds (none for a blank page), or the news that it could not be
// rendered, which must not be taken for blank.
struct SampleBounds {
    std::optional<PdfPageRect> bounds;
    bool failed = false;
};

QCoro::Task<SampleBounds> pageBounds(std::shared_ptr<PdfDocument> document, int page)
{
    const QSizeF size = document->pageSize(page - 1);
    if (size.width() <= 0 || size.height() <= 0)
        co_return SampleBounds { std::nullopt, true };
    const double scale = 180.0 / size.width();
    const QSize pixels(std::clamp(roundHalfAway(size.width() * scale), 64, 240),
        std::clamp(roundHalfAway(size.height() * scale), 64, 360));
    QImage image;
    try {
        image = co_await document->render(page - 1, pixels, Qt::white);
    } catch (const std::exception& e) {
        UnifiedLog::warn(QStringLiteral("PdfCrop"), QStringLiteral("render failed: ") + QString::fromUtf8(e.what()));
        co_return SampleBounds { std::nullopt, true };
    }
    if (image.isNull())
        co_return SampleBounds { std::nullopt, true };
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    // Rows may be padded: scan a tightly packed copy only when they are.
    if (image.bytesPerLine() != image.width() * 4)
        image = image.copy();
    co_return SampleBounds { PdfMarginCropper::computeNormalizedContentBounds(
        image.constBits(), image.sizeInBytes(), image.width(), image.height()) };
}

} // namespace

std::optional<PdfPageRect> PdfMarginCropper::computeNormalizedContentBounds(
    const uchar* pixels, qsizetype byteCount, int width, int height)
{
    if (!pixels || width <= 0 || height <= 0 || byteCount < qsizetype(width) * height * 4)
        return std::nullopt;
    int minX = width, minY = height, maxX = -1, maxY = -1;
    for (int y = 0; y < height; ++y) {
        const uchar* row = pixels + qsizetype(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const uchar* p = row + x * 4;
            if (p[0] >= kBlank && p[1] >= kBlank && p[2] >= kBlank)
                continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    if (maxX < 0)
        return std::nullopt;
    const PdfPageRect r { std::max(double(minX) / width - kMargin, 0.0), std::max(double(minY) / height - kMargin, 0.0),
        std::min(double(maxX + 1) / width + kMargin, 1.0), std::min(double(maxY + 1) / height + kMargin, 1.0) };
    if (r.left < r.right && r.top < r.bottom)
        return r;
    return std::nullopt;
}

QList<int> PdfMarginCropper::samplePages(int currentPage, int pageCount)
{
    QList<int> pages;
    if (pageCount <= 0)
        return pages;
    auto add = [&](int page) {
        if (pages.size() < 4 && !pages.contains(page))
            pages.append(page);
    };
    if (currentPage >= 1 && currentPage <= pageCount)
        add(currentPage);
    for (double at : { 0.15, 0.5, 0.75 })
        add(std::clamp(roundHalfAway(at * pageCount), 1, pageCount));
    return pages;
}

PdfPageRect PdfMarginCropper::finalise(const std::optional<PdfPageRect>& found)
{
    if (!found)
        return wholePage;
    if (found->width() >= 0.94 && found->height() >= 0.94)
        return wholePage;
    if (found->width() < 0.45 || found->height() < 0.35)
        return wholePage;
    return *found;
}

QCoro::Task<PdfPageRect> PdfMarginCropper::detectForDocument(std::shared_ptr<PdfDocument> document, int currentPage)
{
    if (!document)
        co_return wholePage;
    const QString source = document->path();
    if (const auto it = cache().constFind(source); it != cache().constEnd())
        co_return *it;
    if (document->pageCount() == 0)
        co_return wholePage;
    std::optional<PdfPageRect> united;
    bool incomplete = false;
    for (int page : samplePages(currentPage, document->pageCount())) {
        const SampleBounds sample = co_await pageBounds(document, page);
        incomplete = incomplete || sample.failed;
        const std::optional<PdfPageRect>& bounds = sample.bounds;
        // A page printed to its edges (a cover, a plate) says nothing about the book's margins;
        // taken into the union it would leave every page uncropped.
        if (!bounds || (bounds->width() >= 0.94 && bounds->height() >= 0.94))
            continue;
        if (!united) {
            united = bounds;
        } else {
            united = PdfPageRect { std::min(united->left, bounds->left), std::min(united->top, bounds->top),
                std::max(united->right, bounds->right), std::max(united->bottom, bounds->bottom) };
        }
    }
    const PdfPageRect result = finalise(united);
    // A page that could not be rendered (the document still busy, say) is no blank page: such a
    // result is not kept, so the next request looks again instead of keeping the book uncropped
    // until the program restarts.
    if (!incomplete)
        cache().insert(source, result);
    co_return result;
}

} // namespace veskly
