/*
 * Holds rules of the desktop reading page that need no widgets: column widths and margins, labels,
 * the flattened contents list, preview parsing and the search query state. The free functions
 * depend only on their arguments. SearchQueryState keeps its state between calls: trigger()
 * accepts a query and marks the search as running, and receive() stores the hits and ends it.
 */
#include "ReaderDesktopModel.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace veskly {

std::optional<double> desktopWidthModeMaxWidth(DesktopReaderWidthMode mode)
{
    switch (mode) {
    case DesktopReaderWidthMode::focused:
        return 760.0;
    case DesktopReaderWidthMode::wide:
        return 1040.0;
    case DesktopReaderWidthMode::full:
        break;
    }
    return std::nullopt;
}

QString desktopWidthModeLabel(DesktopReaderWidthMode mode)
{
    switch (mode) {
    case DesktopReaderWidthMode::focused:
        return QStringLiteral("黄金版心");
    case DesktopReaderWidthMode::wide:
        return QStringLiteral("宽版");
    case DesktopReaderWidthMode::full:
        break;
    }
    return QStringLiteral("全宽");
}

DesktopReaderWidthMode nextDesktopWidthMode(DesktopReaderWidthMode mode)
{
    switch (mode) {
    case DesktopReaderWidthMode::focused:
        return DesktopReaderWidthMode::wide;
    case DesktopReaderWidthMode::wide:
        return DesktopReaderWidthMode::full;
    case DesktopReaderWidthMode::full:
        break;
    }
    return DesktopReaderWidthMode::focused;
}

// With 1400 available and a 760 column each side gets 320; a window narrower than the column gives
// 0, not a negative margin.
double desktopEdgeTurnGutter(double availableWidth, std::optional<double> maxColumnWidth)
{
    if (!maxColumnWidth)
        return 0;
    return std::max(0.0, (availableWidth - *maxColumnWidth) / 2);
}

QString jumpAnchorPillText(const ReadingJumpAnchor& anchor)
{
    // The small addend makes up for binary rounding: 0.29 * 100 comes out just under 29, and floor
    // alone would show 28.
    const int percent = int(std::floor(anchor.percentage * 100 + 1e-9));
    const QString place = anchor.page >= 1 ? QStringLiteral("第 %1 页 · %2%").arg(anchor.page).arg(percent)
                                           : QStringLiteral("%1%").arg(percent);
    return QStringLiteral("返回原处 (") + place + QStringLiteral(")");
}

namespace {
// Each entry is appended before its children, which follow directly at depth + 1, so the rows keep
// the order of the tree read from top to bottom.
void flattenInto(const QList<TocItem>& items, int depth, QList<FlattenedTocItem>& out)
{
    for (const TocItem& item : items) {
        out.append({ item, depth });
        flattenInto(item.subitems, depth + 1, out);
    }
}
} // namespace

QList<FlattenedTocItem> flattenToc(const QList<TocItem>& items)
{
    QList<FlattenedTocItem> out;
    flattenInto(items, 0, out);
    return out;
}

bool isCurrentTocEntry(const TocItem& item, const std::optional<QString>& currentChapter)
{
    // contains() is true for an empty string, so without the label check an unlabelled entry would
    // match whatever chapter is current.
    return currentChapter && !item.label.isEmpty() && currentChapter->contains(item.label);
}

QString decodePreviewEntities(const QString& text)
{
    QString out = text;
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    // The ampersand is decoded last, so "&amp;lt;" ends as the literal "&lt;" and is not decoded a
    // second time to "<".
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return out;
}

QList<PreviewBlock> parsePreviewHtml(const QString& html)
{
    // The word boundary keeps "<b" from matching the start of "<body>". Tags outside this list
    // don't match and stay in the text as they are.
    static const QRegularExpression tagPattern(
        QStringLiteral("<(/?)(h3|p|blockquote|li|pre|em|strong|b|i|br)\\b[^>]*/?>"),
        QRegularExpression::CaseInsensitiveOption);

    QList<PreviewBlock> blocks;
    QList<PreviewInlineSpan> spans;
    QString buffer;
    bool bold = false;
    bool italic = false;
    QString kind;

    auto endSpan = [&] {
        if (!buffer.isEmpty()) {
            spans.append({ buffer, bold, italic });
            buffer.clear();
        }
    };
    // Blocks holding only whitespace are dropped, and text without an opened block tag becomes a
    // "p". The bold and italic flags are not reset here, so a style still open carries on into the
    // next block.
    auto endBlock = [&] {
        endSpan();
        QString joined;
        for (const auto& s : spans)
            joined += s.text;
        if (!joined.trimmed().isEmpty())
            blocks.append({ kind.isEmpty() ? QStringLiteral("p") : kind, spans });
        spans.clear();
        kind.clear();
    };

    qsizetype last = 0;
    auto it = tagPattern.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString between = decodePreviewEntities(html.mid(last, m.capturedStart() - last));
        if (!between.isEmpty())
            buffer += between;
        last = m.capturedEnd();
        const bool closing = !m.captured(1).isEmpty();
        const QString name = m.captured(2).toLower();
        if (name == QLatin1String("br")) {
            buffer += QLatin1Char('\n');
        } else if (name == QLatin1String("em") || name == QLatin1String("i")) {
            // The buffered text is closed off before the flag changes, so it keeps the style it
            // was read under.
            endSpan();
            italic = !closing;
        } else if (name == QLatin1String("strong") || name == QLatin1String("b")) {
            endSpan();
            bold = !closing;
        } else if (closing) {
            endBlock();
        } else {
            // An opening tag also ends the block before it, so "<li>a<li>b" gives two blocks
            // without any closing tags.
            if (!kind.isEmpty())
                endBlock();
            kind = name;
        }
    }
    // If no tag matched, last is still 0 and the whole input becomes one "p" block.
    const QString rest = decodePreviewEntities(html.mid(last));
    if (!rest.isEmpty())
        buffer += rest;
    endBlock();
    return blocks;
}

std::optional<QString> SearchQueryState::trigger(const QString& fieldText)
{
    const QString query = fieldText.trimmed();
    if (query.isEmpty() || query == m_lastQuery)
        return std::nullopt;
    m_lastQuery = query;
    m_searching = true;
    // The old hits go at once, so results of the previous query are not shown under the new one.
    m_hits.clear();
    return query;
}

void SearchQueryState::receive(const QList<SearchMatchResult>& hits)
{
    m_hits = hits;
    m_searching = false;
}

void SearchQueryState::clear()
{
    m_hits.clear();
    // Forgetting the query lets the same text be searched again; trigger() would otherwise turn it
    // down as a repeat.
    m_lastQuery.clear();
}

} // namespace veskly
