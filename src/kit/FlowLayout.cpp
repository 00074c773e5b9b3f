/*
 * Places items from left to right at their size hints and starts a new row when the next one does
 * not fit. doLayout() does the work in two passes, first grouping items into rows and then
 * positioning them; with testOnly it moves nothing and only returns the height.
 */
#include "FlowLayout.h"

#include <QWidget>

namespace veskly {

FlowLayout::FlowLayout(QWidget* parent, int margin, int hSpacing, int vSpacing)
    : QLayout(parent)
    , m_hSpacing(hSpacing)
    , m_vSpacing(vSpacing)
{
    setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items. takeAt() returns null once the list is empty, which ends the
    // loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    // Enough for the largest item alone in a row, as the others can wrap below it.
    for (QLayoutItem* item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    // The preferred size is a single unwrapped row: widths 40 and 60 with a spacing of 8 give 108.
    for (QLayoutItem* item : m_items) {
        width += item->sizeHint().width() + (width ? m_hSpacing : 0);
        height = qMax(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

int FlowLayout::doLayout(const QRect& rect, bool testOnly) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    const bool centred = alignment() & Qt::AlignHCenter;

    // Break the items into rows first, so each row can be centred.
    QList<QList<QLayoutItem*>> rows(1);
    int x = 0;
    for (QLayoutItem* item : m_items) {
        const int w = item->sizeHint().width();
        // The first item of a row is accepted however wide it is, so no row stays empty. In a
        // width of 100 with spacing 8, items of 40, 40 and 30 break before the third, since 88 + 8
        // + 30 is 126.
        if (!rows.last().isEmpty() && x + m_hSpacing + w > area.width()) {
            rows.append(QList<QLayoutItem*>());
            x = 0;
        }
        x += (rows.last().isEmpty() ? 0 : m_hSpacing) + w;
        rows.last().append(item);
    }
    int y = area.y();
    for (const QList<QLayoutItem*>& row : rows) {
        if (row.isEmpty())
            continue;
        int rowWidth = 0;
        int rowHeight = 0;
        for (QLayoutItem* item : row) {
            rowWidth += item->sizeHint().width() + (rowWidth ? m_hSpacing : 0);
            rowHeight = qMax(rowHeight, item->sizeHint().height());
        }
        // A row wider than the area starts at the left edge instead of at a negative offset.
        int cx = area.x() + (centred ? qMax(0, (area.width() - rowWidth) / 2) : 0);
        for (QLayoutItem* item : row) {
            if (!testOnly)
                item->setGeometry(QRect(QPoint(cx, y), item->sizeHint()));
            cx += item->sizeHint().width() + m_hSpacing;
        }
        y += rowHeight + m_vSpacing;
    }
    // The loop adds a spacing after the last row too, so one is taken off. Two rows of 20 with
    // spacing 6 and no margins end at 52 and give 46.
    return y - m_vSpacing - rect.y() + m.bottom();
}

} // namespace veskly
