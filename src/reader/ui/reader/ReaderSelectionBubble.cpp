/*
 * Lays a transparent widget over a reading page that holds a selection, with a menu of five
 * actions, a strip of highlight styles and two drag handles. The mode decides what shows: quick
 * actions come with the handles, the other mode with the strip. Geometry is set in relayout, which
 * runs after new data, new insets or a resize. Clicks and drags reach the child widgets first,
 * which report to the bubble, and the bubble passes them on through its callbacks, each of which
 * may be unset. A drag hides the menu column until it ends or is cancelled.
 */
#include "ReaderSelectionBubble.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "WaterdropHandlePainter.h"
#include "kit/Icons.h"
#include "platform/widgets/WidgetProbe.h"
#include "reader/ui/parts/HighlightStyleStrip.h"

namespace veskly {

namespace {

// Copy, marker and quote are drawn by hand in paintIcon, the others come from the icon set. The
// remove value also makes the menu paint its entry in the danger colour.
enum class ActionIcon { copy, marker, noteOutlined, noteFilled, sparkle, quote, remove };

struct MenuAction {
    QString label;
    ActionIcon icon;
};

const QColor kMenuText = QColor(255, 255, 255, 235);
const QColor kDanger = QColor::fromRgba(0xFFE05344);

// The position of an entry is its meaning: runAction switches on the same index, and the menu
// divides its width by five. Reordering here needs the same change there, in the branch for that
// mode.
QList<MenuAction> actionsFor(SelectionMenuMode mode, qsizetype notes)
{
    if (mode == SelectionMenuMode::quickActions)
        return { { QStringLiteral("复制"), ActionIcon::copy }, { QStringLiteral("划线"), ActionIcon::marker },
            { QStringLiteral("写想法"), ActionIcon::noteOutlined }, { QStringLiteral("查询"), ActionIcon::sparkle },
            { QStringLiteral("书摘"), ActionIcon::quote } };
    // The first entry follows the number of notes: none gives the outlined icon and the label for
    // writing, three give the filled icon and "想法(3)".
    return { { ReaderSelectionBubble::notesLabel(notes),
                 notes == 0 ? ActionIcon::noteOutlined : ActionIcon::noteFilled },
        { QStringLiteral("查询"), ActionIcon::sparkle }, { QStringLiteral("书摘"), ActionIcon::quote },
        { QStringLiteral("复制"), ActionIcon::copy }, { QStringLiteral("删除"), ActionIcon::remove } };
}

// The hand-drawn shapes use fixed offsets from the centre of the box and do not scale with it; the
// menu passes a box of 18 by 18.
void paintIcon(QPainter& p, ActionIcon icon, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = box.center();
    switch (icon) {
    case ActionIcon::copy: {
        p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(c.x() - 3, c.y() - 4.5, 10, 12), 2, 2);
        QPainterPath back;
        back.moveTo(c.x() - 6.5, c.y() + 4.5);
        back.lineTo(c.x() - 6.5, c.y() - 7.5);
        back.lineTo(c.x() + 3.5, c.y() - 7.5);
        p.drawPath(back);
        break;
    }
    case ActionIcon::marker: {
        // A marker pen held at an angle over a short stroke.
        p.translate(c);
        p.rotate(45);
        p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(-3, -8.5, 6, 11), 1.5, 1.5);
        QPainterPath tip;
        tip.moveTo(-3, 2.5);
        tip.lineTo(-1.2, 6);
        tip.lineTo(1.2, 6);
        tip.lineTo(3, 2.5);
        p.drawPath(tip);
        // The stroke below is given in the box's own coordinates, so the rotation has to go first.
        // This drops the whole transform, so a caller must not rely on one of its own.
        p.resetTransform();
        p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(box.left() + 2, box.bottom() - 1), QPointF(box.left() + 7, box.bottom() - 1));
        break;
    }
    case ActionIcon::noteOutlined:
        Icons::paint(p, IconName::chatBubble, box, color);
        break;
    case ActionIcon::noteFilled:
        Icons::paint(p, IconName::chatBubbleFilled, box, color);
        break;
    case ActionIcon::sparkle:
        Icons::paint(p, IconName::sparkle, box, color);
        break;
    case ActionIcon::remove:
        Icons::paint(p, IconName::delete_, box, color);
        break;
    case ActionIcon::quote: {
        // An opening quotation mark sits high in its line, so the text box is moved down: for a
        // box from 7 to 25 it runs from 9 to 35, and its centre goes from 16 to 22. The extra 4 px
        // on each side give the large glyph room.
        QFont f = p.font();
        f.setPixelSize(26);
        f.setBold(true);
        f.setFamily(QStringLiteral("Georgia"));
        p.setFont(f);
        p.setPen(color);
        p.drawText(box.adjusted(-4, 2, 4, 10), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("\u201C"));
        break;
    }
    }
    p.restore();
}

