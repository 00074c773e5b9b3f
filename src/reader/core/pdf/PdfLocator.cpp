/*
 * Converts page numbers and highlight rectangles to locator text and back, keeping no state.
 * encodeHighlight extends the text from encodePage, with each number written by formatFraction.
 * Reading is split: parsePage looks at the part before the first "&", parseRects at the part after
 * "&r=", so "pdf:p=x&r=0,0,1,1" has no page but still yields a rectangle. Malformed text gives an
 * empty result.
 */
#include "PdfLocator.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace veskly {

namespace {

const QString kPrefix = QStringLiteral("pdf:p=");
const QString kRects = QStringLiteral("&r=");

double clampFraction(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

} // namespace

QString PdfLocator::formatFraction(double value)
{
    // Integer arithmetic: printf rounds halves to even (0.03125 would become 0.0312).
    const long long scaled = std::llround(clampFraction(value) * 10000.0);
    // The remainder is padded to four digits, or the leading zeros would vanish: 0.03125 is scaled
    // to 313, which splits into 0 and "0313".
    return QStringLiteral("%1.%2").arg(scaled / 10000).arg(scaled % 10000, 4, 10, QLatin1Char('0'));
}

QString PdfLocator::encodePage(int page)
{
    return kPrefix + QString::number(std::max(page, 1));
}

QString PdfLocator::encodeHighlight(int page, const PdfPageRects& rects)
{
    if (rects.isEmpty())
        return encodePage(page);
    QStringList pieces;
    pieces.reserve(rects.size());
    for (const PdfPageRect& r : rects)
        pieces.append(QStringList {
            formatFraction(r.left), formatFraction(r.top), formatFraction(r.right), formatFraction(r.bottom) }
                          .join(QLatin1Char(',')));
    return encodePage(page) + kRects + pieces.join(QLatin1Char(';'));
}

std::optional<int> PdfLocator::parsePage(const std::optional<QString>& locator)
{
    if (!locator || !locator->startsWith(kPrefix))
        return std::nullopt;
    QStringView rest = QStringView(*locator).mid(kPrefix.size());
    const qsizetype amp = rest.indexOf(QLatin1Char('&'));
    if (amp >= 0)
        rest = rest.left(amp);
    bool ok = false;
    // Read as 64 bits so that a page just too large for an int reaches the range check below
    // instead of being cut down to another page.
    const qlonglong page = rest.toLongLong(&ok);
    if (!ok || page <= 0 || page > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(page);
}

PdfPageRects PdfLocator::parseRects(const QString& locator)
{
    PdfPageRects result;
    if (!locator.startsWith(kPrefix))
        return result;
    const qsizetype at = locator.indexOf(kRects);
    if (at < 0)
        return result;
    const QString body = locator.mid(at + kRects.size());
    if (body.isEmpty())
        return result;
    for (const QString& piece : body.split(QLatin1Char(';'))) {
        const QStringList parts = piece.split(QLatin1Char(','));
        // A bad piece is dropped alone; the rectangles around it are still read.
        if (parts.size() != 4)
            continue;
        double v[4];
        bool allOk = true;
        for (int i = 0; i < 4 && allOk; ++i)
            v[i] = parts[i].toDouble(&allOk);
        // The loop stops at the first unreadable number and leaves the rest of v unset, so this
        // must come before v is used.
        if (!allOk)
            continue;
        // Checked as written, before clamping; NaN fails both tests too.
        if (!(v[0] < v[2]) || !(v[1] < v[3]))
            continue;
        result.append(
            PdfPageRect { clampFraction(v[0]), clampFraction(v[1]), clampFraction(v[2]), clampFraction(v[3]) });
    }
    return result;
}

} // namespace veskly
