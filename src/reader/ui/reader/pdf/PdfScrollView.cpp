/*
 * Lays out the pages one under another in content coordinates, then scrolls, requests and paints
 * them from that layout. relayout() turns page sizes into the parallel lists m_tops and m_heights,
 * and the other methods index or search them, so an empty list means there is no layout yet. A
 * scroll asks the tile cache for the pages near the view, repaints and reports the page to the
 * state; tileReady later brings the repaint that shows the pixels. Page numbers count from 1 here,
 * while a PdfTileKey counts from 0.
 */
#include "PdfScrollView.h"

#include "platform/StyleColor.h"
#include "reader/features/reader/pdf/PdfHighlightPainter.h"
#include "reader/features/reader/pdf/PdfReaderScreenState.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QScopedValueRollback>

#include <algorithm>
#include <cmath>

namespace veskly {

PdfScrollView::PdfScrollView(PdfReaderScreenState& state, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("PdfScrollView"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // Set before relayout(), which falls back on it while the state has no page count.
    m_pendingPage = state.currentPage();
    connect(&state.documentModel(), &PdfDocumentModel::pageSizesRead, this, &PdfScrollView::relayout);
    applySkin();
    relayout();
}

void PdfScrollView::applySkin()
{
    const ReaderSkin& skin = m_state.options().skin;
    // Setting a style sheet makes Qt polish the scroll bar again, so it is skipped while the skin
    // id stays the same.
    if (skin.id == m_skinId)
        return;
    m_skinId = skin.id;
    verticalScrollBar()->setStyleSheet(thinScrollBarStyle(withOpacity(QColor::fromRgba(skin.foreground), 0.25)));
}

PdfScrollView::~PdfScrollView()
{
    // The cache knows this view by its address, so the request is withdrawn before that address
    // can belong to another object.
    if (PdfTileCache* tiles = m_state.documentModel().tiles())
        tiles->forget(quintptr(this));
}

int PdfScrollView::pageWidth() const
{
    // A 1200 wide viewport leaves 1152 and is capped at 960; a 500 wide one gives 452. The floor
    // of 1 keeps later sizes positive in a very narrow window.
    return std::max(1, std::min(viewport()->width() - 2 * sideMargin, maxPageWidth));
}

int PdfScrollView::scaledWidth() const
{
    return int(std::lround(pageWidth() * devicePixelRatioF()));
}

void PdfScrollView::relayout()
{
    const PdfDocumentModel& model = m_state.documentModel();
    const int count = model.pageCount();
    // Keep the reader's page through a new width; never report pages while laying out.
    const int anchor = m_state.pageCount() > 0 ? m_state.currentPage() : m_pendingPage;
    // setRange() can clamp the scroll value and so reach scrollContentsBy() halfway through. The
    // guard also covers the closing goToPage(), and is restored on the early return below.
    QScopedValueRollback<bool> quiet(m_relayouting, true);
    m_tops.clear();
    m_heights.clear();
    if (count <= 0 || viewport()->width() <= 0)
        return;
    const int w = pageWidth();
    double y = pageGap;
    m_tops.reserve(count);
    m_heights.reserve(count);
    for (int page = 1; page <= count; ++page) {
        const QSizeF points = model.pageSize(page);
        // A 600 by 800 point page at w = 900 becomes 1200 high. A page whose size is not known yet
        // gets a guessed height, corrected when pageSizesRead runs this again.
        const double h = points.width() > 0 && points.height() > 0 ? w * points.height() / points.width() : w / 0.7;
        m_tops.append(y);
        m_heights.append(h);
        // Tops grow strictly, which the binary searches rely on: a first page at 12 with height
        // 1200 puts the second at 1224.
        y += h + pageGap;
    }
    m_total = y;
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(m_total)) - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(48);
    // relayout() runs on each resize, so the connection is made once per cache. The QPointer turns
    // null when a cache dies, so a new one at the same address is still connected.
    if (PdfTileCache* tiles = m_state.documentModel().tiles(); tiles && m_tilesWatched != tiles) {
        m_tilesWatched = tiles;
        connect(tiles, &PdfTileCache::tileReady, this, [this](const PdfTileKey& key) {
            // Pieces of pages out of sight (the paged view's, or ones rendered ahead) change nothing here.
            const QRectF page = pageRect(key.page + 1);
            const double top = verticalScrollBar()->value();
            if (page.bottom() >= top && page.top() <= top + viewport()->height())
                viewport()->update();
        });
    }
    goToPage(anchor);
}

QRectF PdfScrollView::pageRect(int page) const
{
    if (page < 1 || page > m_tops.size())
        return {};
    const double left = (viewport()->width() - pageWidth()) / 2.0;
    return QRectF(left, m_tops[page - 1], pageWidth(), m_heights[page - 1]);
}

void PdfScrollView::goToPage(int page)
{
    if (!isReady()) {
        m_pendingPage = page;
        return;
    }
    page = std::clamp(page, 1, int(m_tops.size()));
    // Stops one gap above the page: a top of 1224 scrolls to 1212.
    verticalScrollBar()->setValue(int(std::lround(m_tops[page - 1] - pageGap)));
    // setValue() does nothing when the value is unchanged, as for page 1 right after the first
    // layout, so these steps cannot be left to scrollContentsBy().
    requestVisible();
    viewport()->update();
    reportPage();
}

int PdfScrollView::pageInView() const
{
    if (m_tops.isEmpty())
        return 1;
    // With scroll 1000 and height 900 the probe is at 1300. Of the tops 12, 1224 and 2436 two lie
    // at or above it, so the result is page 2.
    const double y = verticalScrollBar()->value() + viewport()->height() / 3.0;
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    return std::max(1, int(it - m_tops.begin()));
}

void PdfScrollView::reportPage()
{
    if (isReady() && !m_relayouting)
        m_state._onPageChanged(pageInView());
}

void PdfScrollView::scrollContentsBy(int, int)
{
    requestVisible();
    viewport()->update();
    reportPage();
}

void PdfScrollView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void PdfScrollView::requestVisible()
{
    PdfTileCache* tiles = m_state.documentModel().tiles();
    if (!tiles || !isReady())
        return;
    const int scaledWidth = this->scaledWidth();
    // paintEvent() compares against this to notice a changed pixel ratio.
    m_requestedWidth = scaledWidth;
    const double top = verticalScrollBar()->value();
    const double bottom = top + viewport()->height();
    QList<PdfTileCache::Want> wants;
    const int first = std::max(1, int(std::upper_bound(m_tops.begin(), m_tops.end(), top) - m_tops.begin()));
    int last = first;
    for (int page = first; page <= m_tops.size() && m_tops[page - 1] < bottom; ++page) {
        wants.append({ PdfTileKey { page - 1, scaledWidth }, 0 });
        last = page;
    }
    // The next page is rendered ahead; the one before too, for a scroll back.
    if (last < m_tops.size())
        wants.append({ PdfTileKey { last, scaledWidth }, 1 });
    // Keys count from 0: with pages 4 and 5 in sight, last = 5 names page 6 and first - 2 = 2
    // names page 3.
    if (first > 1)
        wants.append({ PdfTileKey { first - 2, scaledWidth }, 2 });
    tiles->want(quintptr(this), wants);
}

void PdfScrollView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    PdfTileCache* tiles = m_state.documentModel().tiles();
    const PdfPageColorFilter filter = tiles ? tiles->filter() : PdfPageColorFilter {};
    const ReaderSkin& skin = m_state.options().skin;
    // The viewer's ground: white under a dark skin's filter, else the skin's own background.
    p.fillRect(viewport()->rect(), QColor(filter.map(skin.isDark ? 0xFFFFFFFF : skin.background)));
    if (!isReady())
        return;
    const int scaledWidth = this->scaledWidth();
    // A new pixel ratio (the window moved to another screen) is the one change no event announces.
    if (scaledWidth != m_requestedWidth)
        requestVisible();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double scroll = verticalScrollBar()->value();
    const QColor edge = withOpacity(QColor::fromRgba(skin.foreground), 0.12);
    const int first = std::max(1, int(std::upper_bound(m_tops.begin(), m_tops.end(), scroll) - m_tops.begin()));
    for (int page = first; page <= m_tops.size() && m_tops[page - 1] < scroll + viewport()->height(); ++page) {
        // The target has fractional logical coordinates while the image is in device pixels, so
        // drawing scales one into the other.
        const QRectF target = pageRect(page).translated(0, -scroll);
        const QImage image = tiles ? tiles->tile(PdfTileKey { page - 1, scaledWidth }) : QImage();
        if (image.isNull())
            p.fillRect(target, QColor(filter.map(0xFFFFFFFF)));
        else
            p.drawImage(target, image);
        // A hairline keeps the pages apart where the ground is as light (or as dark) as the paper.
        p.setPen(QPen(edge, 1));
        p.drawRect(target.adjusted(-0.5, -0.5, 0.5, 0.5));
        PdfHighlightPainter::drawMarksOnRect(p, m_state._pageHighlights(page).marks, target);
    }
}

void PdfScrollView::mousePressEvent(QMouseEvent* event)
{
    // Pressing another button during a left press clears the flag, so that click no longer counts
    // as a tap.
    m_pressed = event->button() == Qt::LeftButton;
    m_pressPos = event->position().toPoint();
}

void PdfScrollView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pressed && event->button() == Qt::LeftButton
        && (event->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        m_state._toggleControls(); // a plain tap; the viewer keeps every other gesture
    m_pressed = false;
}

} // namespace veskly
