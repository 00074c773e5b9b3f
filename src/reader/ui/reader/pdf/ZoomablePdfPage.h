#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QTransform>
#include <QWidget>

#include <functional>
#include <optional>

#include "platform/widgets/WidgetProbe.h"
#include "reader/features/reader/pdf/PdfPageGeometry.h"
#include "reader/features/reader/pdf/PdfPageHighlightIndex.h"
#include "reader/features/reader/pdf/PdfPageTextLayer.h"
#include "reader/features/reader/pdf/PdfTileCache.h"

namespace veskly {

class PdfDocumentModel;

// One page of the paged view: the rendered page (tiles from the document's page cache, at the
// screen's pixel ratio times the zoom), its highlights and the selection over it, zoom by Ctrl+wheel,
// pinch and double click, taps sorted into regions or onto a stored highlight, and text selection
// by long press with two drag handles. It keeps no book data: everything goes out by callbacks.
class ZoomablePdfPage : public QWidget, public ProbedItems {
    Q_OBJECT
public:
    static constexpr int longPressMs = 500;

    struct Callbacks {
        std::function<void(bool zoomed)> zoomChanged;
        std::function<void(std::optional<PdfActiveSelection>)> selectionChanged;
        std::function<void(PdfPageTextHealth)> pageTextUnusable;
        std::function<void(const Highlight&)> storedHighlightTapped;
        std::function<void(PdfTapRegion)> tapped;
        // A horizontal drag of an unzoomed page without a selection: the pages follow it.
        std::function<void(double dx)> swipeMoved;
        std::function<void(double dx, double velocity)> swipeEnded;
    };

    ZoomablePdfPage(PdfDocumentModel& document, int pageNumber, Callbacks callbacks, QWidget* parent = nullptr);
    ~ZoomablePdfPage() override;

    int pageNumber() const { return m_page; }
    // A different page forgets the loaded text and the zoom.
    void setPageNumber(int page);
    // Repaints only when what is drawn changes.
    void setHighlights(const PdfPageHighlights& highlights);
    void setSelection(std::optional<PdfActiveSelection> selection);
    // Words of a search to mark wherever they stand on this page; empty marks nothing.
    void setSearchMark(const QString& words);
    void setCrop(std::optional<PdfPageRect> crop);
    // The page views ask their tiles in this order: the shown page before its neighbours.
    void setRenderPriority(int priority);

    QRectF pageBox() const;
    // "page" (as shown, with its crop and zoom), "startHandle" and "endHandle" of the selection.
    std::optional<QRect> probedItemRect(const QString& name) const override;
    const QTransform& zoomTransform() const { return m_transform; }
    void resetZoom();
    const PdfPageTextLayer& textLayer() const { return m_text; }

    // Input in widget coordinates (the mouse events use them; tests may call them).
    void tapAt(QPointF pos);
    void doubleTapAt(QPointF pos);
    QCoro::Task<> longPressAt(QPointF pos);
    void dragHandle(bool isStart, QPointF pos);
    void zoomBy(double factor, QPointF about);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    bool event(QEvent*) override;

private:
    QCoro::Task<PdfPageTextHealth> loadText();
    // A mouse drag past the start distance: select when it started on text, else swipe or pan.
    void startMouseDrag();
    void setTransform(const QTransform& t);
    QTransform contentTransform() const; // crop then zoom, page box to widget
    QPointF toPageFraction(QPointF widgetPos) const;
    // The pieces of the page at the present size, zoom and crop: the whole page, and the tiles of
    // the zoomed page that meet the view while zoomed.
    struct Pieces {
        PdfTileKey base;
        QSize zoomedSize;
        QList<PdfTileKey> zoomed;
    };
    Pieces pieces() const;
    // Tells the page cache what this view shows; called whenever that changes, never from a paint.
    void requestTiles();
    void emitSelection(int a, int b);
    std::optional<bool> handleAt(QPointF pos) const;

    PdfDocumentModel& m_document;
    QPointer<QObject> m_tilesWatched;
    int m_page;
    Callbacks m_cb;
    QList<Highlight> m_highlights;
    QList<PdfHighlightPainter::Mark> m_marks;
    std::optional<PdfTileKey> m_requested; // the whole-page piece last asked for
    std::optional<PdfActiveSelection> m_selection;
    QString m_searchMark;
    std::optional<PdfPageRect> m_crop;
    int m_priority = 0;
    QTransform m_transform;
    PdfPageTextLayer m_text;
    quint64 m_textGeneration = 0;

    // Pointer state.
    QPointF m_pressPos;
    QPointF m_lastPos;
    bool m_pressed = false;
    bool m_longPressed = false;
    bool m_moved = false;
    bool m_swiping = false;
    bool m_panning = false;
    // A mouse drag that started on text selects it: the character it started at, and whether the
    // drag still waits for the page's text to decide between selecting and swiping.
    bool m_fromMouse = false;
    std::optional<int> m_dragAnchor;
    bool m_awaitingText = false;
    QElapsedTimer m_moveClock;
    QElapsedTimer m_pressClock; // since the last press on this page
    double m_velocity = 0;
    std::optional<bool> m_dragHandle; // true: the start handle
    QTimer m_longPressTimer;
    QTimer m_singleTapTimer;
    QPointF m_pendingTap;
};

} // namespace veskly
