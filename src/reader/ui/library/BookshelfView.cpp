/*
 * Draws a shelf of books straight onto a scroll area's viewport, as a cover grid or as a list,
 * with an optional header widget that scrolls along above them. Setters replace the state and
 * either run relayout(), when sizes may change, or just ask for a repaint. Item positions are
 * computed on demand by itemRect() from the viewport width, the header height and the scroll
 * value, and painting, hit testing and the visible range all build on that same geometry. Mouse
 * and context menu events are turned into an index by indexAt() and leave as signals carrying the
 * book. Covers are requested from the shared cache during painting, and its ready signal brings
 * the repaint that shows them.
 */
#include "reader/ui/library/BookshelfView.h"
#include "reader/data/SafeText.h"

#include <QContextMenuEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QtMath>
#include <algorithm>

#include "kit/Icons.h"
#include "platform/widgets/FrameProbe.h"
#include "reader/core/AppTheme.h"
#include "reader/ui/parts/BookCoverWidget.h"

namespace veskly {

namespace {
constexpr int kBottomPadding = 32;
const QColor kReadGreen = QColor::fromRgba(0xFF67E8A7);
} // namespace

BookshelfView::BookshelfView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("BookshelfView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Without tracking, move events arrive only while a button is held, and the hover effect
    // depends on them.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(48);
    // The viewport is both the context object and the repaint target: items are painted on it, so
    // updating the outer frame would not be the same thing.
    connect(&CoverCache::instance(), &CoverCache::ready, viewport(), [this] { viewport()->update(); });
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, viewport(), [this] { viewport()->update(); });
}

// Any value above zero counts as started, so 0.456 gives "46%" and 0.004 rounds to "0%" rather
// than the unread text.
QString BookshelfView::gridProgressText(double percentage)
{
    if (percentage > 0)
        return QString::number(qRound(percentage * 100)) + QStringLiteral("%");
    return QStringLiteral("未读");
}

// Keeps one decimal where the grid rounds to whole percent: 0.456 reads "已读 45.6%" here.
QString BookshelfView::listProgressText(double percentage)
{
    if (percentage > 0)
        return QStringLiteral("已读 ") + QString::number(percentage * 100, 'f', 1) + QStringLiteral("%");
    return QStringLiteral("未读");
}

void BookshelfView::setBooks(QList<Book> books)
{
    m_books = std::move(books);
    // Both are indexes into the list just replaced, so a press begun on the old list must not
    // activate whatever book now has that index.
    m_hover = -1;
    m_pressed = -1;
    relayout();
}

void BookshelfView::setGridView(bool grid)
{
    if (m_grid == grid)
        return;
    m_grid = grid;
    relayout();
}

// A book with no entry here gets no cloud mark, the same as one whose state is not cloudOnly.
void BookshelfView::setAvailability(QHash<QString, BookFileAvailability> availability)
{
    m_availability = std::move(availability);
    viewport()->update();
}

void BookshelfView::setDownloading(QSet<QString> ids)
{
    m_downloading = std::move(ids);
    // Progress of books no longer downloading is dropped, so a later download of the same book
    // starts with the open ring instead of an old fraction. erase() hands back the next iterator,
    // which keeps the loop valid while it removes.
    for (auto it = m_downloadProgress.begin(); it != m_downloadProgress.end();)
        it = m_downloading.contains(it.key()) ? std::next(it) : m_downloadProgress.erase(it);
    viewport()->update();
}

// An empty part means the size is unknown and removes the entry, which paintDownload() shows as
// the open ring. The value shows only while the id is also in the set given to setDownloading(),
// because the painters check that set first.
void BookshelfView::setDownloadProgress(const QString& bookId, std::optional<double> part)
{
    if (part)
        m_downloadProgress.insert(bookId, std::clamp(*part, 0.0, 1.0));
    else
        m_downloadProgress.remove(bookId);
    viewport()->update();
}

// A book being downloaded: a ring filled as far as its file has arrived, or a plain open ring
// while the size is not known yet.
void BookshelfView::paintDownload(QPainter& p, const QString& bookId, const QRectF& ring, const QColor& color) const
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    const auto part = m_downloadProgress.constFind(bookId);
    if (part == m_downloadProgress.constEnd()) {
        p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree from three o'clock, counterclockwise when
        // positive. This starts at twelve o'clock and runs clockwise for three quarters of the
        // circle.
        p.drawArc(ring, 90 * 16, -270 * 16);
    } else {
        QColor track = color;
        track.setAlphaF(0.3);
        p.setPen(QPen(track, 2));
        p.drawEllipse(ring);
        p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
        // Same start and direction as the open ring: a part of 0.25 gives a span of -1440, a
        // quarter turn clockwise, over the faint full track.
        p.drawArc(ring, 90 * 16, -qRound(*part * 360 * 16));
    }
    p.restore();
}

