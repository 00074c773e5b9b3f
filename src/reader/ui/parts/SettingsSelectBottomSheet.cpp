/*
 * Paints a list of choices by hand in a single widget, with no child widget per row. Row geometry
 * comes from rowHeight() alone, which painting, hit testing and the size hint all use, so they
 * agree. show() wraps the list in a sheet frame and turns a click into the frame's closing value,
 * which becomes the result of the awaited task.
 */
#include "SettingsSelectBottomSheet.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "kit/BoomSheet.h"
#include "reader/core/AppTheme.h"

namespace veskly {

namespace {

constexpr int kPlainRow = 52;
constexpr int kRowWithSubtitle = 66;
constexpr int kBottomGap = 12;
constexpr int kSide = 6;

// Strokes a tick about 12 wide and 9 high around centre. It leaves its pen and brush set on the
// painter, so later drawing has to set its own.
void paintCheck(QPainter& p, const QPointF& centre, const QColor& color)
{
    QPainterPath path;
    path.moveTo(centre + QPointF(-6, 0.5));
    path.lineTo(centre + QPointF(-1.8, 4.6));
    path.lineTo(centre + QPointF(6.5, -4.5));
    p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

} // namespace

SettingsSelectBottomSheet::SettingsSelectBottomSheet(
    QList<SettingsSelectItem> items, QVariant current, std::function<void(const QVariant&)> onSelected, QWidget* parent)
    : QWidget(parent)
    , m_items(std::move(items))
    , m_current(std::move(current))
    , m_onSelected(std::move(onSelected))
{
    setObjectName(QStringLiteral("SettingsSelectBottomSheet"));
    // Without tracking, move events would come only while a button is held, and the hover tint
    // would not follow the pointer.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    // The height is fixed at sizeHint(), which holds because the items do not change after
    // construction.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, qOverload<>(&QWidget::update));
}

QCoro::Task<std::optional<QVariant>> SettingsSelectBottomSheet::show(
    QWidget* context, QString title, QList<SettingsSelectItem> items, QVariant current)
{
    BoomSheetOptions options;
    options.title = title;
    options.showClose = false;
    options.closable = BoomClosable::dismissible;
    BoomContentBuilder body = [items, current](BoomSheet& sheet) -> QWidget* {
        // The callback holds a guarded pointer, so a choice made after the frame is gone does
        // nothing.
        QPointer<BoomSheet> frame(&sheet);
        return new SettingsSelectBottomSheet(items, current, [frame](const QVariant& value) {
            if (frame)
                frame->close(value);
        });
    };
    co_return co_await showBoomSheet(context, std::move(body), std::move(options));
}

int SettingsSelectBottomSheet::rowHeight(int index) const
{
    return m_items[index].subtitle ? kRowWithSubtitle : kPlainRow;
}

// Adds up the heights of the rows before this one. For a plain row, one with a subtitle and
// another plain one, the third starts at 52 + 66 = 118 and is 52 high. The index must be valid.
QRect SettingsSelectBottomSheet::rowRect(int index) const
{
    int y = 0;
    for (int i = 0; i < index; ++i)
        y += rowHeight(i);
    return QRect(0, y, width(), rowHeight(index));
}

std::optional<QRect> SettingsSelectBottomSheet::probedItemRect(const QString& name) const
{
    // Where two rows share a label, the first one is returned.
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items[i].label == name)
            return rowRect(i);
    return std::nullopt;
}

// Looks at the vertical position only. With the three rows above, 118 falls in row 2, while 170
// and below is the bottom gap and gives -1.
int SettingsSelectBottomSheet::indexAt(const QPoint& pos) const
{
    int y = 0;
    for (int i = 0; i < m_items.size(); ++i) {
        const int h = rowHeight(i);
        if (pos.y() >= y && pos.y() < y + h)
            return i;
        y += h;
    }
    return -1;
}

// The first row with an equal value wins, so at most one row is marked even when values repeat.
int SettingsSelectBottomSheet::currentIndex() const
{
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items[i].value == m_current)
            return i;
    return -1;
}

