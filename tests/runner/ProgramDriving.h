#pragma once

// Finding one's way around the real program's screens from the outside: where things stand in its
// window, and what its log says it shows. Shared by the end-to-end tests and the screenshot tool.
#include <QPoint>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cmath>
#include <optional>

#include "RealProgram.h"
#include "reader/features/desktop/ui/DesktopSidebar.h"
#include "reader/features/library/ui/BookshelfView.h"
#include "reader/features/library/ui/LibraryScreen.h"
#include "reader/features/library/ui/ReadingTrailBanner.h"
#include "reader/features/reader/ReaderOptions.h"
#include "reader/features/reader/SelectionBubbleGeometry.h"
#include "reader/features/reader/ui/ReaderSelectionBubble.h"

namespace veskly::test {

using Json = RealProgram::Json;

inline const QString kCaigentan = QStringLiteral("菜根谭");

inline QString str(const Json& j, const char* key)
{
    return RealProgram::text(j, key);
}

// A time stored in milliseconds, 0 when there is none.
inline qint64 ms(const Json& j, const char* key)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<qint64>() : 0;
}

// The shelf's order: the most recently read or added first, ties in stored order.
inline int shelfIndexOf(const QList<Json>& books, const QString& title)
{
    auto time = [](const Json& b) { return ms(b, "lastReadAt") ? ms(b, "lastReadAt") : ms(b, "addedAt"); };
    QList<int> order;
    for (int i = 0; i < books.size(); ++i)
        order << i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return time(books[a]) > time(books[b]); });
    for (int i = 0; i < order.size(); ++i)
        if (str(books[order[i]], "title") == title)
            return i;
    return -1;
}

// The middle of a book's cell on the shelf, on the screen, from the window and the shelf's own
// layout: beside the expanded sidebar, under the title bar and the reading trail, in a grid of
// equal columns. trailCards: how many activity cards the trail shows (its pager takes room); when
// it is not known, the point is the middle of the part of the cell below the trail either way.
inline QPoint shelfCell(const QRect& window, int index, int trailCards = -1)
{
    const int viewportWidth = window.width() - DesktopSidebar::kExpandedWidth;
    const double usable = viewportWidth - 2 * BookshelfView::kSidePadding;
    const int columns
        = std::max(1, int(std::ceil(usable / (BookshelfView::kMaxCellWidth + BookshelfView::kColumnSpacing))));
    const double w = (usable - BookshelfView::kColumnSpacing * (columns - 1)) / columns;
    const double h = w / BookshelfView::kCellAspect;
    const int col = index % columns;
    const int row = index / columns;
    const double x = DesktopSidebar::kExpandedWidth + BookshelfView::kSidePadding
        + col * (w + BookshelfView::kColumnSpacing) + w / 2;
    const double y = LibraryScreen::kTitleBarHeight + BookshelfView::kTopPadding
        + (trailCards < 0 ? (ReadingTrailBanner::heightFor(false) + ReadingTrailBanner::heightFor(true)) / 2.0
                          : ReadingTrailBanner::heightFor(trailCards > 0))
        + row * (h + BookshelfView::kRowSpacing) + h / 2;
    return window.topLeft() + QPoint(int(x), int(y));
}

// Where item `index` of the selection bubble's five quick actions (复制, 划线, 写想法, 查询, 书摘)
// stands after a drag along one line of text from `from` to `to`: the bubble's own placement for a
// passage as wide as the drag on the line's text box.
inline QPoint bubbleAction(const QRect& window, QPoint from, QPoint to, int index)
{
    const ReaderOptions options;
    const double box = options.fontSize * 1.45; // the text box of a line at the default size
    const QPoint a = from - window.topLeft();
    const QPoint b = to - window.topLeft();
    const QRectF passage(std::min(a.x(), b.x()), a.y() - box / 2, std::abs(b.x() - a.x()), box);
    const SelectionBubblePlacement at
        = SelectionBubbleGeometry::place(window.size(), 0, 0, passage, SelectionMenuMode::quickActions);
    const double menuTop = at.top + (at.above ? 0 : SelectionBubbleGeometry::pointerHeight);
    return window.topLeft()
        + QPoint(int(at.left + at.width * (index + 0.5) / 5), int(menuTop + ReaderSelectionBubble::menuHeight / 2.0));
}

// Where "划线" of the selection bubble stands after such a drag.
inline QPoint markButton(const QRect& window, QPoint from, QPoint to)
{
    return bubbleAction(window, from, to, 1);
}

inline bool isCrashRecord(const Json& e)
{
    return str(e, "type") == QLatin1String("crash")
        && str(e, "message").startsWith(QStringLiteral("上次会话疑似异常退出"));
}

inline bool isFirstPage(const Json& e)
{
    return str(e, "tag") == QLatin1String("ReaderKernel") && str(e, "message").startsWith(QLatin1String("first page:"));
}

inline bool isShelfShowing(const Json& e, qsizetype books)
{
    return str(e, "tag") == QLatin1String("Library")
        && str(e, "message") == QStringLiteral("shelf shows %1 books").arg(books);
}

// The number of cards in "trail shows N cards", the shelf's note once the reading trail is in.
inline std::optional<int> trailCardsIn(const Json& e)
{
    static const QString lead = QStringLiteral("trail shows ");
    const QString message = str(e, "message");
    if (str(e, "tag") != QLatin1String("Library") || !message.startsWith(lead))
        return std::nullopt;
    return message.mid(lead.size()).section(QLatin1Char(' '), 0, 0).toInt();
}

inline bool isMessage(const Json& e, const QString& type)
{
    return str(e, "tag") == QLatin1String("ReaderMsg")
        && str(e, "message").startsWith(QStringLiteral("Raw web message: type=%1,").arg(type));
}

} // namespace veskly::test
