/*
 * Shows one PDF page fitted into the widget and turns pointer input into zoom, pan, swipe, tap and
 * text selection, reported through the callbacks in m_cb. Painting maps page box coordinates
 * through contentTransform(), and pointer code maps back through its inverse, so both agree under
 * crop and zoom. Gestures only announce a selection; m_selection changes when setSelection() is
 * called or the page changes. Text is loaded by a coroutine, with m_textGeneration tying a result
 * to the page it was asked for. Changes of page, crop, zoom or size go through requestTiles(),
 * which tells the cache what to render.
 */
#include "ZoomablePdfPage.h"

#include "platform/StyleColor.h"
#include "reader/features/reader/pdf/PdfDocumentModel.h"
#include "reader/features/reader/pdf/PdfHighlightPainter.h"
#include "reader/ui/reader/WaterdropHandlePainter.h"

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace veskly {

namespace {
const QColor kHandleColour = accentColor();
}

ZoomablePdfPage::ZoomablePdfPage(PdfDocumentModel& document, int pageNumber, Callbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , m_document(document)
    , m_page(pageNumber)
    , m_cb(std::move(callbacks))
{
    setObjectName(QStringLiteral("ZoomablePdfPage"));
    // Touch that no widget accepts reaches it as synthesized mouse events, so the mouse handlers
    // serve both; mousePressEvent() tells them apart.
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    m_longPressTimer.setSingleShot(true);
    m_longPressTimer.setInterval(longPressMs);
    connect(&m_longPressTimer, &QTimer::timeout, this, [this] {
        if (!m_pressed || m_moved)
            return;
        // Set before the asynchronous call, so moves and the release are ignored even while the
        // text is still loading.
        m_longPressed = true;
        longPressAt(m_pressPos);
    });
    // A single tap waits out the double-click time, so a double click is never also a tap.
    m_singleTapTimer.setSingleShot(true);
    m_singleTapTimer.setInterval(QApplication::doubleClickInterval());
    connect(&m_singleTapTimer, &QTimer::timeout, this, [this] { tapAt(m_pendingTap); });
    // The document opens after the view is made (and opens again after a font reload).
    connect(&m_document, &PdfDocumentModel::loaded, this, &ZoomablePdfPage::requestTiles);
    connect(&m_document, &PdfDocumentModel::pageSizesRead, this, [this] {
        requestTiles();
        update();
    });
}

ZoomablePdfPage::~ZoomablePdfPage()
{
    if (PdfTileCache* tiles = m_document.tiles())
        tiles->forget(quintptr(this));
}

void ZoomablePdfPage::setPageNumber(int page)
{
    if (page == m_page)
        return;
    m_page = page;
    m_text.reset();
    // A loadText() still waiting for the old page sees another number when it resumes and drops
    // its result.
    ++m_textGeneration;
    m_selection.reset();
    m_highlights.clear();
    m_marks.clear();
    // The selection and zoom are dropped here without calling selectionChanged or zoomChanged.
    m_transform = QTransform();
    requestTiles();
    update();
}

void ZoomablePdfPage::setHighlights(const PdfPageHighlights& highlights)
{
    m_highlights = highlights.highlights; // taps find the latest thoughts too
    if (highlights.marks == m_marks)
        return;
    m_marks = highlights.marks;
    update();
}

void ZoomablePdfPage::setSelection(std::optional<PdfActiveSelection> selection)
{
    // Done before the comparison: a gesture selects in m_text first and announces it afterwards,
    // so indices can exist while m_selection is still empty and the next check would return.
    if (!selection)
        m_text.clearSelectionIndices();
    if (selection == m_selection)
        return;
    m_selection = std::move(selection);
    update();
}

void ZoomablePdfPage::setCrop(std::optional<PdfPageRect> crop)
{
    if (crop == m_crop)
        return;
    m_crop = crop;
    requestTiles();
    update();
}

void ZoomablePdfPage::setSearchMark(const QString& words)
{
    // The same words are let through again while the text is not loaded. After setPageNumber() has
    // reset the text, repeating the call therefore starts a new load.
    if (words == m_searchMark && (words.isEmpty() || m_text.isLoaded()))
        return;
    m_searchMark = words;
    if (!m_searchMark.isEmpty() && !m_text.isLoaded()) {
        QPointer<ZoomablePdfPage> self(this);
        // The pointer is a parameter, not a capture: parameters are copied into the coroutine's
        // frame, while captures die with the lambda object at the end of this block, possibly
        // before the coroutine resumes.
        auto load = [](QPointer<ZoomablePdfPage> page) -> QCoro::Task<> {
            co_await page->loadText();
            if (page)
                page->update();
        };
        load(self);
    }
    update();
}

void ZoomablePdfPage::setRenderPriority(int priority)
{
    if (priority == m_priority)
        return;
    m_priority = priority;
    requestTiles();
}

QRectF ZoomablePdfPage::pageBox() const
{
    return PdfPageGeometry::fitPageBox(size(), PdfPageGeometry::aspectRatio(m_document.pageSize(m_page)));
}

QTransform ZoomablePdfPage::contentTransform() const
{
    const QRectF box = pageBox();
    const QTransform crop = PdfPageGeometry::cropTransform(PdfPageGeometry::cropFor(m_crop), box.size());
    // Qt applies the left factor first: crop inside the box, then the box's place in the widget,
    // then zoom and pan. Without a crop, a box at left 100 and a zoom of 2 with no offset take x =
    // 50 to (50 + 100) * 2 = 300.
    return crop * QTransform::fromTranslate(box.left(), box.top()) * m_transform;
}

std::optional<QRect> ZoomablePdfPage::probedItemRect(const QString& name) const
{
    const QRectF box = pageBox();
    if (name == QLatin1String("page"))
        return contentTransform().mapRect(QRectF(QPointF(0, 0), box.size())).toRect();
    const bool start = name == QLatin1String("startHandle");
    // The start handle hangs on the first selected line and the end handle on the last; without a
    // selection neither has a place.
    if ((!start && name != QLatin1String("endHandle")) || !m_selection || m_selection->lineRects.isEmpty())
        return std::nullopt;
    const auto handle = PdfPageGeometry::handleFor(
        start ? m_selection->lineRects.first() : m_selection->lineRects.last(), box.size(), start);
    return contentTransform().mapRect(handle.box).toRect();
}

QPointF ZoomablePdfPage::toPageFraction(QPointF widgetPos) const
{
    const QRectF box = pageBox();
    const QPointF local = contentTransform().inverted().map(widgetPos);
    // Local x = 100 in a box 400 wide gives 0.25, and points beside the page count as its nearest
    // edge. The division needs a non-empty box, which longPressAt() and startMouseDrag() check
    // beforehand.
    return QPointF(std::clamp(local.x() / box.width(), 0.0, 1.0), std::clamp(local.y() / box.height(), 0.0, 1.0));
}

void ZoomablePdfPage::resetZoom()
{
    setTransform(QTransform());
}

void ZoomablePdfPage::setTransform(const QTransform& t)
{
    // Only a uniform scale and an offset survive. At width 800 and s = 2 the horizontal offset may
    // run from -800 to 0; at s = 1 both bounds are 0, so an unzoomed page cannot be panned.
    const double s = std::clamp(PdfPageGeometry::largestScale(t), PdfPageGeometry::minScale, PdfPageGeometry::maxScale);
    // The zoomed page always covers the view: no empty band beside a panned page.
    const double dx = std::clamp(t.dx(), width() * (1 - s), 0.0);
    const double dy = std::clamp(t.dy(), height() * (1 - s), 0.0);
    const QTransform clamped(s, 0, 0, s, dx, dy);
    if (clamped == m_transform)
        return;
    m_transform = clamped;
    // Called for a pan as well as for a new scale, so the receiver can get the same value many
    // times in a row.
    if (m_cb.zoomChanged)
        m_cb.zoomChanged(PdfPageGeometry::isZoomed(m_transform));
    requestTiles();
    update();
}

void ZoomablePdfPage::zoomBy(double factor, QPointF about)
{
    if (m_selection)
        return;
    const double s = PdfPageGeometry::largestScale(m_transform);
    // The scale is limited before the factor is taken, so at a limit f is 1 and the page does not
    // drift under the pointer.
    const double next = std::clamp(s * factor, PdfPageGeometry::minScale, PdfPageGeometry::maxScale);
    const double f = next / s;
    // Moving the point to the origin, scaling and moving back keeps it in place: from scale 1 with
    // f = 2 about x = 100 the offset is -100, and 100 * 2 - 100 is 100 again. setTransform() may
    // still shift the result to keep the view covered.
    setTransform(m_transform * QTransform::fromTranslate(-about.x(), -about.y()) * QTransform::fromScale(f, f)
        * QTransform::fromTranslate(about.x(), about.y()));
}

ZoomablePdfPage::Pieces ZoomablePdfPage::pieces() const
{
    Pieces pieces;
    const QRectF box = pageBox();
    const double scale = devicePixelRatioF() * PdfPageGeometry::cropFor(m_crop).scale;
    // The base leaves out the zoom, so it stays the same key through a pinch. A box of 500 at
    // pixel ratio 2 and crop scale 1.2 asks for 1200 pixels.
    pieces.base = PdfTileKey { m_page - 1, int(std::lround(box.width() * scale)) };
    if (box.isEmpty() || !PdfPageGeometry::isZoomed(m_transform))
        return pieces;
    const int zoomedWidth = int(std::lround(box.width() * scale * PdfPageGeometry::largestScale(m_transform)));
    pieces.zoomedSize = PdfTileCache::scaledPageSize(m_document.pageSize(m_page), zoomedWidth);
    // The visible part of the page, in the zoomed page's pixels.
    const QRectF local
        = contentTransform().inverted().mapRect(QRectF(rect())).intersected(QRectF(QPointF(0, 0), box.size()));
    // Converts box units to zoomed pixels: a box of 500 and a zoomed width of 3000 give k = 6, so
    // x from 100 to 200 becomes 600 to 1200. toAlignedRect() rounds outwards, so pieces touched by
    // a fraction of a pixel are included.
    const double k = double(zoomedWidth) / box.width();
    const QRect area = QRectF(local.left() * k, local.top() * k, local.width() * k, local.height() * k).toAlignedRect();
    pieces.zoomed = PdfTileCache::tilesCovering(m_page - 1, zoomedWidth, pieces.zoomedSize, area);
    return pieces;
}

void ZoomablePdfPage::requestTiles()
{
    PdfTileCache* tiles = m_document.tiles();
    // Before the document has loaded or the widget has a size there is nothing to ask for; the
    // loaded signal and resizeEvent() come back here.
    if (!tiles || pageBox().isEmpty() || m_page < 1 || m_page > m_document.pageCount())
        return;
    const Pieces wanted = pieces();
    QList<PdfTileCache::Want> wants { { wanted.base, m_priority } };
    // A hidden page asks for its base alone, and showEvent() adds the zoomed pieces.
    if (isVisible())
        for (const PdfTileKey& key : wanted.zoomed)
            wants.append({ key, m_priority });
    tiles->want(quintptr(this), wants);
    m_requested = wanted.base;
    // Runs often, so it connects once per cache and again when the document hands out another one.
    // The lambda reads m_page when the signal arrives, so it follows setPageNumber().
    if (m_tilesWatched != tiles) {
        m_tilesWatched = tiles;
        connect(tiles, &PdfTileCache::tileReady, this, [this](const PdfTileKey& key) {
            if (key.page == m_page - 1)
                update();
        });
    }
}

void ZoomablePdfPage::resizeEvent(QResizeEvent*)
{
    requestTiles();
}

void ZoomablePdfPage::showEvent(QShowEvent*)
{
    requestTiles();
}

void ZoomablePdfPage::paintEvent(QPaintEvent*)
{
    const QRectF box = pageBox();
    if (box.isEmpty())
        return;
    const Pieces shown = pieces();
    // A new pixel ratio (the window moved to another screen) is the one change no event announces.
    if (shown.base != m_requested)
        requestTiles();
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Set while the painter still has widget coordinates. A cropped page is larger than its box,
    // and this clip cuts off what the crop hides.
    p.setClipRect(m_transform.mapRect(box));
    PdfTileCache* tiles = m_document.tiles();
    const QColor paper = tiles ? QColor(tiles->filter().map(0xFFFFFFFF)) : QColor(Qt::white);
    // A cropped page moved towards the middle leaves part of the box beside it: paper there too.
    if (PdfPageGeometry::cropFor(m_crop).active)
        p.fillRect(m_transform.mapRect(box), paper);
    p.setTransform(contentTransform());
    const QRectF local(QPointF(0, 0), box.size());
    const QImage base = tiles ? tiles->tile(shown.base) : QImage();
    if (base.isNull()) {
        // Paper while the page renders (through the skin's filter, like the page will be).
        p.fillRect(local, paper);
    } else {
        p.drawImage(local, base);
    }
    // Zoomed pieces go over the stretched base; where one is not rendered yet the base shows
    // through, so zooming leaves no holes.
    if (tiles && !shown.zoomed.isEmpty()) {
        // The inverse of the factor in pieces(): 500 / 3000 brings a piece at pixel 600 back to x
        // = 100.
        const double k = box.width() / double(shown.zoomedSize.width());
        for (const PdfTileKey& key : shown.zoomed) {
            const QImage tile = tiles->tile(key);
            if (tile.isNull())
                continue;
            const QRect piece = PdfTileCache::pieceRect(key, shown.zoomedSize);
            p.drawImage(QRectF(piece.left() * k, piece.top() * k, piece.width() * k, piece.height() * k), tile);
        }
    }
    // The text may still be loading; setSearchMark() repaints once it is there.
    if (!m_searchMark.isEmpty() && m_text.isLoaded()) {
        const QColor tint = withAlpha(accentColor(), 0.26);
        p.setPen(QPen(withAlpha(accentColor(), 0.8), 1.2));
        p.setBrush(tint);
        p.setRenderHint(QPainter::Antialiasing);
        for (const PdfPageRect& line : m_text.linesOfEvery(m_searchMark))
            p.drawRoundedRect(line.mappedInto(local).adjusted(-1.5, -1.5, 1.5, 1.5), 2.5, 2.5);
    }
    const PdfPageRects selection = m_selection ? m_selection->lineRects : PdfPageRects {};
    PdfHighlightPainter::drawMarksOnRect(p, m_marks, local, selection);
    if (!selection.isEmpty()) {
        for (bool start : { true, false }) {
            // Handles are drawn under contentTransform(), so they grow with the zoom, and
            // handleAt() tests the same boxes in the same coordinates.
            const auto handle
                = PdfPageGeometry::handleFor(start ? selection.first() : selection.last(), box.size(), start);
            p.save();
            p.translate(handle.box.topLeft());
            WaterdropHandlePainter(kHandleColour, start, handle.lineHeight).paint(p, handle.box.size());
            p.restore();
        }
    }
}

// True means the start handle, false the end handle and empty neither, so callers test for a value
// before reading it. Where the two boxes overlap, the start handle wins.
std::optional<bool> ZoomablePdfPage::handleAt(QPointF pos) const
{
    if (!m_selection || m_selection->lineRects.isEmpty())
        return std::nullopt;
    const QRectF box = pageBox();
    const QPointF local = contentTransform().inverted().map(pos);
    for (bool start : { true, false }) {
        const auto handle = PdfPageGeometry::handleFor(
            start ? m_selection->lineRects.first() : m_selection->lineRects.last(), box.size(), start);
        if (handle.box.contains(local))
            return start;
    }
    return std::nullopt;
}

void ZoomablePdfPage::tapAt(QPointF pos)
{
    // With a selection, a tap just asks for it to be cleared: no highlight is opened and no region
    // is reported.
    if (m_selection) {
        if (m_cb.selectionChanged)
            m_cb.selectionChanged(std::nullopt);
        return;
    }
    // The intersection leaves out the margins a crop has cut away, which contentTransform() alone
    // would still count as page.
    const QRectF shown = contentTransform()
                             .mapRect(QRectF(QPointF(0, 0), pageBox().size()))
                             .intersected(m_transform.mapRect(pageBox()));
    if (!shown.contains(pos)) {
        if (m_cb.tapped)
            m_cb.tapped(PdfPageGeometry::tapRegion(pos.x(), width()));
        return;
    }
    const QPointF at = toPageFraction(pos);
    if (const std::optional<Highlight> hit = PdfTextGeometry::hitTestHighlight(m_highlights, at)) {
        if (m_cb.storedHighlightTapped)
            m_cb.storedHighlightTapped(*hit);
        return;
    }
    // On the page the region follows the page's own width, not the widget's: for an uncropped page
    // from 200 to 600 in an 800 wide widget, a tap at 300 is at 0.25, not 0.375.
    if (m_cb.tapped)
        m_cb.tapped(PdfPageGeometry::tapRegion(at.x(), 1.0));
}

void ZoomablePdfPage::doubleTapAt(QPointF pos)
{
    if (m_selection)
        return;
    setTransform(PdfPageGeometry::doubleTapTransform(m_transform, pos));
}

QCoro::Task<PdfPageTextHealth> ZoomablePdfPage::loadText()
{
    if (m_text.isLoaded())
        co_return m_text.health();
    // Copied before the first co_await, after which this widget may be gone or show another page.
    // The shared pointer keeps the document alive across the waits.
    QPointer<ZoomablePdfPage> self(this);
    const quint64 generation = m_textGeneration;
    const std::shared_ptr<PdfDocument> document = m_document.document();
    const int page = m_page;
    std::optional<PdfPageText> raw;
    int rotation = 0;
    if (document) {
        try {
            co_await PdfDocument::completePageSizes(document); // the boxes are converted with the size
            raw = co_await document->pageText(page - 1);
            rotation = co_await document->pageRotation(page - 1);
        } catch (const std::exception&) {
            // Read as no text layer, and kept so: no retry loop on a page that cannot be read.
        }
    }
    // The pointer is tested first because m_textGeneration belongs to the object. A result for an
    // earlier page is not stored.
    if (!self || generation != m_textGeneration)
        co_return PdfPageTextHealth::noTextLayer;
    if (raw)
        m_text.load(*raw, document->pageSize(page - 1), rotation);
    else
        m_text.loadFailed();
    co_return m_text.health();
}

QCoro::Task<> ZoomablePdfPage::longPressAt(QPointF pos)
{
    if (pageBox().isEmpty())
        co_return;
    QPointer<ZoomablePdfPage> self(this);
    // Taken before the wait, so a zoom or pan while the text loads does not move the pressed spot.
    const QPointF at = toPageFraction(pos);
    const PdfPageTextHealth health = co_await loadText();
    if (!self)
        co_return;
    if (health != PdfPageTextHealth::ok) {
        if (m_cb.pageTextUnusable)
            m_cb.pageTextUnusable(health);
        co_return;
    }
    // The position goes through toUpright() before it is compared with the character boxes, as in
    // the other hit tests here.
    const std::optional<int> index = PdfTextGeometry::hitTestCharIndex(m_text.rects(), m_text.toUpright(at));
    if (!index)
        co_return;
    const auto [start, end] = PdfTextGeometry::expandInitialSelection(m_text.text(), *index);
    emitSelection(start, end);
}

// The indices may come in either order: dragHandle() passes the dragged end on its own side even
// when it has crossed the other, while a mouse drag sorts them first.
void ZoomablePdfPage::emitSelection(int a, int b)
{
    if (m_text.rects().isEmpty())
        return;
    const std::optional<PdfActiveSelection> selection = m_text.select(m_page, a, b);
    if (m_cb.selectionChanged)
        m_cb.selectionChanged(selection);
}

void ZoomablePdfPage::dragHandle(bool isStart, QPointF pos)
{
    const QRectF box = pageBox();
    if (!m_selection || m_selection->lineRects.isEmpty() || !m_text.isLoaded() || m_text.rects().isEmpty()
        || box.isEmpty())
        return;
    const auto handle = PdfPageGeometry::handleFor(
        isStart ? m_selection->lineRects.first() : m_selection->lineRects.last(), box.size(), isStart);
    const QPointF local
        = PdfPageGeometry::handleProbe(contentTransform().inverted().map(pos), handle.lineHeight, isStart);
    const QPointF at(std::clamp(local.x() / box.width(), 0.0, 1.0), std::clamp(local.y() / box.height(), 0.0, 1.0));
    const std::optional<int> index = PdfTextGeometry::hitTestCharIndex(
        m_text.rects(), m_text.toUpright(at), PdfTextGeometry::handleDragHitDistance);
    // Away from any character the selection stays as it was.
    if (!index)
        return;
    // Announced only when the handle reaches another character, not for each pointer move.
    if (isStart && *index != m_text.selectionStart())
        emitSelection(*index, m_text.selectionEnd());
    else if (!isStart && *index != m_text.selectionEnd())
        emitSelection(m_text.selectionStart(), *index);
}

// ---- pointer events ----

void ZoomablePdfPage::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF pos = event->position();
    // A handle takes the press before anything else. m_pressed stays unset, so no long press,
    // swipe or tap can grow out of it.
    m_dragHandle = handleAt(pos);
    if (m_dragHandle)
        return;
    m_pressed = true;
    m_longPressed = false;
    m_moved = false;
    m_swiping = false;
    m_panning = false;
    m_pressPos = m_lastPos = pos;
    m_velocity = 0;
    m_moveClock.start();
    m_pressClock.start();
    m_longPressTimer.start();
    // A mouse may drag across text to select it, as on any desktop page: have the text ready.
    m_fromMouse = event->source() == Qt::MouseEventNotSynthesized && event->pointingDevice()
        && event->pointingDevice()->type() == QInputDevice::DeviceType::Mouse;
    m_dragAnchor.reset();
    m_awaitingText = false;
    // A QCoro task starts at once and runs on when its handle is dropped, so this preloads without
    // waiting. mouseMoveEvent() looks for the result.
    if (m_fromMouse && !m_text.isLoaded())
        loadText();
}

// Decides what a mouse drag does, once the text is there: select if the press landed on a
// character, else pan a zoomed page or swipe an unzoomed one.
void ZoomablePdfPage::startMouseDrag()
{
    m_awaitingText = false;
    if (m_text.isLoaded() && m_text.health() == PdfPageTextHealth::ok && !pageBox().isEmpty()) {
        // Tests where the button went down, not where the pointer is now, which may already be
        // past the first character.
        const QPointF at = toPageFraction(m_pressPos);
        if (const std::optional<int> index = PdfTextGeometry::hitTestCharIndex(m_text.rects(), m_text.toUpright(at))) {
            m_dragAnchor = index;
            emitSelection(*index, *index);
            return;
        }
    }
    if (PdfPageGeometry::isZoomed(m_transform))
        m_panning = true;
    else
        m_swiping = true;
}

void ZoomablePdfPage::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (m_dragHandle) {
        dragHandle(*m_dragHandle, pos);
        return;
    }
    if (!m_pressed || m_longPressed)
        return;
    // Entered once per press, at the drag distance. A touch drag is settled here at once, and with
    // a selection it neither pans nor swipes.
    if (!m_moved && (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        m_moved = true;
        m_longPressTimer.stop();
        if (m_fromMouse) {
            // Until the text arrives the drag has no meaning yet: no page moves, and later moves
            // try again below.
            m_awaitingText = !m_text.isLoaded();
            if (!m_awaitingText)
                startMouseDrag();
        } else if (!m_selection && PdfPageGeometry::isZoomed(m_transform)) {
            m_panning = true;
        } else if (!m_selection) {
            m_swiping = true;
        }
    }
    if (m_awaitingText && m_text.isLoaded())
        startMouseDrag();
    if (m_dragAnchor) {
        const QPointF at = toPageFraction(pos);
        // Uses the wider-purpose handleDragHitDistance, as dragHandle() does, where the press used
        // the default distance.
        if (const std::optional<int> index = PdfTextGeometry::hitTestCharIndex(
                m_text.rects(), m_text.toUpright(at), PdfTextGeometry::handleDragHitDistance)) {
            // Dragging backwards works too: anchor 40 and index 25 select 25 to 40.
            const int start = std::min(*m_dragAnchor, *index);
            const int end = std::max(*m_dragAnchor, *index);
            if (start != m_text.selectionStart() || end != m_text.selectionEnd())
                emitSelection(start, end);
        }
        m_lastPos = pos;
        return;
    }
    // At least 1 ms, so two moves in the same millisecond do not divide by zero. 12 px in 8 ms
    // gives 1500 px per second.
    const qint64 elapsed = std::max<qint64>(m_moveClock.restart(), 1);
    m_velocity = (pos.x() - m_lastPos.x()) / double(elapsed) * 1000.0;
    // A pan adds the step since the last move, while a swipe reports the whole distance from the
    // press.
    if (m_panning)
        setTransform(m_transform * QTransform::fromTranslate(pos.x() - m_lastPos.x(), pos.y() - m_lastPos.y()));
    else if (m_swiping && m_cb.swipeMoved)
        m_cb.swipeMoved(pos.x() - m_pressPos.x());
    m_lastPos = pos;
}

void ZoomablePdfPage::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (m_dragHandle) {
        m_dragHandle.reset();
        return;
    }
    if (!m_pressed)
        return;
    m_pressed = false;
    m_longPressTimer.stop();
    if (m_longPressed)
        return;
    // Ends a selecting drag, or one whose text never came in time; neither may count as a swipe or
    // a tap.
    if (m_dragAnchor || m_awaitingText) {
        m_dragAnchor.reset();
        m_awaitingText = false;
        return;
    }
    if (m_swiping) {
        if (m_cb.swipeEnded)
            m_cb.swipeEnded(event->position().x() - m_pressPos.x(), m_velocity);
        return;
    }
    if (m_moved)
        return;
    // Kept for the timer, which calls tapAt() if no double click stops it first.
    m_pendingTap = event->position();
    m_singleTapTimer.start();
}

