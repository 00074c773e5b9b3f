/*
 * Paints book covers and supplies their decoded pictures. CoverCache::load() decodes on the spot,
 * which BookCoverWidget uses while painting; request() answers from the cache or queues a job that
 * pump() decodes on a later turn of the event loop, followed by ready(). Both share the pixmaps
 * and the set of failed paths, so a file that could not be decoded is not tried again before
 * invalidateFacts() or clear(). Without a picture, BookCoverPainter draws a cover coloured by a
 * hash of the title or id. Everything here works on pixmaps and so belongs on the GUI thread.
 */
#include "reader/ui/parts/BookCoverWidget.h"
#include "reader/data/SafeText.h"

#include <QFileInfo>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QTextLayout>
#include <QTimer>

#include "reader/core/AppTheme.h"

namespace veskly {

namespace {

// Opaque ARGB values. pickCoverColorIndex() takes its remainder by 8, so the number of entries and
// that divisor must change together.
const std::array<quint32, 8> kPalette { 0xFF2C3E50, 0xFF34495E, 0xFF4A6572, 0xFF2F4F4F, 0xFF5D4037, 0xFF4E342E,
    0xFF6A1B9A, 0xFF37474F };

QPainterPath roundedPath(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

int pickCoverColorIndex(const QString& key)
{
    // Multiplies by 31 and adds each UTF-16 unit, unsigned so that overflow wraps in a defined
    // way. "AB" gives 65 * 31 + 66 = 2081, and 2081 % 8 picks entry 1; an empty key gives 0. A key
    // keeps its colour from one run to the next.
    quint64 h = 0;
    for (QChar c : key)
        h = h * 31u + c.unicode();
    qint64 s = qint64(h);
    // The smallest qint64 has no positive counterpart, and negating it would be undefined, so it
    // is left out here and mapped to 0 below. After that s is not negative and the remainder lies
    // in 0 to 7.
    if (s < 0 && s != std::numeric_limits<qint64>::min())
        s = -s;
    if (s == std::numeric_limits<qint64>::min())
        return 0;
    return int(s % 8);
}

QColor pickCoverColor(const QString& key)
{
    return QColor::fromRgba(kPalette[size_t(pickCoverColorIndex(key))]);
}

// Works in two passes: QTextLayout first finds where the lines break, then each line is drawn at a
// fixed line height. Only the horizontal part of align counts; the block starts at the top of
// rect.
void drawTextLines(QPainter& p, const QRectF& rect, const QString& text, const QFont& font, int maxLines,
    double lineHeightFactor, const QColor& color, Qt::Alignment align)
{
    if (text.isEmpty() || maxLines <= 0 || rect.width() <= 1)
        return;
    const QFontMetricsF fm(font);
    // A font sized in points reports a pixel size of -1, so its metrics are used instead. A 13 px
    // font with factor 1.2 gives lines of 15.6 px.
    const double lineHeight
        = font.pixelSize() > 0 ? font.pixelSize() * lineHeightFactor : fm.height() * lineHeightFactor;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<std::pair<int, int>> lines; // start, length
    bool more = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(rect.width());
        // One line beyond the limit is laid out just to learn that text remains; it is not
        // recorded.
        if (lines.size() == maxLines) {
            more = true;
            break;
        }
        lines.append({ line.textStart(), line.textLength() });
    }
    layout.endLayout();
    // The height limits the count too: 50 px at 15.6 per line gives 3 lines. At least one line is
    // drawn, even in a lower box; the half pixel absorbs rounding.
    const int fitLines = qMin<int>(int(lines.size()), qMax(1, int((rect.height() + 0.5) / lineHeight)));
    if (fitLines < lines.size())
        more = true;

    p.save();
    p.setFont(font);
    p.setPen(color);
    double y = rect.top();
    for (int i = 0; i < fitLines; ++i) {
        QString piece = text.mid(lines[i].first, lines[i].second);
        // The last line is elided from its start over all the remaining text, not just its own
        // range; that range already fits the width and would get no ellipsis.
        if (i == fitLines - 1 && more)
            piece = fm.elidedText(text.mid(lines[i].first), Qt::ElideRight, rect.width());
        else
            piece = piece.trimmed();
        const QRectF lineRect(rect.left(), y, rect.width(), lineHeight);
        p.drawText(lineRect, int((align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter) | Qt::TextSingleLine, piece);
        y += lineHeight;
    }
    p.restore();
}

void BookCoverPainter::paintShadow(QPainter& p, const QRectF& rect)
{
    // Black at 16 %, 4 down, blur 8, as stacked soft edges; drawn once per size and reused.
    const int margin = 8;
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // The pixmap is 8 px larger on each side: a cover of 100 x 141 needs 116 x 157. The pixel
    // ratio is part of the key, so screens of different density do not share a shadow.
    const QSize size = (rect.size() + QSizeF(2 * margin, 2 * margin)).toSize();
    const QString key = QStringLiteral("cover-shadow:%1x%2@%3").arg(size.width()).arg(size.height()).arg(dpr);
    QPixmap shadow;
    if (!QPixmapCache::find(key, &shadow)) {
        shadow = QPixmap((QSizeF(size) * dpr).toSize());
        shadow.setDevicePixelRatio(dpr);
        shadow.fill(Qt::transparent);
        QPainter sp(&shadow);
        sp.setRenderHint(QPainter::Antialiasing);
        sp.setPen(Qt::NoPen);
        const QRectF local(margin, margin, rect.width(), rect.height());
        const int steps = 6;
        for (int i = steps; i >= 1; --i) {
            // The spread shrinks from 4 px to about 0.7 while the faint layers add up towards the
            // middle. At the bottom the widest reaches 4 down plus 4 spread, exactly the margin,
            // so a larger offset or spread needs a larger margin.
            const double spread = i * 8.0 / steps / 2.0;
            sp.setBrush(QColor(0, 0, 0, int(255 * 0.16 / steps * 1.6)));
            sp.drawPath(
                roundedPath(local.translated(0, 4).adjusted(-spread, -spread, spread, spread), kRadius + spread));
        }
        // Painting has to be finished before the cache takes its copy of the pixmap.
        sp.end();
        QPixmapCache::insert(key, shadow);
    }
    p.drawPixmap(QPointF(rect.left() - margin, rect.top() - margin), shadow);
}

void BookCoverPainter::paintGenerated(QPainter& p, const QRectF& rect, const Book& book)
{
    // Books with the same title share a colour; the id steps in when there is no title.
    const QString key = book.title.isEmpty() ? book.id : book.title;
    p.fillRect(rect, pickCoverColor(key));
    // Below 80 px in height the margins and font shrink and the author is left out.
    const bool small = rect.height() < 80;
    const double mx = small ? 5 : 10;
    const double my = small ? 6 : 14;
    const QRectF inner = rect.adjusted(mx, my, -mx, -my);
    QFont titleFont = AppTextStyles::sized(small ? 10 : 13, QFont::Bold);
    const double authorSize = 10;
    QRectF titleRect = inner;
    const bool showAuthor = !small && !book.author.isEmpty();
    // Keeps 16 px free at the bottom; the author's box below takes 14 of them, leaving a gap of 2.
    if (showAuthor)
        titleRect.setBottom(inner.bottom() - authorSize * 1.6);
    drawTextLines(p, titleRect, displayLine(book.title), titleFont, small ? 3 : 4, 1.2, Qt::white);
    if (showAuthor) {
        QFont authorFont = AppTextStyles::sized(int(authorSize));
        QColor c(255, 255, 255, int(255 * 0.8));
        p.save();
        p.setFont(authorFont);
        p.setPen(c);
        const QRectF authorRect(inner.left(), inner.bottom() - authorSize * 1.4, inner.width(), authorSize * 1.4);
        p.drawText(authorRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            QFontMetricsF(authorFont).elidedText(displayLine(book.author), Qt::ElideRight, inner.width()));
        p.restore();
    }
}

void BookCoverPainter::paintBadge(QPainter& p, const QRectF& cover, const QString& text, Qt::Corner corner,
    double opacity, bool semiBold, double raise)
{
    const QFont font = AppTextStyles::sized(10, semiBold ? QFont::DemiBold : QFont::Normal);
    const QFontMetricsF fm(font);
    const double w = fm.horizontalAdvance(text) + 10;
    const double h = fm.height() + 2;
    double x = cover.right() - 6 - w;
    // A corner other than top right is treated as bottom right, and raise lifts only that lower
    // position. The badge sits 6 px from the right edge in both cases.
    double y = corner == Qt::TopRightCorner ? cover.top() + 6 : cover.bottom() - 6 - h - raise;
    const QRectF r(x, y, w, h);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(255 * opacity)));
    p.drawRoundedRect(r, 4, 4);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, text);
    p.restore();
}

