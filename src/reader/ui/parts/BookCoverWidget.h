#pragma once

#include <QCache>
#include <QColor>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QWidget>

#include <optional>
#include <vector>

#include "reader/data/Book.h"

namespace veskly {

// What a cover shows besides its picture, looked up on the file system.
struct CoverFacts {
    bool hasCoverFile = false;
    bool fileMissing = false;
};

// Paints a book's cover: the picture (or the generated cover in the book's colour), the spine
// shading, the "未下载" and "PDF" marks, rounded and with a soft shadow outside rect.
class BookCoverPainter {
public:
    static constexpr double kAspect = 0.7072135785007072; // width : height = 1 : 1.414
    static constexpr double kRadius = 8.0;

    static void paint(
        QPainter& p, const QRectF& rect, const Book& book, const QPixmap& picture, const CoverFacts& facts);
    static void paintShadow(QPainter& p, const QRectF& rect);
    static void paintGenerated(QPainter& p, const QRectF& rect, const Book& book);
    static void paintBadge(QPainter& p, const QRectF& cover, const QString& text, Qt::Corner corner, double opacity,
        bool semiBold, double raise = 0);

    // The cover size that fits width w.
    static double heightFor(double width) { return width / kAspect; }
};

// Lays out text on at most maxLines lines, cutting the last one with an ellipsis.
void drawTextLines(QPainter& p, const QRectF& rect, const QString& text, const QFont& font, int maxLines,
    double lineHeightFactor, const QColor& color, Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop);

// Decoded cover pictures, each scaled once to the size it is drawn at and kept for reuse. Pictures
// are decoded one per turn of the event loop, newest request first, so a shelf of thousands of
// books draws at once with generated covers and fills in the visible pictures as they come.
class CoverCache : public QObject {
    Q_OBJECT
public:
    static CoverCache& instance();

    // The picture at that pixel size when it is ready; otherwise a null pixmap and, when the book has
    // a cover file, a queued decode (ready() follows).
    QPixmap request(const Book& book, QSize pixelSize);
    // Decodes at once (single covers on detail-sized views).
    QPixmap load(const Book& book, QSize pixelSize);
    // What the record says of its files (the repository checks them when it loads the books).
    static CoverFacts facts(const Book& book);

    // Forgets which cover files failed to decode (after a reload, an import or a delete); pictures
    // of unchanged cover files stay.
    void invalidateFacts();
    void clear();
    int pendingCount() const { return int(m_queue.size()); }
    int decodedCount() const { return m_decoded; }

Q_SIGNALS:
    void ready(const QString& bookId);

private:
    CoverCache();
    QString keyOf(const QString& coverPath, QSize size) const;
    QPixmap decode(const QString& coverPath, QSize size);
    void pump();

    struct Job {
        QString bookId;
        QString coverPath;
        QSize size;
    };
    QCache<QString, QPixmap> m_pixmaps;
    QSet<QString> m_failed;
    QSet<QString> m_queued;
    std::vector<Job> m_queue;
    bool m_pumping = false;
    int m_decoded = 0;
};

// One book's cover at the width it is given, with the fixed 1 : 1.414 shape.
class BookCoverWidget : public QWidget {
    Q_OBJECT
public:
    explicit BookCoverWidget(const Book& book, std::optional<int> height = std::nullopt, QWidget* parent = nullptr);

    void setBook(const Book& book);
    const Book& book() const { return m_book; }

    bool hasHeightForWidth() const override { return !m_height; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Book m_book;
    std::optional<int> m_height;
};

// The palette entry of a cover's colour key (the title, or the id when the title is empty).
QColor pickCoverColor(const QString& key);
int pickCoverColorIndex(const QString& key);

} // namespace veskly
