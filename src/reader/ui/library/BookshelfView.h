#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>

#include <optional>

#include "platform/widgets/WidgetProbe.h"
#include "reader/data/Book.h"
#include "reader/features/agent/sync/BookFileSyncService.h"

namespace veskly {

// The books of the shelf as a grid of covers or as a list, drawn directly (no widget per book) so a
// library of thousands of books lays out and paints at once; covers load lazily through CoverCache.
// An optional header view scrolls above the books.
class BookshelfView : public QAbstractScrollArea, public ProbedItems {
    Q_OBJECT
public:
    static constexpr int kMaxCellWidth = 170;
    static constexpr double kCellAspect = 0.5; // width : height
    static constexpr int kRowSpacing = 20;
    static constexpr int kColumnSpacing = 16;
    static constexpr int kSidePadding = 28;
    // Above the header (today's summary).
    static constexpr int kTopPadding = 8;
    static constexpr int kListRowHeight = 84;

    explicit BookshelfView(QWidget* parent = nullptr);

    void setBooks(QList<Book> books);
    const QList<Book>& books() const { return m_books; }
    void setGridView(bool grid);
    bool isGridView() const { return m_grid; }
    void setAvailability(QHash<QString, BookFileAvailability> availability);
    void setDownloading(QSet<QString> ids);
    // How much of a book's file has arrived (0 to 1); none while unknown.
    void setDownloadProgress(const QString& bookId, std::optional<double> part);
    // Taken over; shown above the books and scrolled with them. nullptr removes it.
    void setHeader(QWidget* header);
    QWidget* header() const { return m_header; }

    int columnCount() const;
    QRect itemRect(int index) const; // viewport coordinates
    int indexAt(const QPoint& viewportPos) const;
    // The indexes that intersect the viewport now.
    QList<int> visibleIndexes() const;
    // A book's cell by its title or id, in this view's coordinates.
    std::optional<QRect> probedItemRect(const QString& name) const override;

    // The progress texts of the two views.
    static QString gridProgressText(double percentage);
    static QString listProgressText(double percentage);

Q_SIGNALS:
    void bookActivated(const veskly::Book& book);
    void bookContextRequested(const veskly::Book& book, const QPoint& globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    int headerHeight() const;
    int contentHeight() const;
    double cellWidth() const;
    void paintGridCell(QPainter& p, int index, const QRect& cell);
    void paintListRow(QPainter& p, int index, const QRect& row);
    void paintDownload(QPainter& p, const QString& bookId, const QRectF& ring, const QColor& color) const;

    QList<Book> m_books;
    bool m_grid = true;
    QHash<QString, BookFileAvailability> m_availability;
    QSet<QString> m_downloading;
    QHash<QString, double> m_downloadProgress;
    QPointer<QWidget> m_header;
    int m_hover = -1;
    int m_pressed = -1;
};

} // namespace veskly