// The floating column: the pointer and, inside, the menu and the strip bar. Paints the pointer
// only; its children paint themselves.
class BubbleColumn : public QWidget {
public:
    using QWidget::QWidget;
    // True when the column stands above the selection; the pointer is then on the lower edge and
    // points down.
    bool above = true;
    // Left end of the pointer's base, in the column's coordinates.
    double pointerLeft = 16;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(ReaderSelectionBubble::menuColor));
        const double w = SelectionBubbleGeometry::pointerWidth;
        const double h = SelectionBubbleGeometry::pointerHeight;
        QPainterPath tri;
        if (above) {
            // The base reaches half a pixel into the body in both directions, so that no seam
            // shows between the pointer and the menu or strip next to it.
            const double y = height() - h;
            tri.moveTo(pointerLeft, y - 0.5);
            tri.lineTo(pointerLeft + w, y - 0.5);
            tri.lineTo(pointerLeft + w / 2, height());
        } else {
            tri.moveTo(pointerLeft, h + 0.5);
            tri.lineTo(pointerLeft + w, h + 0.5);
            tri.lineTo(pointerLeft + w / 2, 0);
        }
        tri.closeSubpath();
        p.drawPath(tri);
    }
};

// The rounded ground behind the style strip, in the menu's colour; the strip itself is a child
// laid out on top.
class StripBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(ReaderSelectionBubble::menuColor));
        p.drawRoundedRect(QRectF(rect()), 22, 22);
    }
};

} // namespace

// The five actions in one dark rounded row.
class SelectionMenuWidget : public QWidget, public ProbedItems {
public:
    SelectionMenuWidget(ReaderSelectionBubble* bubble, QWidget* parent)
        : QWidget(parent)
        , m_bubble(bubble)
    {
        setObjectName(QStringLiteral("selectionBubbleMenu"));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(ReaderSelectionBubble::menuHeight);
    }
    // Cells are equal fifths of the current width, in floating point so that no pixels are lost:
    // at 304 px each is 60.8 wide and the third starts at 121.6. Painting, hit testing and
    // actionRect share this.
    QRectF actionBox(int i) const
    {
        const double w = width() / 5.0;
        return QRectF(i * w, 0, w, height());
    }
    std::optional<QRect> probedItemRect(const QString& name) const override
    {
        // Items are looked up by the label on show, so the name of the first one changes with the
        // mode and the number of notes.
        const QList<MenuAction> actions = actionsFor(m_bubble->mode(), m_bubble->data().notes.size());
        for (int i = 0; i < actions.size(); ++i)
            if (actions[i].label == name)
                return actionBox(i).toRect();
        return std::nullopt;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(ReaderSelectionBubble::menuColor));
        p.drawRoundedRect(QRectF(rect()), 16, 16);
        const QList<MenuAction> actions = actionsFor(m_bubble->mode(), m_bubble->data().notes.size());
        QFont label = font();
        label.setPixelSize(11);
        p.setFont(label);
        for (int i = 0; i < actions.size(); ++i) {
            const QRectF box = actionBox(i);
            if (i == m_pressed)
                p.fillRect(box.adjusted(3, 3, -3, -3), QColor(255, 255, 255, 22));
            const QColor color = actions[i].icon == ActionIcon::remove ? kDanger : kMenuText;
            // The icon takes the rows from 7 to 25, centred in its cell, and the label those from
            // 28 to 44.
            paintIcon(p, actions[i].icon, QRectF(box.center().x() - 9, 7, 18, 18), color);
            p.setPen(color);
            p.drawText(QRectF(box.left(), 28, box.width(), 16), Qt::AlignHCenter | Qt::AlignVCenter, actions[i].label);
        }
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        // A press with another button stores -1, so its release runs nothing. Accepting the event
        // keeps it from reaching the bubble, which would take it for a click outside the menu.
        m_pressed = e->button() == Qt::LeftButton ? indexAt(e->position()) : -1;
        update();
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // The pressed state is cleared before the action runs, and nothing of the menu is touched
        // afterwards, since a callback may change the bubble.
        const int pressed = m_pressed;
        m_pressed = -1;
        update();
        e->accept();
        // The action runs only when the release falls in the cell that was pressed; sliding off it
        // cancels.
        if (pressed >= 0 && indexAt(e->position()) == pressed)
            m_bubble->runAction(pressed);
    }