void ZoomablePdfPage::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The first click went elsewhere: a double click on a cover opens the book, and its second
    // click is no tap and no zoom here.
    if (!m_pressClock.isValid() || m_pressClock.elapsed() > QApplication::doubleClickInterval())
        return;
    // Qt sends the second press as a double click, after the first release has already started
    // this timer.
    m_singleTapTimer.stop();
    m_longPressTimer.stop();
    m_pressed = false; // the release that follows is not a tap
    doubleTapAt(event->position());
}

void ZoomablePdfPage::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // One notch of 120 zooms by about 1.2 and one of -120 by its exact inverse, so turning
        // back restores the scale unless a limit was hit.
        zoomBy(std::pow(1.0015, event->angleDelta().y()), event->position());
        event->accept();
        return;
    }
    if (PdfPageGeometry::isZoomed(m_transform) && !m_selection) {
        // Touchpads may give pixels directly; a plain wheel notch of 120 moves the page by 60.
        const QPoint step = event->pixelDelta().isNull() ? event->angleDelta() / 2 : event->pixelDelta();
        setTransform(m_transform * QTransform::fromTranslate(step.x(), step.y()));
        event->accept();
        return;
    }
    event->ignore(); // the paged view turns the page
}

bool ZoomablePdfPage::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture's value is a change, not a scale: 0.05 zooms by 1.05. Its position is
            // global and has to be mapped into the widget.
            zoomBy(1 + gesture->value(), mapFromGlobal(gesture->globalPosition()));
            return true;
        }
    }
    return QWidget::event(event);
}

} // namespace veskly