// The order matters: picture or generated cover, then the spine shading, then the badges on top,
// all clipped to the rounded shape. The shadow lies outside that clip and is not drawn here;
// paintShadow() is a separate call that has to come first.
void BookCoverPainter::paint(
    QPainter& p, const QRectF& rect, const Book& book, const QPixmap& picture, const CoverFacts& facts)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPainterPath shape = roundedPath(rect, kRadius);
    p.setClipPath(shape);
    if (!picture.isNull()) {
        // Fill the shape, cropping what overflows (the picture was scaled to cover it).
        const QSizeF ps = picture.deviceIndependentSize();
        // The larger ratio covers the shape. A 200 x 200 picture on a cover of 100 x 141.4 has
        // ratios 0.5 and 0.707; it is drawn 141.4 square and loses about 20.7 px at each side.
        const double scale = qMax(rect.width() / ps.width(), rect.height() / ps.height());
        const QSizeF drawn = ps * scale;
        // The target is in logical units but the source rectangle is in the pixmap's own pixels,
        // hence picture.size() and not ps.
        p.drawPixmap(QRectF(rect.center().x() - drawn.width() / 2, rect.center().y() - drawn.height() / 2,
                         drawn.width(), drawn.height()),
            picture, QRectF(QPointF(0, 0), picture.size()));
    } else {
        paintGenerated(p, rect, book);
    }
    // The stops are fractions of the width: on a cover 120 wide the dark edge turns light at 4.8
    // px and the shading is gone at 10.8.
    QLinearGradient spine(rect.topLeft(), rect.topRight());
    spine.setColorAt(0, QColor(0, 0, 0, int(255 * 0.35)));
    spine.setColorAt(0.04, QColor(255, 255, 255, int(255 * 0.08)));
    spine.setColorAt(0.09, QColor(0, 0, 0, 0));
    spine.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(rect, spine);
    if (facts.fileMissing)
        paintBadge(p, rect, QStringLiteral("未下载"), Qt::TopRightCorner, 0.55, false);
    if (book.format == BookFormat::pdf)
        paintBadge(p, rect, QStringLiteral("PDF"), Qt::BottomRightCorner, 0.52, true);
    p.restore();
}

