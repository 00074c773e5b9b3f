/*
 * Recolours page images through three 256-entry tables, one per channel, filled once from the skin
 * so that each pixel costs only lookups. The day skin leaves the identity flag set, and map() and
 * apply() return before they read the tables, which are all zero then.
 */
#include "PdfPageColorFilter.h"

#include <algorithm>
#include <cmath>

namespace veskly {

PdfPageColorFilter PdfPageColorFilter::forSkin(const ReaderSkin& skin)
{
    PdfPageColorFilter filter;
    if (skin.id == QLatin1String("day"))
        return filter;
    filter.m_identity = false;
    const int tint[3] = { qRed(skin.background), qGreen(skin.background), qBlue(skin.background) };
    for (int channel = 0; channel < 3; ++channel) {
        for (int v = 0; v < 256; ++v) {
            // With a tint of 240, v = 128 gives 120.47, stored as 120; dark, v = 255 gives 16.1,
            // stored as 16.
            const double out = skin.isDark ? -0.78 * v + 215 : v * tint[channel] / 255.0;
            filter.m_table[channel][v] = uchar(std::clamp(int(std::lround(out)), 0, 255));
        }
    }
    return filter;
}

QRgb PdfPageColorFilter::map(QRgb pixel) const
{
    if (m_identity)
        return pixel;
    return qRgba(m_table[0][qRed(pixel)], m_table[1][qGreen(pixel)], m_table[2][qBlue(pixel)], qAlpha(pixel));
}

void PdfPageColorFilter::apply(QImage& image) const
{
    if (m_identity || image.isNull())
        return;
    // The loop below reads each row as QRgb values, so a pixel must be exactly 32 bits.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = map(line[x]);
    }
}

} // namespace veskly
