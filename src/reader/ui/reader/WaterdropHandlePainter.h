#pragma once

#include <QColor>
#include <QLineF>
#include <QPointF>
#include <QSizeF>

class QPainter;

namespace veskly {

// Paints one selection handle: a thin stem along the selected line with a round drop at its outer
// end (above the first line for the start handle, below the last line for the end handle). The
// drop may reach outside the box when the line is tall. Both readers use it.
class WaterdropHandlePainter {
public:
    static constexpr double dropRadius = 5.5;
    static constexpr double stemWidth = 2.2;

    WaterdropHandlePainter(QColor color, bool isStart, double lineHeight)
        : m_color(color)
        , m_isStart(isStart)
        , m_lineHeight(lineHeight)
    {
    }

    QColor color() const { return m_color; }
    bool isStart() const { return m_isStart; }
    double lineHeight() const { return m_lineHeight; }

    // In a box of the given size, centred on its vertical middle line.
    QLineF stem(QSizeF box) const;
    QPointF dropCenter(QSizeF box) const;

    void paint(QPainter& painter, QSizeF box) const;
    // A new painter paints differently only when the end or the line height changed.
    bool shouldRepaint(const WaterdropHandlePainter& old) const
    {
        return old.m_isStart != m_isStart || old.m_lineHeight != m_lineHeight;
    }

private:
    QColor m_color;
    bool m_isStart;
    double m_lineHeight;
};

} // namespace veskly
