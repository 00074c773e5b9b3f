#pragma once

#include <QDate>
#include <QList>
#include <QRectF>
#include <QString>

#include "reader/data/ReadingStatsRepository.h"

namespace veskly {

// Where the reading heatmap puts its dots and labels for a given width: one column per week, Monday
// at the top, the oldest week at the left, month labels above and weekday labels at the left. Pure
// geometry; the widget only paints what this says.
class ReadingHeatmapLayout {
public:
    static constexpr double kLabelColumn = 16; // the weekday labels
    static constexpr double kCellGap = 3;
    static constexpr double kMinCell = 6;
    static constexpr double kMaxCell = 12;
    static constexpr double kMonthGap = 2;
    static constexpr double kLabelFontSize = 10;
    static constexpr double kMonthLineHeight = 1.2;

    // The thresholds of levels 2, 3 and 4 (level 1 starts at 1 s).
    static int level(qint64 seconds);

    enum class DotKind {
        faint, // level 0 of another day: a small dot in the faint outline colour
        shaded, // levels 1 to 4 of another day: the text colour at the level's opacity
        todayRing, // today without reading
        todayFilled, // today with reading
    };
    struct Dot {
        QDate date;
        int column = 0;
        int row = 0;
        int level = 0;
        DotKind kind = DotKind::faint;
        double diameter = 0;
        double opacity = 1; // of the colour; shaded dots only
        QRectF rect; // the circle's box, in the heatmap's coordinates
    };
    struct MonthLabel {
        int column = 0;
        QString text; // "3月"
        QRectF rect;
    };
    struct WeekdayLabel {
        int row = 0;
        QString text; // "一", "四", "日"
        QRectF rect;
    };

    ReadingHeatmapLayout(const QList<DailyReadingSeconds>& days, const QDate& today, double width);

    int weeks() const { return m_weeks; }
    double columnWidth() const { return m_columnWidth; }
    double cell() const { return m_cell; }
    double rowHeight() const { return m_cell + kCellGap; }
    double monthRowHeight() const;
    double gridTop() const { return monthRowHeight() + kMonthGap; }
    double height() const { return gridTop() + 7 * rowHeight(); }

    // One per day of the list; days past the list (the rest of this week) get none.
    const QList<Dot>& dots() const { return m_dots; }
    const QList<MonthLabel>& monthLabels() const { return m_months; }
    const QList<WeekdayLabel>& weekdayLabels() const { return m_weekdays; }

    // The opacity of the text colour for levels 1 to 4.
    static double levelOpacity(int level);
    static bool _isToday(const QDate& day, const QDate& today) { return day == today; }
    // The height the heatmap needs at a width, without laying out the dots.
    static double heightFor(int dayCount, double width);

private:
    int m_weeks = 0;
    double m_columnWidth = 0;
    double m_cell = 0;
    QList<Dot> m_dots;
    QList<MonthLabel> m_months;
    QList<WeekdayLabel> m_weekdays;
};

} // namespace veskly
