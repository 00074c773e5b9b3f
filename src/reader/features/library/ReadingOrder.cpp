/*
 * Reads position strings into keys that compare number by number, and orders highlights by them. A
 * position is tried as a PDF place first and as an EPUB CFI after that. The pairwise comparison
 * answers 0 when it can't tell, which is no basis for a sort, as unreadable positions would equal
 * all others; inReadingOrder therefore builds full keys with fallbacks.
 */
#include "reader/features/library/ReadingOrder.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "reader/core/pdf/PdfLocator.h"

namespace veskly {

namespace {

// A CFI as the numbers a reader passes in order: each step's index, then the character offset.
std::optional<std::vector<qint64>> cfiSteps(const QString& cfi)
{
    if (!cfi.startsWith(QLatin1String("epubcfi(")) || !cfi.endsWith(QLatin1Char(')')))
        return std::nullopt;
    // The prefix has 8 characters and the closing bracket is one more, hence 9 fewer.
    QString body = cfi.mid(8, cfi.size() - 9);
    // Assertions ([id]) and spatial or temporal offsets (~ @) say nothing about the order.
    static const QRegularExpression assertions(QStringLiteral("\\[[^\\]]*\\]"));
    // Must happen before the split, since an assertion may itself contain commas or slashes.
    body.remove(assertions);
    // A range "parent,start,end" starts at parent + start.
    const QStringList parts = body.split(QLatin1Char(','));
    // "/6/4!/4,/2/1:3,/2/1:9" becomes "/6/4!/4/2/1:3" and yields 6, 4, 4, 2, 1, 3. The end of the
    // range is dropped.
    if (parts.size() == 3)
        body = parts[0] + parts[1];
    else if (parts.size() != 1)
        return std::nullopt;
    std::vector<qint64> steps;
    qsizetype i = 0;
    while (i < body.size()) {
        const QChar mark = body[i];
        // Marks the step into another document and carries no number of its own.
        if (mark == QLatin1Char('!')) {
            ++i;
            continue;
        }
        if (mark == QLatin1Char('~') || mark == QLatin1Char('@'))
            break;
        if (mark != QLatin1Char('/') && mark != QLatin1Char(':'))
            return std::nullopt;
        qsizetype end = ++i;
        while (end < body.size() && body[end].isDigit())
            ++end;
        if (end == i)
            return std::nullopt;
        steps.push_back(body.mid(i, end - i).toLongLong());
        i = end;
    }
    if (steps.empty())
        return std::nullopt;
    return steps;
}

std::optional<std::tuple<int, double, double>> pdfPlace(const QString& position)
{
    const std::optional<int> page = PdfLocator::parsePage(position);
    if (!page)
        return std::nullopt;
    const PdfPageRects rects = PdfLocator::parseRects(position);
    // Without rectangles the page alone counts, and the place compares as 0, 0 on it.
    if (rects.isEmpty())
        return std::tuple { *page, 0.0, 0.0 };
    return std::tuple { *page, rects.first().top, rects.first().left };
}

int sign(auto a, auto b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

int compareBookPositions(const QString& a, const QString& b)
{
    if (const auto pa = pdfPlace(a)) {
        const auto pb = pdfPlace(b);
        return pb ? sign(*pa, *pb) : 0;
    }
    const auto sa = cfiSteps(a);
    const auto sb = cfiSteps(b);
    if (!sa || !sb)
        return 0;
    // Vectors compare element by element, and a prefix comes first: 6, 4 stands before 6, 4, 2.
    return sign(*sa, *sb);
}

QList<Highlight> inReadingOrder(QList<Highlight> highlights)
{
    // One key per highlight, so that positions are read once and the order is a strict one even
    // when some positions cannot be read: those come after the readable ones.
    struct Key {
        int kind = 2; // 0: EPUB, 1: PDF, 2: no readable position
        std::vector<qint64> steps;
        std::tuple<int, double, double> place;
        double percentage = 0;
        QDateTime created;
        qsizetype index = 0;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(highlights.size()));
    for (qsizetype i = 0; i < highlights.size(); ++i) {
        const Highlight& h = highlights[i];
        // The index leads back to the highlight after the sort, which then moves keys and not
        // whole highlights.
        Key key { .percentage = h.percentage, .created = h.createdAt, .index = i };
        if (const auto place = pdfPlace(h.cfiRange)) {
            key.kind = 1;
            key.place = *place;
        } else if (auto steps = cfiSteps(h.cfiRange)) {
            key.kind = 0;
            key.steps = std::move(*steps);
        }
        keys.push_back(std::move(key));
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        // Kinds are kept apart first, so steps are never compared with a PDF place. Equal or
        // unreadable positions fall through to the percentage, then to the creation time; full
        // ties keep the given order.
        if (a.kind != b.kind)
            return a.kind < b.kind;
        if (a.kind == 0 && a.steps != b.steps)
            return a.steps < b.steps;
        if (a.kind == 1 && a.place != b.place)
            return a.place < b.place;
        if (a.percentage != b.percentage)
            return a.percentage < b.percentage;
        return a.created < b.created;
    });
    QList<Highlight> ordered;
    ordered.reserve(highlights.size());
    // Each index occurs in one key, so no highlight is moved from twice.
    for (const Key& key : keys)
        ordered.append(std::move(highlights[key.index]));
    return ordered;
}

} // namespace veskly
