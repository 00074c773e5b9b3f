/*
 * Works on one page's text layer as characters paired by index with rectangles in page fractions,
 * where y runs down from the top. Boxes are first converted from PDF points, then the characters
 * are ordered by position alone, and later steps merge boxes into line boxes, find the character
 * or highlight under a point and pick a first range. A degenerate rectangle marks a character
 * without a usable place, and the ordering, merging and hit tests skip it. Separate checks judge
 * from the characters alone whether the text was decoded properly. Nothing is kept between calls.
 */
#include "PdfTextGeometry.h"

#include "reader/core/pdf/PdfLocator.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace veskly {

namespace {

// Covers one block of ideographs only: kana, Hangul and rarer ideographs outside it do not count.
bool isCjk(char32_t c)
{
    return c >= 0x4E00 && c <= 0x9FFF;
}

bool isSentencePunctuation(QChar c)
{
    // Line breaks are in the set, so a selection stops at them as it does at a full stop.
    static const QString set = QStringLiteral("。！？；\n\r.!?;");
    return set.contains(c);
}

struct Line {
    QList<int> members; // indexes into the kept characters
    // Both means are updated as members join, so the line follows slightly slanted or uneven text.
    double meanCenter = 0;
    double meanHeight = 0;
};

} // namespace

PdfPageRect PdfTextGeometry::normalizePdfRect(const PdfRect& box, double pageWidth, double pageHeight)
{
    if (pageWidth <= 0 || pageHeight <= 0)
        return {};
    // With y running up, a real box has its top above its bottom; empty and inverted boxes are
    // turned away here.
    if (box.left >= box.right || box.top <= box.bottom)
        return {};
    const auto clamp = [](double v) { return std::clamp(v, 0.0, 1.0); };
    // The flip measures from the top edge: on a page 800 high, top 700 and bottom 680 become 0.125
    // and 0.15.
    const PdfPageRect r { clamp(box.left / pageWidth), clamp((pageHeight - box.top) / pageHeight),
        clamp(box.right / pageWidth), clamp((pageHeight - box.bottom) / pageHeight) };
    // Clamping can flatten a box that lies outside the page, so the test has to come after it.
    return r.isDegenerate() ? PdfPageRect {} : r;
}

PdfOrderedText PdfTextGeometry::sortInReadingOrder(const QString& text, const PdfPageRects& rects)
{
    QList<PdfVisualChar> kept;
    const qsizetype n = std::min(text.size(), rects.size());
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        // Lines are rebuilt from positions, so the text's own breaks are dropped and the result
        // contains none.
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || rects[i].isDegenerate())
            continue;
        kept.append({ QString(c), rects[i] });
    }
    if (kept.isEmpty())
        return {};

    QList<int> order(kept.size());
    for (int i = 0; i < kept.size(); ++i)
        order[i] = i;
    // Going from top to bottom lets each character be compared with the newest lines first; equal
    // centres keep their order in the text.
    std::stable_sort(
        order.begin(), order.end(), [&](int a, int b) { return kept[a].rect.centerY() < kept[b].rect.centerY(); });

    QList<Line> lines;
    for (int idx : order) {
        const double c = kept[idx].rect.centerY();
        const double h = kept[idx].rect.height();
        bool placed = false;
        for (qsizetype li = lines.size() - 1; li >= 0; --li) {
            Line& line = lines[li];
            // This is 0.7 of the average of the two heights, with a floor for tiny print. With
            // heights of 0.02 the tolerance is 0.014, so centres 0.100 and 0.110 share a line, and
            // 0.130 starts another.
            const double tolerance = std::max(0.35 * (line.meanHeight + h), 0.007);
            const double distance = c - line.meanCenter;
            if (std::abs(distance) <= tolerance) {
                line.members.append(idx);
                const double count = double(line.members.size());
                // The new member is already counted: a mean of 0.10 from one character, joined by
                // 0.11, becomes 0.105.
                line.meanCenter = (line.meanCenter * (count - 1) + c) / count;
                line.meanHeight = (line.meanHeight * (count - 1) + h) / count;
                placed = true;
                break;
            }
            if (distance > 0.05)
                break; // far below this line: a new line, older lines are not looked at
        }
        if (!placed)
            lines.append(Line { { idx }, c, h });
    }

    // Means move as members join, so the order in which lines were created need not be their final
    // order from top to bottom.
    std::stable_sort(
        lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.meanCenter < b.meanCenter; });
    PdfOrderedText result;
    result.text.reserve(kept.size());
    result.rects.reserve(kept.size());
    for (Line& line : lines) {
        // Within a line only the left edge decides, whatever the script's direction.
        std::stable_sort(line.members.begin(), line.members.end(),
            [&](int a, int b) { return kept[a].rect.left < kept[b].rect.left; });
        for (int idx : line.members) {
            result.text.append(kept[idx].text);
            result.rects.append(kept[idx].rect);
        }
    }
    return result;
}