private:
    int indexAt(QPointF pos) const
    {
        // The rectangles include their edges, so a point on a shared edge goes to the left cell:
        // at a width of 300, x = 60 belongs to cell 0.
        for (int i = 0; i < 5; ++i)
            if (actionBox(i).contains(pos))
                return i;
        return -1;
    }
    ReaderSelectionBubble* m_bubble;
    int m_pressed = -1;
};

// One drag handle of a fresh selection.
class SelectionHandleWidget : public QWidget {
public:
    SelectionHandleWidget(ReaderSelectionBubble* bubble, bool isStart, QWidget* parent)
        : QWidget(parent)
        , m_bubble(bubble)
        , m_isStart(isStart)
    {
        setObjectName(isStart ? QStringLiteral("selection_handle_start") : QStringLiteral("selection_handle_end"));
        setFixedSize(int(SelectionBubbleGeometry::handleBoxWidth), int(SelectionBubbleGeometry::handleBoxHeight));
        setCursor(Qt::SizeAllCursor);
    }
    // Height of the text line at this end of the selection; relayout sets it before the handle is
    // shown, and the painter needs it.
    double lineHeight = 24;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        WaterdropHandlePainter(QColor::fromRgba(ReaderSelectionBubble::handleColor), m_isStart, lineHeight)
            .paint(p, QSizeF(size()));
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() != Qt::LeftButton)
            return;
        // Marks a drag as running, so that moves, the release and a hide are reported only for a
        // drag that began here.
        m_active = true;
        // The grab point is in the handle's coordinates, while the later positions are in the
        // window's, because the handle may itself be moved during the drag.
        m_bubble->dragStarted(m_isStart, e->position());
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (m_active)
            m_bubble->dragMoved(m_isStart, windowPosition(e));
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (!m_active || e->button() != Qt::LeftButton)
            return;
        m_active = false;
        m_bubble->dragEnded(m_isStart, windowPosition(e));
        e->accept();
    }
    // A handle hidden in mid-drag, for instance because its end of the selection went out of view,
    // would not see the release. The drag is cancelled instead, or the menu column would stay
    // hidden.
    void hideEvent(QHideEvent* e) override
    {
        if (m_active) {
            m_active = false;
            m_bubble->cancelDrag();
        }
        QWidget::hideEvent(e);
    }

private:
    // The pointer in the window's coordinates (from the global position, which every event
    // carries correctly, synthesised ones included).
    QPointF windowPosition(QMouseEvent* e) const { return window()->mapFromGlobal(e->globalPosition()); }

    ReaderSelectionBubble* m_bubble;
    bool m_isStart;
    bool m_active = false;
};

// Type, colour and mode are read from m_data because the parameter has been moved from by then.
// They are working copies: a choice in the strip changes type and colour here without touching
// m_data.
ReaderSelectionBubble::ReaderSelectionBubble(
    SelectionData data, double topInset, double bottomInset, ReaderSelectionBubbleCallbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , m_data(std::move(data))
    , m_topInset(topInset)
    , m_bottomInset(bottomInset)
    , m_callbacks(std::move(callbacks))
    , m_type(m_data.type)
    , m_color(m_data.color)
    , m_mode(m_data.mode)
{
    setObjectName(QStringLiteral("readerSelectionBubble"));
    // Transparent, yet every click on it lands here rather than in the page below.
    setAttribute(Qt::WA_NoSystemBackground);

    m_start = new SelectionHandleWidget(this, true, this);
    m_end = new SelectionHandleWidget(this, false, this);

    auto* column = new BubbleColumn(this);
    column->setObjectName(QStringLiteral("selectionBubbleColumn"));
    m_column = column;
    // Set on the column rather than on its parts, so the menu, strip and pointer cast one shadow
    // together.
    auto* shadow = new QGraphicsDropShadowEffect(m_column);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 80));
    m_column->setGraphicsEffect(shadow);
    m_menu = new SelectionMenuWidget(this, m_column);
    m_stripBar = new StripBar(m_column);
    m_stripBar->setObjectName(QStringLiteral("selectionBubbleStripBar"));
    auto* stripRow = new QHBoxLayout(m_stripBar);
    stripRow->setContentsMargins(8, 5, 10, 5);
    m_strip = new HighlightStyleStrip(
        m_type, m_color, Qt::white, [this](HighlightType t) { selectType(t); },
        [this](HighlightColor c) { selectColor(c); }, m_stripBar);
    stripRow->addWidget(m_strip);
    // Needs every child to exist, so it comes last.
    relayout();
}

