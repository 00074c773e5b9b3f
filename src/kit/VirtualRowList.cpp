#include "VirtualRowList.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>

namespace veskly {

namespace {

// How far beyond the viewport rows are built, as a share of its height: rows are measured before
// they come into view, so scrolling shows them at their real size.
constexpr double kOverscan = 0.75;

} // namespace

// Row heights with prefix sums (a Fenwick tree), so finding the row at an offset and the offset of
// a row stay cheap for any number of rows.
struct VirtualRowList::Heights {
    std::vector<int> height;
    std::vector<bool> measured;
    std::vector<qint64> tree;

    int size() const { return int(height.size()); }

    void assign(std::vector<int> heights)
    {
        height = std::move(heights);
        measured.assign(height.size(), false);
        tree.assign(height.size() + 1, 0);
        for (size_t i = 1; i <= height.size(); ++i) {
            tree[i] += height[i - 1];
            const size_t parent = i + (i & (~i + 1));
            if (parent <= height.size())
                tree[parent] += tree[i];
        }
    }

    void set(int row, int h)
    {
        const qint64 delta = qint64(h) - height[size_t(row)];
        height[size_t(row)] = h;
        measured[size_t(row)] = true;
        if (delta == 0)
            return;
        for (size_t i = size_t(row) + 1; i < tree.size(); i += i & (~i + 1))
            tree[i] += delta;
    }

    // Sum of the rows before row.
    qint64 prefix(int row) const
    {
        qint64 sum = 0;
        for (size_t i = size_t(row); i > 0; i -= i & (~i + 1))
            sum += tree[i];
        return sum;
    }

    qint64 total() const { return prefix(size()); }