// The view takes over the header: it becomes a child of the viewport, and a different header set
// before is deleted later through the event loop. Passing null removes the header and gives its
// space back to the books.
void BookshelfView::setHeader(QWidget* header)
{
    if (m_header && m_header != header)
        m_header->deleteLater();
    m_header = header;
    if (header && header->parentWidget() != viewport()) {
        // setParent() hides a widget, so the state is read first and restored after; a header that
        // was hidden stays hidden.
        const bool hidden = header->isHidden();
        header->setParent(viewport());
        // Lets eventFilter() see when the header changes its size needs or visibility, since no
        // layout manages it here.
        header->installEventFilter(this);
        header->setVisible(!hidden);
    }
    relayout();
}

// A hidden header takes no space. The height is asked for at the width relayout() will give it, so
// wrapping content is measured correctly; a negative answer, Qt's sign for no preference, falls
// back to the minimum height.
int BookshelfView::headerHeight() const
{
    if (!m_header || m_header->isHidden())
        return 0;
    const int w = viewport()->width() - 2 * kSidePadding;
    int h = m_header->hasHeightForWidth() ? m_header->heightForWidth(w) : m_header->sizeHint().height();
    if (h < 0)
        h = m_header->minimumHeight();
    return qMax(0, h);
}

// Splits the usable width evenly after taking out the gaps, which number one fewer than the
// columns.
double BookshelfView::cellWidth() const
{
    const double usable = qMax(1, viewport()->width() - 2 * kSidePadding);
    const int n = columnCount();
    return (usable - kColumnSpacing * (n - 1)) / n;
}

// Rounding up picks enough columns to keep cells near kMaxCellWidth; a cell can exceed it by at
// most kColumnSpacing divided by the column count. The floors of 1 keep a very narrow or not yet
// sized viewport from causing a division by zero in the callers.
int BookshelfView::columnCount() const
{
    const double usable = qMax(1, viewport()->width() - 2 * kSidePadding);
    return qMax(1, int(qCeil(usable / (kMaxCellWidth + kColumnSpacing))));
}

int BookshelfView::contentHeight() const
{
    int h = kTopPadding + headerHeight();
    if (m_books.isEmpty())
        return h + kBottomPadding;
    if (m_grid) {
        // Integer division rounded up: 7 books in 3 columns give (7 + 2) / 3 = 3 rows, with 2 gaps
        // between them.
        const int rows = (int(m_books.size()) + columnCount() - 1) / columnCount();
        const double cellH = cellWidth() / kCellAspect;
        h += int(rows * cellH + (rows - 1) * kRowSpacing);
    } else {
        h += int(m_books.size()) * kListRowHeight;
    }
    return h + kBottomPadding;
}