QString ReaderSelectionBubble::notesLabel(qsizetype count)
{
    if (count == 0)
        return QStringLiteral("写想法");
    if (count == 1)
        return QStringLiteral("想法");
    return QStringLiteral("想法(%1)").arg(count);
}

void ReaderSelectionBubble::setData(const SelectionData& data)
{
    // Compared before m_data is replaced. For the same range, highlight and mode, the style chosen
    // in the strip is kept and the style in the new data is ignored; only another selection or
    // mode resets it.
    const bool other
        = data.cfiRange != m_data.cfiRange || data.highlightId != m_data.highlightId || data.mode != m_data.mode;
    m_data = data;
    if (other) {
        m_type = data.type;
        m_color = data.color;
        m_mode = data.mode;
    }
    m_strip->setSelected(m_type, m_color);
    relayout();
    // The number of notes may have changed the first entry while the geometry stayed the same, so
    // the menu is repainted explicitly.
    m_menu->update();
}

void ReaderSelectionBubble::setInsets(double topInset, double bottomInset)
{
    m_topInset = topInset;
    m_bottomInset = bottomInset;
    relayout();
}

// Worked out afresh from the current size, insets, selection rectangle and mode; nothing is
// cached, so it cannot lag behind them.
SelectionBubblePlacement ReaderSelectionBubble::placement() const
{
    return SelectionBubbleGeometry::place(QSizeF(size()), m_topInset, m_bottomInset, m_data.rect, m_mode);
}

QStringList ReaderSelectionBubble::actionLabels() const
{
    QStringList out;
    for (const MenuAction& a : actionsFor(m_mode, m_data.notes.size()))
        out << a.label;
    return out;
}

QRect ReaderSelectionBubble::actionRect(int index) const
{
    const QRectF box = static_cast<SelectionMenuWidget*>(m_menu)->actionBox(index);
    // Moves the cell from the menu's coordinates into the bubble's, through the column between
    // them. The index is not checked against the number of actions.
    return QRect(m_menu->mapTo(this, box.topLeft().toPoint()), box.size().toSize());
}

QWidget* ReaderSelectionBubble::menu() const
{
    // The whole column with the pointer and strip, not just the row of actions.
    return m_column;
}

QWidget* ReaderSelectionBubble::startHandle() const
{
    return m_start;
}

QWidget* ReaderSelectionBubble::endHandle() const
{
    return m_end;
}

// Places everything from the current data and may run at any time, also during a drag. Hiding a
// handle that is being dragged cancels the drag from within this call, before the column's
// visibility is decided below.
void ReaderSelectionBubble::relayout()
{
    const bool quick = m_mode == SelectionMenuMode::quickActions;
    auto placeHandle
        = [&](QWidget* handle, bool isStart, const std::optional<QPointF>& point, double lineHeight, bool visible) {
              // A handle needs the quick actions mode, a known point and an end that is in view.
              const bool shown = quick && point && visible;
              if (shown) {
                  static_cast<SelectionHandleWidget*>(handle)->lineHeight = lineHeight;
                  handle->setGeometry(SelectionBubbleGeometry::handleBox(isStart, *point, lineHeight).toRect());
                  handle->update();
              }
              handle->setVisible(shown);
          };
    placeHandle(m_start, true, m_data.startPoint, m_data.startLineHeight, m_data.startVisible);
    placeHandle(m_end, false, m_data.endPoint, m_data.endLineHeight, m_data.endVisible);

    const SelectionBubblePlacement at = placement();
    const int w = int(at.width);
    const int pointer = int(SelectionBubbleGeometry::pointerHeight);
    // Height without the pointer: the menu alone, or the menu, a gap of 6 and the strip bar.
    const int body = quick ? menuHeight : menuHeight + 6 + stripBarHeight;
    auto* column = static_cast<BubbleColumn*>(m_column);
    column->above = at.above;
    column->pointerLeft = at.pointerLeft;
    // Above the selection the pointer hangs below the body, so the menu starts at 0; below it the
    // pointer comes first. With a pointer 8 high the menu would start at 8 and the strip at 8 +
    // menuHeight + 6.
    const int menuTop = at.above ? 0 : pointer;
    m_menu->setGeometry(0, menuTop, w, menuHeight);
    m_stripBar->setVisible(!quick);
    if (!quick)
        m_stripBar->setGeometry(0, menuTop + menuHeight + 6, w, stripBarHeight);
    m_column->setGeometry(int(at.left), int(at.top), w, body + pointer);
    // New data arriving during a drag must not bring the menu back, so the flag decides and not
    // the data.
    m_column->setVisible(!m_dragging);
    m_column->raise();
    m_column->update();
}

