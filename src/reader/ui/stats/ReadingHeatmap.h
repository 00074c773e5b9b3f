#pragma once

#include <QDate>
#include <QList>
#include <QWidget>

#include "reader/features/stats/ReadingHeatmapLayout.h"

namespace veskly {

// Reading time per calendar day as a grid of dots, one column per week, Monday at the top. It takes
// the full width it is given and sizes its cells from it; it only draws.
class ReadingHeatmap : public QWidget {
    Q_OBJECT
public:
    ReadingHeatmap(QList<DailyReadingSeconds> days, QDate today, QWidget* parent = nullptr);

    ReadingHeatmapLayout layoutFor(double width) const { return ReadingHeatmapLayout(m_days, m_today, width); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<DailyReadingSeconds> m_days;
    QDate m_today;
};

} // namespace veskly
