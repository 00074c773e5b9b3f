/*
 * Works out a handle's stem and drop from the box size and the line height, then paints both in
 * one colour and restores the painter's state.
 */
#include "WaterdropHandlePainter.h"

#include <QPainter>

namespace veskly {

QLineF WaterdropHandlePainter::stem(QSizeF box) const
{
    const double x = box.width() / 2;
    if (m_isStart)
        return QLineF(x, box.height() - m_lineHeight, x, box.height());
    return QLineF(x, 0, x, m_lineHeight);
}

QPointF WaterdropHandlePainter::dropCenter(QSizeF box) const
{
    const double x = box.width() / 2;
    // The centre lies 4.5 past the stem's end, less than the radius of 5.5, so drop and stem
    // overlap and no gap shows.
    if (m_isStart)
        return QPointF(x, box.height() - m_lineHeight - 4.5);
    return QPointF(x, m_lineHeight + 4.5);
}

void WaterdropHandlePainter::paint(QPainter& p, QSizeF box) const
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(m_color, stemWidth, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(stem(box));
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(dropCenter(box), dropRadius, dropRadius);
    p.restore();
}

} // namespace veskly