void ReaderSelectionBubble::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ReaderSelectionBubble::mousePressEvent(QMouseEvent* event)
{
    // Only presses that no child took arrive here, which makes them clicks beside the menu.
    // Another button clears the flag.
    m_pressedOutside = event->button() == Qt::LeftButton;
    event->accept();
}

void ReaderSelectionBubble::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_pressedOutside || event->button() != Qt::LeftButton)
        return;
    // Cleared before the callback, which comes last because it may do away with the bubble's
    // selection.
    m_pressedOutside = false;
    if (m_callbacks.onDismiss)
        m_callbacks.onDismiss();
}

void ReaderSelectionBubble::runAction(int index)
{
    // An unset callback makes its entry do nothing.
    auto call = [](const std::function<void()>& fn) {
        if (fn)
            fn();
    };
    // The indices follow the order of actionsFor for the same mode; an index outside 0 to 4 does
    // nothing in either.
    if (m_mode == SelectionMenuMode::quickActions) {
        switch (index) {
        case 0:
            return call(m_callbacks.onCopy);
        case 1:
            return onTapHighlightAction();
        case 2:
            return call(m_callbacks.onWriteNote);
        case 3:
            return call(m_callbacks.onQuery);
        case 4:
            return call(m_callbacks.onShareQuote);
        }
        return;
    }
    switch (index) {
    case 0:
        // Matches the label: without notes the entry starts a new one, with notes it opens those
        // that exist.
        return call(m_data.notes.isEmpty() ? m_callbacks.onWriteNote : m_callbacks.onOpenNotes);
    case 1:
        return call(m_callbacks.onQuery);
    case 2:
        return call(m_callbacks.onShareQuote);
    case 3:
        return call(m_callbacks.onCopy);
    case 4:
        return call(m_callbacks.onDelete);
    }
}

void ReaderSelectionBubble::onTapHighlightAction()
{
    // The last argument is true only for the menu's own highlight entry; a change in the strip
    // passes false, so the receiver can tell them apart.
    if (m_callbacks.onApplyHighlight)
        m_callbacks.onApplyHighlight(m_type, m_color, true);
}

void ReaderSelectionBubble::selectType(HighlightType type)
{
    selectStyle(type, m_color);
}

void ReaderSelectionBubble::selectColor(HighlightColor color)
{
    selectStyle(m_type, color);
}

// A choice in the strip restyles at once; choosing what is already chosen does nothing.
void ReaderSelectionBubble::selectStyle(HighlightType type, HighlightColor color)
{
    if (type == m_type && color == m_color)
        return;
    // Stored and shown before the callback, so a setData call made from inside it for the same
    // selection keeps the new choice.
    m_type = type;
    m_color = color;
    m_strip->setSelected(m_type, m_color);
    if (m_callbacks.onApplyHighlight)
        m_callbacks.onApplyHighlight(m_type, m_color, false);
}

void ReaderSelectionBubble::dragStarted(bool isStart, QPointF grab)
{
    // Kept for the whole drag: each later position is turned into an anchor in the text with the
    // help of where the handle was grabbed.
    m_grab = grab;
    m_dragging = true;
    m_column->hide();
    if (m_callbacks.onHandleDragStart)
        m_callbacks.onHandleDragStart(isStart ? QStringLiteral("start") : QStringLiteral("end"));
}

void ReaderSelectionBubble::dragMoved(bool isStart, QPointF windowPos)
{
    // Only reports the anchor. The handle itself moves when new points come in through setData.
    if (m_callbacks.onHandleDragUpdate)
        m_callbacks.onHandleDragUpdate(SelectionBubbleGeometry::dragAnchor(isStart, windowPos, m_grab));
}

void ReaderSelectionBubble::dragEnded(bool isStart, QPointF windowPos)
{
    // Cleared before the callback, so a relayout it causes keeps the column visible.
    m_dragging = false;
    m_column->show();
    if (m_callbacks.onHandleDragEnd)
        m_callbacks.onHandleDragEnd(SelectionBubbleGeometry::dragAnchor(isStart, windowPos, m_grab));
}

void ReaderSelectionBubble::cancelDrag()
{
    // Does nothing unless a drag is running, so a drag is not cancelled twice or after its end.
    // Unlike dragEnded it reports no position.
    if (!m_dragging)
        return;
    m_dragging = false;
    m_column->show();
    if (m_callbacks.onHandleDragCancel)
        m_callbacks.onHandleDragCancel();
}

} // namespace veskly