// Must run after anything that changes the book count, the view mode, the viewport size or the
// header's height, as the scroll range depends on all of them.
void BookshelfView::relayout()
{
    const int total = contentHeight();
    // The range is set before the header is placed because it can clamp the scroll value, and can
    // show or hide the scroll bar, which resizes the viewport. The width and scroll value are
    // therefore read afresh below.
    verticalScrollBar()->setRange(0, qMax(0, total - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    if (m_header) {
        const int w = viewport()->width() - 2 * kSidePadding;
        m_header->setGeometry(kSidePadding, kTopPadding - verticalScrollBar()->value(), w, headerHeight());
    }
    viewport()->update();
}

// The result is in viewport coordinates with scrolling already applied, so it can lie above or
// below the visible area. An index out of range gives an empty rectangle.
QRect BookshelfView::itemRect(int index) const
{
    if (index < 0 || index >= m_books.size())
        return {};
    const int top = kTopPadding + headerHeight() - verticalScrollBar()->value();
    if (m_grid) {
        const int n = columnCount();
        const double w = cellWidth();
        const double h = w / kCellAspect;
        const int row = index / n;
        const int col = index % n;
        return QRectF(kSidePadding + col * (w + kColumnSpacing), top + row * (h + kRowSpacing), w, h).toRect();
    }
    return QRect(kSidePadding, top + index * kListRowHeight, viewport()->width() - 2 * kSidePadding, kListRowHeight);
}

// Finds the first book whose title or id equals the name, and maps its rectangle from the viewport
// to this widget. The item need not be scrolled into view.
std::optional<QRect> BookshelfView::probedItemRect(const QString& name) const
{
    for (int i = 0; i < m_books.size(); ++i) {
        if (m_books[i].title == name || m_books[i].id == name) {
            const QRect cell = itemRect(i);
            return QRect(viewport()->mapTo(this, cell.topLeft()), cell.size());
        }
    }
    return std::nullopt;
}

// Computes the candidate index by division instead of testing every item, then confirms it against
// itemRect(). Returns -1 for the header, gaps, margins and the space past the last book.
int BookshelfView::indexAt(const QPoint& pos) const
{
    if (m_books.isEmpty())
        return -1;
    const int top = kTopPadding + headerHeight() - verticalScrollBar()->value();
    const int y = pos.y() - top;
    if (y < 0)
        return -1;
    int index = -1;
    if (m_grid) {
        const int n = columnCount();
        const double w = cellWidth();
        const double h = w / kCellAspect;
        const int row = int(y / (h + kRowSpacing));
        const int col = int((pos.x() - kSidePadding) / (w + kColumnSpacing));
        // Without the upper bound, a point in the right margin could count as the first book of
        // the next row.
        if (col < 0 || col >= n)
            return -1;
        index = row * n + col;
    } else {
        index = y / kListRowHeight;
    }
    if (index < 0 || index >= m_books.size())
        return -1;
    // The strides above include the gaps, and int() rounds a small negative column to 0, so a
    // point between cells or just left of the first one still has an index here. This test rejects
    // it.
    return itemRect(index).contains(pos) ? index : -1;
}

// Narrows the range by arithmetic so that painting a large shelf does not visit each book, then
// drops those that do not touch the viewport.
QList<int> BookshelfView::visibleIndexes() const
{
    QList<int> out;
    if (m_books.isEmpty())
        return out;
    const int top = kTopPadding + headerHeight() - verticalScrollBar()->value();
    const int vh = viewport()->height();
    int first = 0;
    int last = 0;
    if (m_grid) {
        const int n = columnCount();
        const double rowStride = cellWidth() / kCellAspect + kRowSpacing;
        // top is negative once the content has scrolled past it: with top at -250 and a stride of
        // 100, the first row is 2. While the header still pushes the books down, the result is
        // held at 0.
        const int firstRow = qMax(0, int((0 - top) / rowStride));
        const int lastRow = qMax(0, int((vh - top) / rowStride));
        first = firstRow * n;
        last = qMin(int(m_books.size()) - 1, (lastRow + 1) * n - 1);
    } else {
        first = qMax(0, (0 - top) / kListRowHeight);
        last = qMin(int(m_books.size()) - 1, (vh - top) / kListRowHeight);
    }
    for (int i = first; i <= last; ++i) {
        if (itemRect(i).intersects(viewport()->rect()))
            out.append(i);
    }
    return out;
}

void BookshelfView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    for (int i : visibleIndexes()) {
        if (m_grid)
            paintGridCell(p, i, itemRect(i));
        else
            paintListRow(p, i, itemRect(i));
    }
    if (FrameProbe::enabled() && !m_books.isEmpty()) {
        FrameProbe::note("shelf-books");
        // Every cover asked for is decoded, so this frame drew each visible one.
        if (CoverCache::instance().pendingCount() == 0)
            FrameProbe::note("shelf-covers");
    }
}

void BookshelfView::paintGridCell(QPainter& p, int index, const QRect& cell)
{
    const Book& book = m_books[index];
    const AppColorScheme& c = ActiveTheme::colors();
    const double coverH = BookCoverPainter::heightFor(cell.width());
    const QRectF cover(cell.x(), cell.y(), cell.width(), coverH);

    const qreal dpr = viewport()->devicePixelRatioF();
    // Asked for in device pixels, so the cover stays sharp on scaled displays: at a ratio of 2,
    // twice the logical width and height.
    const QPixmap picture = CoverCache::instance().request(book, (cover.size() * dpr).toSize());
    const CoverFacts facts = CoverCache::instance().facts(book);
    // A hovered cover rises by 2 pixels. The marks below are placed from this lifted rectangle and
    // move with it, while the title and author use the resting one and stay still.
    const QRectF lifted = index == m_hover ? cover.translated(0, -2) : cover;
    BookCoverPainter::paintShadow(p, lifted);
    BookCoverPainter::paint(p, lifted, book, picture, facts);

    // Top right, under the "未下载" mark when the cover shows it: the download's progress, else the
    // cloud mark of a book only in the cloud drive.
    const auto availability = m_availability.constFind(book.id);
    // Height of the missing-file label plus a gap of 4, so the round mark sits beneath it instead
    // of over it.
    const double below = facts.fileMissing ? QFontMetricsF(AppTextStyles::sized(10)).height() + 2 + 4 : 0;
    const QRectF topRight(lifted.right() - 6 - 22, lifted.top() + 6 + below, 22, 22);
    // Downloading is tested first, so a cloud-only book being fetched shows its ring and not the
    // cloud mark.
    if (m_downloading.contains(book.id)) {
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 110));
        p.drawEllipse(topRight);
        p.restore();
        paintDownload(p, book.id, topRight.adjusted(4, 4, -4, -4), Qt::white);
    } else if (availability != m_availability.constEnd() && *availability == BookFileAvailability::cloudOnly) {
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 110));
        p.drawEllipse(topRight);
        Icons::paint(p, IconName::cloudDownload, topRight.adjusted(3, 3, -3, -3), Qt::white);
        p.restore();
    }

    // Bottom right: progress, above the PDF mark when there is one.
    {
        const QString text = gridProgressText(book.lastPercentage);
        const QFont font = AppTextStyles::sized(10, QFont::DemiBold);
        const QFontMetricsF fm(font);
        const double w = fm.horizontalAdvance(text) + 10;
        const double h = fm.height() + 2;
        const double raise = book.format == BookFormat::pdf ? h + 4 : 0;
        const QRectF r(lifted.right() - 6 - w, lifted.bottom() - 6 - h - raise, w, h);
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 120));
        p.drawRoundedRect(r, 4, 4);
        p.setFont(font);
        p.setPen(book.lastPercentage > 0 ? kReadGreen : QColor(Qt::white));
        p.drawText(r, Qt::AlignCenter, text);
        p.restore();
    }

    // Title (two lines) and author (one line) under the cover.
    const double textTop = cover.bottom() + 10;
    const QFont titleFont = AppTextStyles::sized(13, QFont::Medium);
    const double titleLine = 13 * 1.35;
    drawTextLines(p, QRectF(cell.x() + 1, textTop, cell.width() - 2, titleLine * 2),
        displayLine(book.title).isEmpty() ? QStringLiteral("未命名") : displayLine(book.title), titleFont, 2, 1.35,
        c.onSurface);
    if (!book.author.isEmpty()) {
        const QFont authorFont = AppTextStyles::sized(12);
        QFontMetricsF fm(titleFont);
        // Guesses how many lines the title took, from its unwrapped width, so the author sits
        // right under it. At 17.55 per line, the author starts 20.55 below the title's top for one
        // line and 38.1 for two.
        int lines = fm.horizontalAdvance(displayLine(book.title)) > cell.width() - 2 ? 2 : 1;
        const double authorTop = textTop + titleLine * lines + 3;
        p.setFont(authorFont);
        p.setPen(c.onSurfaceVariant);
        p.drawText(QRectF(cell.x() + 1, authorTop, cell.width() - 2, 12 * 1.4),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            QFontMetricsF(authorFont).elidedText(displayLine(book.author), Qt::ElideRight, cell.width() - 2));
    }
}