CoverCache::CoverCache()
{
    // The limit is in bytes, as load() and pump() give each pixmap a cost of width * height * 4. A
    // picture of 360 x 509 costs 732,960, so about 137 of them fit.
    m_pixmaps.setMaxCost(96 * 1024 * 1024);
}

CoverCache& CoverCache::instance()
{
    static CoverCache cache;
    return cache;
}

QString CoverCache::keyOf(const QString& coverPath, QSize size) const
{
    // The size is part of the key, so one file may be held at several sizes. m_failed goes by the
    // path alone: one failed decode rules out the file at each size.
    return coverPath + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x')
        + QString::number(size.height());
}

CoverFacts CoverCache::facts(const Book& book)
{
    CoverFacts f;
    // When this is true, coverPath holds a value; load() and request() rely on that before they
    // dereference it.
    f.hasCoverFile = book.coverPath && !book.coverPath->isEmpty() && book.coverOnDisk;
    f.fileMissing = !book.fileOnDisk;
    return f;
}

void CoverCache::invalidateFacts()
{
    m_failed.clear();
}

void CoverCache::clear()
{
    // m_pumping is left alone: a pump() already scheduled finds the queue empty and resets it.
    m_failed.clear();
    m_pixmaps.clear();
    m_queue.clear();
    m_queued.clear();
    m_decoded = 0;
}

QPixmap CoverCache::decode(const QString& coverPath, QSize size)
{
    QImageReader reader(coverPath);
    reader.setAutoTransform(true);
    const QSize original = reader.size();
    if (original.isValid() && !original.isEmpty()) {
        // Scale once while decoding, to just cover the target.
        const double scale = qMax(double(size.width()) / original.width(), double(size.height()) / original.height());
        // Only ever shrinks. An original of 1000 x 1600 for a target of 200 x 283 has ratios 0.2
        // and 0.177; the larger gives 200 x 320, which covers the target.
        if (scale < 1.0)
            reader.setScaledSize(
                QSize(qMax(1, qRound(original.width() * scale)), qMax(1, qRound(original.height() * scale))));
    }
    QImage image = reader.read();
    // Counts attempts, including those that fail.
    ++m_decoded;
    if (image.isNull())
        return {};
    // Catches pictures whose size could not be read beforehand and which were decoded in full. Up
    // to 1.5 times the target is left as it is.
    if (image.width() > size.width() * 1.5 || image.height() > size.height() * 1.5)
        image = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return QPixmap::fromImage(std::move(image));
}