// A single pass that compares each box with the open line box only, so the input must already be
// in reading order.
PdfPageRects PdfTextGeometry::mergeCharRectsIntoLines(const PdfPageRects& rects)
{
    PdfPageRects result;
    std::optional<PdfPageRect> current;
    for (const PdfPageRect& r : rects) {
        if (r.isDegenerate())
            continue;
        if (!current) {
            current = r;
            continue;
        }
        const double distance = std::abs(r.centerY() - current->centerY());
        const double meanHeight = (current->height() + r.height()) * 0.5;
        const double tolerance = std::max(meanHeight * 0.65, 0.008);
        // A jump back to the left also closes the box, even at the same height. With heights of
        // 0.02 and an open box starting at 0.50, a character left of 0.47 starts a new one.
        if (distance > tolerance || r.left < current->left - 1.5 * meanHeight) {
            result.append(*current);
            current = r;
        } else {
            current = PdfPageRect { std::min(current->left, r.left), std::min(current->top, r.top),
                std::max(current->right, r.right), std::max(current->bottom, r.bottom) };
        }
    }
    // The last line box is still open when the input ends.
    if (current)
        result.append(*current);
    return result;
}

// A box that contains the point wins at once; otherwise the nearest one closer than maxDistance is
// taken, and of equally near boxes the first.
std::optional<int> PdfTextGeometry::hitTestCharIndex(const PdfPageRects& rects, QPointF point, double maxDistance)
{
    const double x = point.x();
    const double y = point.y();
    std::optional<int> best;
    double bestDistance = 0;
    for (int i = 0; i < rects.size(); ++i) {
        const PdfPageRect& r = rects[i];
        if (r.isDegenerate())
            continue;
        // Right and bottom edges are excluded, so a point on the edge shared by two neighbours
        // belongs to the later one.
        if (r.left <= x && x < r.right && r.top <= y && y < r.bottom)
            return i;
        const double dx = x < r.left ? r.left - x : (x > r.right ? x - r.right : 0);
        const double dy = y < r.top ? r.top - y : (y > r.bottom ? y - r.bottom : 0);
        // Measured in page fractions: 0.03 across and 0.04 down give 0.05, which is within the
        // long-press limit of 0.055.
        const double distance = std::sqrt(dx * dx + dy * dy);
        if (distance < maxDistance && (!best || distance < bestDistance)) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<Highlight> PdfTextGeometry::hitTestHighlight(const QList<Highlight>& highlights, QPointF point)
{
    constexpr double margin = 0.008;
    // Searched from the end, so where highlights overlap the one later in the list is hit.
    for (qsizetype i = highlights.size() - 1; i >= 0; --i) {
        const Highlight& h = highlights[i];
        if (h.origin == HighlightOrigin::chapter)
            continue;
        for (const PdfPageRect& r : PdfLocator::parseRects(h.cfiRange)) {
            if (r.left - margin <= point.x() && point.x() < r.right + margin && r.top - margin <= point.y()
                && point.y() < r.bottom + margin)
                return h;
        }
    }
    return std::nullopt;
}

// Takes up to 6 characters before the index and 12 after it, stopping short of sentence
// punctuation. In 30 plain characters, index 10 gives 4 to 22. The character at the index is not
// tested itself.
std::pair<int, int> PdfTextGeometry::expandInitialSelection(const QString& text, int index)
{
    // The same pair also means "the first character", so a caller has to check for empty text
    // itself.
    if (text.isEmpty())
        return { 0, 0 };
    const int length = int(text.size());
    const int p = std::clamp(index, 0, length - 1);
    int start = p;
    for (int steps = 0; start > 0 && steps < 6; ++steps) {
        if (isSentencePunctuation(text[start - 1]))
            break;
        --start;
    }
    int end = p;
    for (int steps = 0; end < length - 1 && steps < 12; ++steps) {
        if (isSentencePunctuation(text[end + 1]))
            break;
        ++end;
    }
    return { start, end };
}

PdfPageTextHealth PdfTextGeometry::evaluatePageTextHealth(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return PdfPageTextHealth::noTextLayer;
    static const QString cjkPunctuation = QStringLiteral("，。！？；：“”‘’《》（）、—…");
    int bad = 0;
    int cjk = 0;
    int punctuation = 0;
    for (char32_t c : trimmed.toUcs4()) {
        // Counts replacement characters and control characters other than tab, line feed and
        // carriage return.
        if (c == 0xFFFD || (c < 32 && c != 9 && c != 10 && c != 13))
            ++bad;
        else if (isCjk(c))
            ++cjk;
        else if (c <= 0xFFFF && cjkPunctuation.contains(QChar(char16_t(c))))
            ++punctuation;
    }
    if (bad >= 3)
        return PdfPageTextHealth::brokenEncoding;
    // Judges by share when there are fewer than three bad characters: one in 50 is 0.02 and fails,
    // one in 100 is 0.01 and passes. Below 20 code units one or two are tolerated.
    if (trimmed.size() >= 20 && double(bad) / double(trimmed.size()) > 0.015)
        return PdfPageTextHealth::brokenEncoding;
    if (cjk >= 20) {
        // Looks for ASCII symbols directly beside an ideograph, or two or more of $%&# in a row,
        // as a wrong character mapping leaves them.
        static const QRegularExpression suspicious(
            QStringLiteral("[\\x{4E00}-\\x{9FFF}][!#$%*+\"&'()]|[!#$%*+\"&'()][\\x{4E00}-\\x{9FFF}]|[$%&#]{2,}"));
        int matches = 0;
        for (auto it = suspicious.globalMatch(trimmed); it.hasNext(); it.next())
            ++matches;
        // Real CJK punctuation speaks for the text: with 10 matches, 4 marks still mean broken,
        // while 5 let it pass.
        if (matches >= 5 && (punctuation < 2 || 2 * punctuation < matches))
            return PdfPageTextHealth::brokenEncoding;
    }
    return PdfPageTextHealth::ok;
}

QPointF PdfTextGeometry::toUpright(QPointF p, int rotation)
{
    // Brings negative and larger angles into 0 to 359, so -90 is handled as 270. Angles not listed
    // below leave the point as it is.
    switch ((rotation % 360 + 360) % 360) {
    case 90:
        // The top right corner as shown, (1, 0), becomes the upright top left, (0, 0).
        return QPointF(p.y(), 1 - p.x());
    case 180:
        return QPointF(1 - p.x(), 1 - p.y());
    case 270:
        return QPointF(1 - p.y(), p.x());
    default:
        return p;
    }
}

PdfPageRect PdfTextGeometry::toUpright(const PdfPageRect& r, int rotation)
{
    if (r.isDegenerate())
        return r;
    const QPointF a = toUpright(QPointF(r.left, r.top), rotation);
    const QPointF b = toUpright(QPointF(r.right, r.bottom), rotation);
    // Turning swaps which corner is which, so the edges are sorted again. At 90, the box 0.1, 0.2,
    // 0.3, 0.4 becomes 0.2, 0.7, 0.4, 0.9.
    return { std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()), std::max(a.y(), b.y()) };
}

// A rotation of 90 is undone by 270; the outer remainder turns 360 back into 0 for an unrotated
// page.
PdfPageRect PdfTextGeometry::toShown(const PdfPageRect& r, int rotation)
{
    // Turning back is turning on by the rest of the circle.
    return toUpright(r, (360 - (rotation % 360 + 360) % 360) % 360);
}

// Stricter than the page verdict: a single match is enough, such as one symbol between two
// ideographs in a text of four characters.
bool PdfTextGeometry::looksLikeBrokenCmap(const QString& text)
{
    if (text.size() <= 3)
        return false;
    static const QRegularExpression ideograph(QStringLiteral("[\\x{4E00}-\\x{9FFF}]"));
    // Without this, plain Latin text with two symbols in a row would match the second pattern.
    if (!ideograph.match(text).hasMatch())
        return false;
    static const QRegularExpression broken(
        QStringLiteral("[\\x{4E00}-\\x{9FFF}][!#$%*+][\\x{4E00}-\\x{9FFF}]|[!#$%]{2,}"));
    return broken.match(text).hasMatch();
}

} // namespace veskly
