#pragma once

#include <QAbstractScrollArea>
#include <QList>
#include <QPointer>

namespace veskly {

class PdfReaderScreenState;

// The continuous display ("上下翻页"): every page one below the other at the view's width (up to
// a reading width), drawn from the document's page cache with its highlights. Only the pages in
// sight and the next one are asked for; the cache's cap bounds the memory however far one scrolls.
// The page under the upper third of the view is the current page. A plain click toggles the bars.
class PdfScrollView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int maxPageWidth = 960;
    static constexpr int pageGap = 12;
    static constexpr int sideMargin = 24;

    PdfScrollView(PdfReaderScreenState& state, QWidget* parent = nullptr);
    ~PdfScrollView() override;

    bool isReady() const { return !m_tops.isEmpty(); }
    void goToPage(int page);
    // The page the reader is on: the one under the upper third of the view.
    int pageInView() const;
    // Where a page lies in the content (y from the top of the first page).
    QRectF pageRect(int page) const;
    void relayout();
    // The scroll bar in the reading skin's colours.
    void applySkin();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    // Tells the page cache which pages are in sight; called whenever that changes, never from a paint.
    void requestVisible();
    void reportPage();
    int pageWidth() const;
    int scaledWidth() const; // of a page in pixels

    PdfReaderScreenState& m_state;
    QList<double> m_tops; // top of each page
    QList<double> m_heights;
    double m_total = 0;
    int m_pendingPage = 0;
    QPoint m_pressPos;
    bool m_pressed = false;
    bool m_relayouting = false;
    QString m_skinId;
    int m_requestedWidth = 0;
    QPointer<QObject> m_tilesWatched;
};

} // namespace veskly
