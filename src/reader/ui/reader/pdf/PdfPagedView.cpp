/*
 * Shows a document page by page with three page views that are reused as the book is turned.
 * Gestures and the slide animation change one shared horizontal offset, and layoutPages places the
 * views from it. Turns, jumps and swipes that snap back end in settle, which fixes the new index,
 * hands out page numbers, refreshes the views from the state and reports the page. The index is
 * 0-based while the state and the page views count from 1, so a slot's page number is the index
 * plus the slot.
 */
#include "PdfPagedView.h"

#include "ZoomablePdfPage.h"
#include "reader/features/reader/pdf/PdfReaderScreenState.h"

#include <QEasingCurve>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace veskly {

PdfPagedView::PdfPagedView(PdfReaderScreenState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_index(std::max(state.currentPage() - 1, 0))
{
    setObjectName(QStringLiteral("PdfPagedView"));
    for (int slot = 0; slot < 3; ++slot) {
        ZoomablePdfPage::Callbacks cb;
        cb.zoomChanged = [this](bool zoomed) { m_state.onZoomChanged(zoomed); };
        cb.selectionChanged = [this](std::optional<PdfActiveSelection> s) { m_state.onSelectionChanged(std::move(s)); };
        cb.pageTextUnusable = [this](PdfPageTextHealth h) { m_state.onPageTextUnusable(h); };
        cb.storedHighlightTapped = [this](const Highlight& h) { m_state.onStoredHighlightTapped(h); };
        cb.tapped = [this](PdfTapRegion region) { m_state.handleTap(region); };
        cb.swipeMoved = [this](double dx) {
            if (!swipeAllowed())
                return;
            // Resistance at either end of the book.
            const bool beyond = (dx > 0 && m_index == 0) || (dx < 0 && m_index >= m_state.pageCount() - 1);
            // At the first page a drag of 100 to the right moves the pages by 25 only.
            m_offset = beyond ? dx * 0.25 : dx;
            layoutPages();
        };
        cb.swipeEnded = [this](double dx, double velocity) {
            if (!swipeAllowed()) {
                slideTo(0);
                return;
            }
            // On a view 1000 wide a drag has to pass 200, or the speed 600 in either direction.
            // The way to turn comes from the drag's sign alone.
            const bool far = std::abs(dx) > width() * 0.2 || std::abs(velocity) > 600;
            if (far && dx < 0 && m_index < m_state.pageCount() - 1)
                slideTo(-width());
            else if (far && dx > 0 && m_index > 0)
                slideTo(width());
            else
                slideTo(0);
        };
        m_pages[slot] = new ZoomablePdfPage(state.documentModel(), m_index + slot, cb, this);
    }
    m_slide.setDuration(turnMs);
    m_slide.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_offset = v.toDouble();
        layoutPages();
    });
    connect(&m_slide, &QVariantAnimation::finished, this, [this] {
        const double w = std::max(width(), 1);
        // The offset tells which way the slide went: at a width of 1000, an end at -1000 steps
        // forward, 1000 steps back and 0 stays. A slide stopped before its end does not emit
        // finished, so it settles nothing.
        const int step = m_offset <= -w / 2 ? 1 : (m_offset >= w / 2 ? -1 : 0);
        m_offset = 0;
        settle(m_index + step);
    });
    settle(m_index);
}

bool PdfPagedView::swipeAllowed() const
{
    return !m_state.pageZoomed() && !m_state.activeSelection();
}

