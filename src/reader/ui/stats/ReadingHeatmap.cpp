/*
 * Paints daily reading times as dots and answers how tall the widget must be for a given width.
 * Both jobs go through ReadingHeatmapLayout, so the reported height and the painted grid follow
 * the same geometry. The layout is worked out afresh from the stored days, date and current width
 * on each paint, so a resize leaves nothing to invalidate. A theme change just triggers a repaint,
 * because the colours are read while painting.
 */
#include "ReadingHeatmap.h"

#include <QPainter>

#include <cmath>

#include "reader/core/AppTheme.h"

namespace veskly {

ReadingHeatmap::ReadingHeatmap(QList<DailyReadingSeconds> days, QDate today, QWidget* parent)
    : QWidget(parent)
    , m_days(std::move(days))
    , m_today(today)
{
    setObjectName(QStringLiteral("ReadingHeatmap"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, qOverload<>(&QWidget::update));
}

int ReadingHeatmap::heightForWidth(int width) const
{
    // Rounded up, so a fractional layout height does not cut into the last row of dots.
    return int(std::ceil(ReadingHeatmapLayout::heightFor(int(m_days.size()), width)));
}

QSize ReadingHeatmap::sizeHint() const
{
    return QSize(480, heightForWidth(480));
}

QSize ReadingHeatmap::minimumSizeHint() const
{
    return QSize(200, heightForWidth(200));
}

void ReadingHeatmap::paintEvent(QPaintEvent*)
{
    const AppColorScheme& c = ActiveTheme::colors();
    const ReadingHeatmapLayout layout = layoutFor(width());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor faint = c.outlineVariant.isValid() ? c.outlineVariant : c.onSurface;

    QFont label = AppTextStyles::sized(int(ReadingHeatmapLayout::kLabelFontSize));
    p.setFont(label);
    p.setPen(c.outline);
    // drawText clips to its rectangle, so 24 px more on the right give the month name room beyond
    // its own cell.
    for (const auto& month : layout.monthLabels())
        p.drawText(month.rect.adjusted(0, 0, 24, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, month.text);
    for (const auto& day : layout.weekdayLabels())
        p.drawText(day.rect, Qt::AlignCenter, day.text);

    for (const auto& dot : layout.dots()) {
        switch (dot.kind) {
        case ReadingHeatmapLayout::DotKind::faint:
            p.setPen(Qt::NoPen);
            p.setBrush(faint);
            p.drawEllipse(dot.rect);
            break;
        case ReadingHeatmapLayout::DotKind::shaded:
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(c.onSurface, dot.opacity));
            p.drawEllipse(dot.rect);
            break;
        case ReadingHeatmapLayout::DotKind::todayRing:
            p.setPen(QPen(c.primary, 1.5));
            p.setBrush(Qt::NoBrush);
            // The 1.5 px pen straddles the outline; insetting by half of it, 0.75, keeps the ring
            // inside the dot's rectangle.
            p.drawEllipse(dot.rect.adjusted(0.75, 0.75, -0.75, -0.75));
            break;
        case ReadingHeatmapLayout::DotKind::todayFilled:
            p.setPen(Qt::NoPen);
            p.setBrush(c.primary);
            p.drawEllipse(dot.rect);
            break;
        }
    }
}

} // namespace veskly