// Ignores the -1 that indexAt() gives for the gap. It leaves m_current alone, so the check mark
// does not move; what follows is up to the callback.
void SettingsSelectBottomSheet::choose(int index)
{
    if (index >= 0 && index < m_items.size() && m_onSelected)
        m_onSelected(m_items[index].value);
}

// Rows of 52, 66 and 52 with the gap of 12 give 182. An empty list still has the gap.
QSize SettingsSelectBottomSheet::sizeHint() const
{
    int h = kBottomGap;
    for (int i = 0; i < m_items.size(); ++i)
        h += rowHeight(i);
    return QSize(360, h);
}

void SettingsSelectBottomSheet::paintEvent(QPaintEvent*)
{
    const AppColorScheme& c = ActiveTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int current = currentIndex();
    for (int i = 0; i < m_items.size(); ++i) {
        const SettingsSelectItem& item = m_items[i];
        const QRect row = rowRect(i);
        if (i == m_hover) {
            QPainterPath path;
            // Inset by 2 at top and bottom, so the tint stays clear of the separator lines.
            path.addRoundedRect(QRectF(row).adjusted(0, 2, 0, -2), 10, 10);
            p.fillPath(path, withOpacity(c.onSurface, 0.05));
        }
        const bool marked = i == current;
        const QColor fg = marked ? c.primary : c.onSurface;
        // Leaves room for the check mark at the right. In a width of 360 the text runs from 14 to
        // 314, while the mark is centred at 335 and begins near 329.
        const QRectF text(row.left() + kSide + 8, row.top(), row.width() - 2 * kSide - 48, row.height());
        QFont label = AppTextStyles::sized(15, marked ? QFont::DemiBold : QFont::Normal);
        p.setFont(label);
        p.setPen(fg);
        if (item.subtitle) {
            // In a row of 66 the label takes 12 to 34 and the subtitle 36 to 54, which leaves 12
            // free at both ends.
            p.drawText(QRectF(text.left(), text.top() + 12, text.width(), 22), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(label).elidedText(item.label, Qt::ElideRight, int(text.width())));
            const QFont sub = AppTextStyles::sized(12);
            p.setFont(sub);
            p.setPen(c.onSurfaceVariant);
            p.drawText(QRectF(text.left(), text.top() + 36, text.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(sub).elidedText(*item.subtitle, Qt::ElideRight, int(text.width())));
        } else {
            p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(label).elidedText(item.label, Qt::ElideRight, int(text.width())));
        }
        if (marked)
            paintCheck(p, QPointF(row.right() - kSide - 18, row.center().y() + 0.5), c.primary);
        // The last row has no line below it. bottom() is the last pixel row inside the rectangle,
        // and the added half puts the pen on that pixel's centre, which keeps the line sharp under
        // antialiasing.
        if (i + 1 < m_items.size()) {
            p.setPen(QPen(c.outlineVariant, 1));
            p.drawLine(
                QPointF(row.left() + kSide, row.bottom() + 0.5), QPointF(row.right() - kSide, row.bottom() + 0.5));
        }
    }
}

void SettingsSelectBottomSheet::mouseMoveEvent(QMouseEvent* event)
{
    const int hover = indexAt(event->position().toPoint());
    // Repaints only when the pointer crosses into another row, not on every move.
    if (hover != m_hover) {
        m_hover = hover;
        update();
    }
}

void SettingsSelectBottomSheet::leaveEvent(QEvent*)
{
    m_hover = -1;
    update();
}

void SettingsSelectBottomSheet::mouseReleaseEvent(QMouseEvent* event)
{
    // The row under the pointer at release counts, not the one where the press began.
    if (event->button() == Qt::LeftButton)
        choose(indexAt(event->position().toPoint()));
}

} // namespace veskly