    // The row whose span holds y (y from the first row's top), clamped to the rows.
    int rowAt(qint64 y) const
    {
        if (height.empty())
            return -1;
        if (y < 0)
            return 0;
        size_t pos = 0;
        size_t step = 1;
        while (step * 2 < tree.size())
            step *= 2;
        for (; step > 0; step /= 2) {
            if (pos + step < tree.size() && tree[pos + step] <= y) {
                pos += step;
                y -= tree[pos];
            }
        }
        return std::min(int(pos), size() - 1);
    }
};

VirtualRowList::VirtualRowList(QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_heights(std::make_unique<Heights>())
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(40);
    viewport()->setAutoFillBackground(false);
}

VirtualRowList::~VirtualRowList() = default;

void VirtualRowList::setSource(Source* source)
{
    m_source = source;
    reset();
}

void VirtualRowList::setRowSpacing(int spacing)
{
    m_spacing = spacing;
    reset(true);
}

void VirtualRowList::setContentMargins(const QMargins& margins)
{
    m_margins = margins;
    reset(true);
}

void VirtualRowList::setMaxContentWidth(int width)
{
    m_maxWidth = width;
    reset(true);
}

int VirtualRowList::rowWidth() const
{
    const int available = viewport()->width() - m_margins.left() - m_margins.right();
    return std::max(1, m_maxWidth > 0 ? std::min(available, m_maxWidth) : available);
}

int VirtualRowList::rowLeft() const
{
    const int available = viewport()->width() - m_margins.left() - m_margins.right();
    return m_margins.left() + std::max(0, (available - rowWidth()) / 2);
}

void VirtualRowList::reestimate()
{
    const int count = m_source ? m_source->rowCount() : 0;
    const int width = rowWidth();
    std::vector<int> heights(size_t(std::max(0, count)));
    for (int row = 0; row < count; ++row)
        heights[size_t(row)] = std::max(1, m_source->estimateHeight(row, width)) + m_spacing;
    m_heights->assign(std::move(heights));
    m_measuredWidth = width;
}

void VirtualRowList::reset(bool keepPlace)
{
    // The place is the first visible row and how far into it the viewport starts.
    const int anchor = keepPlace ? rowAt(m_offset) : -1;
    const int within = anchor >= 0 ? m_offset - rowTop(anchor) : 0;
    for (const int row : m_live.keys())
        release(row);
    reestimate();
    m_offset = anchor >= 0 && anchor < m_heights->size() ? rowTop(anchor) + within : 0;
    relayout();
}

void VirtualRowList::rowChanged(int row)
{
    if (row < 0 || row >= m_heights->size())
        return;
    if (QWidget* w = m_live.value(row)) {
        m_source->bindRow(w, row);
        measure(row, w);
    } else {
        m_heights->measured[size_t(row)] = false; // measured again when next built
    }
    relayout();
}

void VirtualRowList::discardWidgets()
{
    for (const int row : m_live.keys())
        release(row);
    for (const QList<QWidget*>& free : std::as_const(m_pool))
        qDeleteAll(free);
    m_pool.clear();
    m_kindOf.clear();
    relayout();
}

void VirtualRowList::scrollToRow(int row)
{
    if (row < 0 || row >= m_heights->size())
        return;
    m_offset = rowTop(row);
    relayout();
}

int VirtualRowList::rowAt(int contentY) const
{
    if (m_heights->size() == 0)
        return -1;
    return m_heights->rowAt(qint64(contentY) - m_margins.top());
}

int VirtualRowList::rowTop(int row) const
{
    return int(m_margins.top() + m_heights->prefix(row));
}

QWidget* VirtualRowList::widgetForRow(int row) const
{
    return m_live.value(row);
}

QList<int> VirtualRowList::builtRows() const
{
    QList<int> rows = m_live.keys();
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<int> VirtualRowList::visibleRows() const
{
    QList<int> rows;
    for (const int row : builtRows()) {
        const QWidget* w = m_live.value(row);
        if (w->geometry().intersects(viewport()->rect()))
            rows.append(row);
    }
    return rows;
}

int VirtualRowList::contentHeight() const
{
    const qint64 rows = m_heights->total();
    return int(m_margins.top() + std::max<qint64>(0, rows - (rows > 0 ? m_spacing : 0)) + m_margins.bottom());
}

int VirtualRowList::measure(int row, QWidget* widget)
{
    const int width = rowWidth();
    const int h = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    m_heights->set(row, std::max(1, h) + m_spacing);
    return h;
}

QWidget* VirtualRowList::takeWidget(int row)
{
    if (QWidget* w = m_live.value(row))
        return w;
    const int kind = m_source->rowKind(row);
    QList<QWidget*>& free = m_pool[kind];
    QWidget* w = nullptr;
    if (!free.isEmpty()) {
        w = free.takeLast();
    } else {
        w = m_source->createRow(kind);
        w->setParent(viewport());
        m_kindOf.insert(w, kind);
        ++m_created;
    }
    m_source->bindRow(w, row);
    m_live.insert(row, w);
    return w;
}

void VirtualRowList::release(int row)
{
    QWidget* w = m_live.take(row);
    if (!w)
        return;
    w->hide();
    m_pool[m_kindOf.value(w)].append(w);
}

void VirtualRowList::relayout()
{
    if (m_laying || !m_source)
        return;
    m_laying = true;
    if (rowWidth() != m_measuredWidth) {
        // Heights depend on the width: measure again, keeping the first visible row in place.
        const int anchor = rowAt(m_offset);
        const int within = anchor >= 0 ? m_offset - rowTop(anchor) : 0;
        for (const int row : m_live.keys())
            release(row);
        reestimate();
        if (anchor >= 0 && anchor < m_heights->size())
            m_offset = rowTop(anchor) + within;
    }
    const int count = m_heights->size();
    const int viewHeight = viewport()->height();
    const int overscan = int(viewHeight * kOverscan);

    QHash<int, QWidget*> placed;
    // A list scrolled to its end stays at its end while the last rows get their real heights.
    const bool atEnd = m_offset > 0 && m_offset >= contentHeight() - viewHeight;
    // Rows above the first visible one may change height when measured; the offset follows them so
    // the first visible row does not move. Two passes settle it: the second only adds rows above.
    for (int pass = 0; pass < 3 && count > 0; ++pass) {
        m_offset = std::clamp(m_offset, 0, std::max(0, contentHeight() - viewHeight));
        const int anchor = rowAt(m_offset);
        const int anchorTop = rowTop(anchor);
        const int first = rowAt(m_offset - overscan);
        for (int row = first; row < count; ++row) {
            if (rowTop(row) >= m_offset + viewHeight + overscan)
                break;
            if (!placed.contains(row)) {
                QWidget* w = takeWidget(row);
                if (!m_heights->measured[size_t(row)])
                    measure(row, w);
                placed.insert(row, w);
            }
        }
        if (atEnd) {
            const int end = std::max(0, contentHeight() - viewHeight);
            if (end == m_offset)
                break;
            m_offset = end;
            continue;
        }
        const int shift = rowTop(anchor) - anchorTop;
        if (shift == 0)
            break;
        m_offset += shift;
    }
    // Rows no longer near the viewport go back to the pool; the others take their places.
    const int left = rowLeft();
    const int width = rowWidth();
    for (const int row : m_live.keys()) {
        const int top = rowTop(row) - m_offset;
        const int height = m_heights->height[size_t(row)] - m_spacing;
        if (!placed.contains(row) || top >= viewHeight + overscan || top + height < -overscan) {
            release(row);
            continue;
        }
        QWidget* w = m_live.value(row);
        w->setGeometry(left, top, width, height);
        w->show();
    }
    updateScrollBar();
    m_laying = false;
}

void VirtualRowList::updateScrollBar()
{
    QScrollBar* bar = verticalScrollBar();
    const QSignalBlocker blocker(bar);
    const int viewHeight = viewport()->height();
    bar->setRange(0, std::max(0, contentHeight() - viewHeight));
    bar->setPageStep(viewHeight);
    bar->setValue(m_offset);
}

void VirtualRowList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void VirtualRowList::scrollContentsBy(int, int)
{
    if (m_laying)
        return;
    m_offset = verticalScrollBar()->value();
    relayout();
}

bool VirtualRowList::viewportEvent(QEvent* event)
{
    // The rows paint themselves; the viewport has nothing of its own.
    if (event->type() == QEvent::Paint)
        return true;
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace veskly