void BookshelfView::paintListRow(QPainter& p, int index, const QRect& row)
{
    const Book& book = m_books[index];
    const AppColorScheme& c = ActiveTheme::colors();
    if (index == m_hover) {
        QPainterPath bg;
        bg.addRoundedRect(QRectF(row).adjusted(-10, 2, 10, -2), 10, 10);
        p.fillPath(bg, withOpacity(c.onSurface, 0.04));
    }
    const double coverW = 42;
    const double coverH = BookCoverPainter::heightFor(coverW);
    const QRectF cover(row.x(), row.center().y() - coverH / 2.0, coverW, coverH);
    const qreal dpr = viewport()->devicePixelRatioF();
    const QPixmap picture = CoverCache::instance().request(book, (cover.size() * dpr).toSize());
    BookCoverPainter::paint(p, cover, book, picture, CoverCache::instance().facts(book));

    const double textX = cover.right() + 16;
    const double trailingW = 28;
    // The space between the cover and the trailing icon, less a gap of 12, so long titles are
    // elided before they reach the icon.
    const double textW = row.right() - trailingW - 12 - textX;
    const QFont titleFont = AppTextStyles::sized(15, QFont::Medium);
    const QFont metaFont = AppTextStyles::sized(13);
    p.setFont(titleFont);
    p.setPen(c.onSurface);
    const QRectF titleRect(textX, row.center().y() - 22, textW, 22);
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        QFontMetricsF(titleFont).elidedText(
            displayLine(book.title).isEmpty() ? QStringLiteral("未命名") : displayLine(book.title), Qt::ElideRight,
            textW));

    // Author · progress, the progress in the accent while the book is started.
    p.setFont(metaFont);
    const QFontMetricsF mfm(metaFont);
    double x = textX;
    const QRectF metaRect(textX, row.center().y() + 2, textW, 20);
    if (!book.author.isEmpty()) {
        // The author gets at most 60 percent of the line, which leaves room for the progress text
        // that follows it.
        const QString authorText
            = mfm.elidedText(displayLine(book.author), Qt::ElideRight, textW * 0.6) + QStringLiteral(" · ");
        p.setPen(c.onSurfaceVariant);
        p.drawText(QRectF(x, metaRect.y(), textW, metaRect.height()), Qt::AlignLeft | Qt::AlignVCenter, authorText);
        x += mfm.horizontalAdvance(authorText);
    }
    p.setPen(book.lastPercentage > 0 ? c.primary : c.onSurfaceVariant);
    // The width is what the author text left over, held at zero so a narrow row cannot produce a
    // negative rectangle.
    p.drawText(QRectF(x, metaRect.y(), qMax(0.0, textX + textW - x), metaRect.height()),
        Qt::AlignLeft | Qt::AlignVCenter, listProgressText(book.lastPercentage));

    const QRectF trailing(row.right() - trailingW, row.center().y() - 9, 18, 18);
    const auto availability = m_availability.constFind(book.id);
    if (m_downloading.contains(book.id)) {
        paintDownload(p, book.id, trailing.adjusted(2, 2, -2, -2), c.primary);
    } else if (availability != m_availability.constEnd() && *availability == BookFileAvailability::cloudOnly) {
        Icons::paint(p, IconName::cloudDownload, trailing, c.onSurfaceVariant);
    } else {
        Icons::paint(p, IconName::chevronRight, trailing, withOpacity(c.onSurfaceVariant, 0.7));
    }

    // The divider starts at the text, not the cover, and is left out after the last book.
    if (index + 1 < m_books.size()) {
        p.fillRect(QRectF(textX, row.bottom(), row.right() - textX, 1), c.outlineVariant);
    }
}