QPixmap CoverCache::load(const Book& book, QSize pixelSize)
{
    const CoverFacts f = facts(book);
    if (!f.hasCoverFile)
        return {};
    const QString key = keyOf(*book.coverPath, pixelSize);
    if (QPixmap* hit = m_pixmaps.object(key))
        return *hit;
    if (m_failed.contains(*book.coverPath))
        return {};
    QPixmap pm = decode(*book.coverPath, pixelSize);
    if (pm.isNull()) {
        m_failed.insert(*book.coverPath);
        return {};
    }
    // The cache owns the heap copy and may delete it right away if its cost exceeds the limit, so
    // pm is returned and not that pointer. The product is computed in 64 bits to avoid an int
    // overflow.
    m_pixmaps.insert(key, new QPixmap(pm), int(qMin<qint64>(INT_MAX, qint64(pm.width()) * pm.height() * 4)));
    return pm;
}

QPixmap CoverCache::request(const Book& book, QSize pixelSize)
{
    const CoverFacts f = facts(book);
    if (!f.hasCoverFile || m_failed.contains(*book.coverPath))
        return {};
    const QString key = keyOf(*book.coverPath, pixelSize);
    if (QPixmap* hit = m_pixmaps.object(key))
        return *hit;
    // Repeated paints ask for the same picture again; m_queued keeps that to one job per path and
    // size.
    if (!m_queued.contains(key)) {
        m_queued.insert(key);
        m_queue.push_back({ book.id, *book.coverPath, pixelSize });
    }
    // The flag keeps a single chain of timers going, however many requests arrive in one turn.
    if (!m_pumping) {
        m_pumping = true;
        QTimer::singleShot(0, this, &CoverCache::pump);
    }
    return {};
}

void CoverCache::pump()
{
    // pump() schedules itself again after each job, so painting and input get their turn between
    // decodes. The chain ends here, and the next request() starts a new one.
    if (m_queue.empty()) {
        m_pumping = false;
        return;
    }
    // Newest first: what was asked for last is what is on screen now.
    Job job = m_queue.back();
    m_queue.pop_back();
    const QString key = keyOf(job.coverPath, job.size);
    m_queued.remove(key);
    // load() may have settled this picture since it was queued, so it is not decoded twice.
    if (!m_pixmaps.contains(key) && !m_failed.contains(job.coverPath)) {
        QPixmap pm = decode(job.coverPath, job.size);
        if (pm.isNull())
            m_failed.insert(job.coverPath);
        else
            m_pixmaps.insert(key, new QPixmap(pm), int(qMin<qint64>(INT_MAX, qint64(pm.width()) * pm.height() * 4)));
        // Also emitted after a failure. A listener that then calls request() again gets a null
        // pixmap but queues nothing, because the path is now in m_failed.
        emit ready(job.bookId);
    }
    QTimer::singleShot(0, this, &CoverCache::pump);
}

BookCoverWidget::BookCoverWidget(const Book& book, std::optional<int> height, QWidget* parent)
    : QWidget(parent)
    , m_book(book)
    , m_height(height)
{
    setObjectName(QStringLiteral("BookCoverWidget"));
    // A given height fixes both sides: 200 gives a width of 141. Without one, the layout sets the
    // width and asks heightForWidth().
    if (m_height)
        setFixedSize(qRound(*m_height * BookCoverPainter::kAspect), *m_height);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(!m_height);
    setSizePolicy(policy);
}

void BookCoverWidget::setBook(const Book& book)
{
    m_book = book;
    update();
}

int BookCoverWidget::heightForWidth(int width) const
{
    return qRound(BookCoverPainter::heightFor(width));
}

QSize BookCoverWidget::sizeHint() const
{
    if (m_height)
        return QSize(qRound(*m_height * BookCoverPainter::kAspect), *m_height);
    return QSize(120, heightForWidth(120));
}

void BookCoverWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Keep the shape inside whatever box the caller gave.
    QRectF box = rect();
    double w = box.width();
    double h = BookCoverPainter::heightFor(w);
    // Too low a box makes the height decide. In 200 x 200 the full width would need about 282.8,
    // so the cover becomes 141.4 x 200 and is centred.
    if (h > box.height()) {
        h = box.height();
        w = h * BookCoverPainter::kAspect;
    }
    const QRectF cover(box.center().x() - w / 2, box.center().y() - h / 2, w, h);
    const qreal dpr = devicePixelRatioF();
    // Asked for in device pixels, so the picture stays sharp on dense screens. The first paint at
    // a given size decodes here; later ones normally find it in the cache.
    const QPixmap picture = CoverCache::instance().load(m_book, (cover.size() * dpr).toSize());
    BookCoverPainter::paint(p, cover, m_book, picture, CoverCache::instance().facts(m_book));
}

} // namespace veskly
