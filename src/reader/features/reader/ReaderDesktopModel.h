#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "ReaderPageTypes.h"

namespace veskly {

// The three text column widths of the desktop page, in switching order.
enum class DesktopReaderWidthMode { focused, wide, full };

// The column's greatest width; none for full (unbounded).
std::optional<double> desktopWidthModeMaxWidth(DesktopReaderWidthMode mode);
QString desktopWidthModeLabel(DesktopReaderWidthMode mode);
DesktopReaderWidthMode nextDesktopWidthMode(DesktopReaderWidthMode mode);

// Width of each side margin beside the text column; 0 with no maximum width.
double desktopEdgeTurnGutter(double availableWidth, std::optional<double> maxColumnWidth);

// Where the reader was before the last jump.
struct ReadingJumpAnchor {
    QString position;
    double percentage = 0;
    int page = 0;
};

// "返回原处 (第 12 页 · 34%)" or "返回原处 (34%)".
QString jumpAnchorPillText(const ReadingJumpAnchor& anchor);

// One row of the contents list: the entry and its depth.
struct FlattenedTocItem {
    TocItem item;
    int depth = 0;
};

QList<FlattenedTocItem> flattenToc(const QList<TocItem>& items);
// A row is the current chapter when the chapter title contains its (non-empty) label.
bool isCurrentTocEntry(const TocItem& item, const std::optional<QString>& currentChapter);

// The small HTML subset of a link preview, read into blocks of styled spans.
struct PreviewInlineSpan {
    QString text;
    bool bold = false;
    bool italic = false;
};

struct PreviewBlock {
    QString kind; // "h3", "p", "blockquote", "li" or "pre"
    QList<PreviewInlineSpan> spans;
};

QString decodePreviewEntities(const QString& text);
QList<PreviewBlock> parsePreviewHtml(const QString& html);

// The search panel's query rules, apart from its widgets.
class SearchQueryState {
public:
    // The query to search for, or none when the field's text is blank or was searched last.
    std::optional<QString> trigger(const QString& fieldText);
    void receive(const QList<SearchMatchResult>& hits);
    void clear();

    bool isSearching() const { return m_searching; }
    const QList<SearchMatchResult>& hits() const { return m_hits; }
    const QString& lastQuery() const { return m_lastQuery; }

private:
    QList<SearchMatchResult> m_hits;
    bool m_searching = false;
    QString m_lastQuery;
};

} // namespace veskly