void PdfPagedView::settle(int index)
{
    const int count = m_state.pageCount();
    const int next = count > 0 ? std::clamp(index, 0, count - 1) : 0;
    // A turn by one keeps the two page views that still show one of the three pages: they move over
    // with their rendered page and text, and only the third one is given a new page.
    if (next == m_index + 1)
        std::rotate(m_pages.begin(), m_pages.begin() + 1, m_pages.end());
    else if (next == m_index - 1)
        std::rotate(m_pages.begin(), m_pages.begin() + 2, m_pages.end());
    // With pages 4, 5 and 6 held, a turn forward has made the order 5, 6, 4, and the last view is
    // now given page 7. A turn back makes it 6, 4, 5, and the first is given 3.
    m_index = next;
    // The shown page first, so the page cache hears of it before its neighbours.
    for (int slot : { 1, 0, 2 }) {
        m_pages[slot]->setRenderPriority(slot == 1 ? 0 : 1);
        m_pages[slot]->setPageNumber(m_index + slot); // page numbers are 1-based: slot 1 is index + 1
    }
    // Has to come after the page numbers are set, since it looks up highlights, selection and
    // search mark by each view's number.
    refresh();
    layoutPages();
    m_state._onPageChanged(m_index + 1);
    // A page turned away from is shown unzoomed when it comes back.
    for (int slot : { 0, 2 })
        if (PdfPageGeometry::isZoomed(m_pages[slot]->zoomTransform()))
            m_pages[slot]->resetZoom();
}

void PdfPagedView::layoutPages()
{
    const int w = width();
    const int count = m_state.pageCount();
    for (int slot = 0; slot < 3; ++slot) {
        ZoomablePdfPage* page = m_pages[slot];
        const int number = m_index + slot;
        // With a width of 1000 and an offset of -300 the views stand at -1300, -300 and 700.
        page->setGeometry(int(std::lround((slot - 1) * w + m_offset)), 0, w, height());
        // Hides the neighbour that lies before the first or after the last page. An empty document
        // still shows the middle view, as page 1.
        page->setVisible(number >= 1 && number <= std::max(count, 1));
    }
}

void PdfPagedView::refresh()
{
    const std::optional<PdfActiveSelection>& selection = m_state.activeSelection();
    for (ZoomablePdfPage* page : m_pages) {
        const int number = page->pageNumber();
        page->setHighlights(m_state._pageHighlights(number));
        // The selection goes to the page it was made on; the other views are cleared of theirs.
        page->setSelection(selection && selection->pageNumber == number ? selection : std::nullopt);
        page->setCrop(m_state.cropRect());
        page->setSearchMark(m_state.searchMarkFor(number));
        if (!m_state.pageZoomed() && page == m_pages[1] && PdfPageGeometry::isZoomed(page->zoomTransform()))
            page->resetZoom(); // the page changed or the state forgot the zoom
    }
}

void PdfPagedView::jumpTo(int index)
{
    // A slide left running would write its own offset over the reset one.
    m_slide.stop();
    m_offset = 0;
    settle(index);
}

void PdfPagedView::animateTo(int index)
{
    // Only a direct neighbour can slide in, as no other page is held by a view; a farther one
    // appears at once.
    if (index == m_index + 1)
        slideTo(-width());
    else if (index == m_index - 1)
        slideTo(width());
    else
        jumpTo(index);
}

void PdfPagedView::slideTo(double targetOffset)
{
    m_slide.stop();
    // Starting from the present offset lets a turn go on from where the drag left the pages.
    m_slide.setStartValue(m_offset);
    m_slide.setEndValue(targetOffset);
    m_slide.start();
}

void PdfPagedView::resizeEvent(QResizeEvent*)
{
    layoutPages();
}

void PdfPagedView::wheelEvent(QWheelEvent* event)
{
    // A wheel notch (or a trackpad's worth of it) turns one page.
    m_wheel += event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    event->accept();
    if (isAnimating() || std::abs(m_wheel) < 120)
        return;
    // Small steps add up: three of -40 make -120 and turn one page forward. The sum is then
    // dropped whole, so a single event of -360 also turns only one page.
    const int direction = m_wheel < 0 ? 1 : -1;
    m_wheel = 0;
    m_state._goToPage(m_state.currentPage() + direction, true);
}

} // namespace veskly
