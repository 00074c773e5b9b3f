/*
 * Works out the geometry of the reading heatmap in one pass of the constructor: column width and
 * cell size first, then a dot per day, then the labels. Days are placed by list position and not
 * by date, so the list must have no gaps and start on a Monday. heightFor repeats the sizing
 * formulas without the dots; change it together with the constructor and the row getters, or the
 * reserved height and the drawing no longer agree.
 */
#include "ReadingHeatmapLayout.h"

#include <algorithm>

namespace veskly {

int ReadingHeatmapLayout::level(qint64 seconds)
{
    // Lower bounds are inclusive: 899 s is level 1, 900 s is level 2, and exactly an hour is level
    // 4.
    if (seconds <= 0)
        return 0;
    if (seconds < 900)
        return 1;
    if (seconds < 1800)
        return 2;
    if (seconds < 3600)
        return 3;
    return 4;
}

double ReadingHeatmapLayout::levelOpacity(int level)
{
    static constexpr double opacities[] = { 0, 0.2, 0.45, 0.7, 0.95 };
    return opacities[std::clamp(level, 0, 4)];
}

double ReadingHeatmapLayout::monthRowHeight() const
{
    return kLabelFontSize * kMonthLineHeight;
}

double ReadingHeatmapLayout::heightFor(int dayCount, double width)
{
    // Rounds up to whole weeks, with one column even for no days. For 180 days at width 328: 26
    // columns of 12, a cell of 9, and a height of 12 + 2 + 7 * 12 = 98.
    const int weeks = std::max(1, (dayCount + 6) / 7);
    const double w = (width - kLabelColumn) / weeks;
    const double cell = std::clamp(w - kCellGap, kMinCell, kMaxCell);
    return kLabelFontSize * kMonthLineHeight + kMonthGap + 7 * (cell + kCellGap);
}

ReadingHeatmapLayout::ReadingHeatmapLayout(const QList<DailyReadingSeconds>& days, const QDate& today, double width)
{
    m_weeks = std::max(1, int((days.size() + 6) / 7));
    m_columnWidth = (width - kLabelColumn) / m_weeks;
    m_cell = std::clamp(m_columnWidth - kCellGap, kMinCell, kMaxCell);
    const double rowH = rowHeight();
    const double top = gridTop();

    m_dots.reserve(days.size());
    for (int i = 0; i < days.size(); ++i) {
        Dot dot;
        dot.date = days[i].date.date();
        dot.column = i / 7;
        dot.row = i % 7;
        dot.level = level(days[i].seconds);
        const bool isToday = _isToday(dot.date, today);
        // With a cell of 10 the diameters are 9.2 for today's ring, 8 for today filled, 3.6 for
        // faint and 7.2 for shaded.
        if (isToday) {
            dot.kind = dot.level == 0 ? DotKind::todayRing : DotKind::todayFilled;
            dot.diameter = (dot.level == 0 ? 0.92 : 0.8) * m_cell;
        } else if (dot.level == 0) {
            dot.kind = DotKind::faint;
            dot.diameter = 0.36 * m_cell;
        } else {
            dot.kind = DotKind::shaded;
            dot.diameter = 0.72 * m_cell;
            dot.opacity = levelOpacity(dot.level);
        }
        const double cx = kLabelColumn + (dot.column + 0.5) * m_columnWidth;
        const double cy = top + (dot.row + 0.5) * rowH;
        dot.rect = QRectF(cx - dot.diameter / 2, cy - dot.diameter / 2, dot.diameter, dot.diameter);
        m_dots.append(dot);
    }

    // A month's label stands over the first column whose Monday is the 1st to the 7th.
    if (!days.isEmpty()) {
        const QDate first = days.first().date.date();
        for (int k = 0; k < m_weeks; ++k) {
            const QDate monday = first.addDays(7 * k);
            if (monday.day() <= 7)
                m_months.append({ k, QString::number(monday.month()) + QStringLiteral("月"),
                    QRectF(kLabelColumn + k * m_columnWidth, 0, m_columnWidth, monthRowHeight()) });
        }
    }

    static const QString weekdays[] = { QStringLiteral("一"), QStringLiteral("四"), QStringLiteral("日") };
    // Rows 0, 3 and 6 are Monday, Thursday and Sunday; their labels are made even for an empty
    // list.
    static constexpr int rows[] = { 0, 3, 6 };
    for (int i = 0; i < 3; ++i)
        m_weekdays.append({ rows[i], weekdays[i], QRectF(0, top + rows[i] * rowH, kLabelColumn, rowH) });
}

} // namespace veskly