void BookshelfView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

// The items are painted from the scroll value, so a repaint is enough to move them; the header is
// a real widget and has to be moved by hand.
void BookshelfView::scrollContentsBy(int, int)
{
    if (m_header)
        m_header->move(kSidePadding, kTopPadding - verticalScrollBar()->value());
    viewport()->update();
}

// Remembers the item under a left press; any other button clears it, so its release cannot
// activate a book.
void BookshelfView::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()) : -1;
    QAbstractScrollArea::mousePressEvent(event);
}

void BookshelfView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const int index = indexAt(event->position().toPoint());
        // A click counts only when press and release hit the same item, so dragging off a book
        // before letting go cancels it.
        if (index >= 0 && index == m_pressed)
            emit bookActivated(m_books[index]);
    }
    m_pressed = -1;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void BookshelfView::mouseMoveEvent(QMouseEvent* event)
{
    const int index = indexAt(event->position().toPoint());
    // Repaints only when the hovered item changes, not on each mouse move.
    if (index != m_hover) {
        m_hover = index;
        viewport()->setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        viewport()->update();
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void BookshelfView::leaveEvent(QEvent* event)
{
    m_hover = -1;
    viewport()->update();
    QAbstractScrollArea::leaveEvent(event);
}

void BookshelfView::contextMenuEvent(QContextMenuEvent* event)
{
    // This event's position is relative to the whole widget, whereas indexAt() expects viewport
    // coordinates.
    const int index = indexAt(viewport()->mapFrom(this, event->pos()));
    if (index >= 0)
        emit bookContextRequested(m_books[index], event->globalPos());
}

// Handles context menu events sent to the viewport, whose position is already in viewport
// coordinates and must not be mapped again as in contextMenuEvent(). The event is consumed even
// over empty space, so it goes no further.
bool BookshelfView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ContextMenu) {
        auto* menu = static_cast<QContextMenuEvent*>(event);
        const int index = indexAt(menu->pos());
        if (index >= 0)
            emit bookContextRequested(m_books[index], menu->globalPos());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// Showing, hiding or resizing the header's content changes where the books start, so the layout is
// redone. The event still goes on to the base class, and the header handles it as usual.
bool BookshelfView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_header
        && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show || event->type() == QEvent::Hide))
        relayout();
    return QAbstractScrollArea::eventFilter(watched, event);
}

} // namespace veskly
