/*
 * Lays out, paints and hit-tests the strip by hand, with no child widgets. Painting and targetAt
 * both take their rectangles from typeButtonRect and colorDotRect, so what is drawn and what can
 * be tapped stay in step. A press records the target under it, and a release on the same target
 * reports its value through a callback; the highlighted choice changes when setSelected is called.
 * Targets carry indexes into kTypes and kColors, so the order of those arrays decides both the
 * place on screen and the value reported.
 */
#include "HighlightStyleStrip.h"

#include "platform/StyleColor.h"
#include "reader/features/reader/HighlightColors.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <array>

namespace veskly {

namespace {

constexpr std::array<HighlightType, 3> kTypes { HighlightType::marker, HighlightType::straight, HighlightType::wavy };
constexpr std::array<HighlightColor, 5> kColors { HighlightColor::red, HighlightColor::purple, HighlightColor::blue,
    HighlightColor::green, HighlightColor::yellow };
constexpr double kGap = 4;
constexpr double kDividerWidth = 0.8;
constexpr double kDividerHeight = 18;
// 3 * 38 for the buttons, then 4 + 0.8 + 4 for the divider and its gaps: 122.8. The 3 is the
// number of entries in kTypes and appears again in paintEvent, so a further type needs both
// changed or its button would lie under the divider.
constexpr double kDotsStart = 3 * HighlightStyleStrip::typeButtonWidth + kGap + kDividerWidth + kGap;

int indexOfType(HighlightType type)
{
    // A value missing from the array gives the array's size, here 3, which is one place past the
    // last button.
    return int(std::find(kTypes.begin(), kTypes.end(), type) - kTypes.begin());
}

int indexOfColor(HighlightColor color)
{
    return int(std::find(kColors.begin(), kColors.end(), color) - kColors.begin());
}

} // namespace

HighlightStyleStrip::HighlightStyleStrip(HighlightType selectedType, HighlightColor selectedColor, QColor foreground,
    std::function<void(HighlightType)> onType, std::function<void(HighlightColor)> onColor, QWidget* parent)
    : QWidget(parent)
    , m_type(selectedType)
    , m_color(selectedColor)
    , m_foreground(foreground)
    , m_onType(std::move(onType))
    , m_onColor(std::move(onColor))
{
    setObjectName(QStringLiteral("highlightStyleStrip"));
    // Moves must arrive with no button held, or mouseMoveEvent could not change the cursor on
    // plain hover.
    setMouseTracking(true);
    setFixedHeight(stripHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HighlightStyleStrip::setSelected(HighlightType type, HighlightColor color)
{
    // Passing back the selection already shown costs no repaint.
    if (type == m_type && color == m_color)
        return;
    m_type = type;
    m_color = color;
    update();
}

void HighlightStyleStrip::setForeground(const QColor& foreground)
{
    if (foreground == m_foreground)
        return;
    m_foreground = foreground;
    update();
}

void HighlightStyleStrip::setCallbacks(
    std::function<void(HighlightType)> onType, std::function<void(HighlightColor)> onColor)
{
    m_onType = std::move(onType);
    m_onColor = std::move(onColor);
}

QColor HighlightStyleStrip::swatch(HighlightColor color)
{
    // fromRgba keeps the alpha byte of the value, which the QColor(QRgb) constructor would ignore.
    return QColor::fromRgba(highlightColorRgb(color));
}

QPainterPath HighlightStyleStrip::wavyLinePath(const QSizeF& size)
{
    constexpr double wave = 3.2;
    constexpr double amplitude = 1.4;
    const double mid = size.height() / 2;
    QPainterPath path(QPointF(0, mid));
    bool up = true;
    // Width 10 gives waves ending at 3.2, 6.4, 9.6 and 10: the last is cut so the line stays
    // inside its box. A quadratic curve rises half way to its control point, so full waves swing
    // 0.7 either side of the middle.
    for (double x = 0; x < size.width(); x += wave) {
        const double end = std::min(x + wave, size.width());
        path.quadTo(QPointF((x + end) / 2, up ? mid - amplitude : mid + amplitude), QPointF(end, mid));
        up = !up;
    }
    return path;
}

QRectF HighlightStyleStrip::typeButtonRect(HighlightType type) const
{
    return QRectF(indexOfType(type) * double(typeButtonWidth), 0, typeButtonWidth, stripHeight);
}

QRectF HighlightStyleStrip::colorDotRect(HighlightColor color) const
{
    // The dots share what is left after the type buttons and the divider, with equal space
    // around each; in a strip too narrow for that they shrink rather than spill out.
    const double remaining = std::max(0.0, width() - kDotsStart);
    const double dotWidth = std::min(double(colorDotWidth), remaining / kColors.size());
    // At width 318 remaining is 195.2, so the dots keep 32 and the six spaces get 35.2 / 6, about
    // 5.9. At width 242 remaining is 119.2, the dots shrink to 23.84 and the spaces are 0.
    const double space = (remaining - dotWidth * kColors.size()) / (kColors.size() + 1);
    const int i = indexOfColor(color);
    return QRectF(kDotsStart + space + i * (dotWidth + space), 0, dotWidth, stripHeight);
}

QSize HighlightStyleStrip::sizeHint() const
{
    // 122 + 5 * 38 + 6 = 318, enough for full dots with about 6 around them.
    return QSize(int(kDotsStart) + kColors.size() * (colorDotWidth + 6) + 6, stripHeight);
}

QSize HighlightStyleStrip::minimumSizeHint() const
{
    // 122 + 5 * 24 = 242, where the dot boxes touch but the circles in them are still almost 22
    // across.
    return QSize(int(kDotsStart) + kColors.size() * 24, stripHeight);
}

HighlightStyleStrip::Target HighlightStyleStrip::targetAt(const QPointF& pos) const
{
    // contains counts the edges as inside, so x = 38 lies in both the first and the second button
    // and the earlier one in the array wins. The divider and the gaps fall through to Hit::none
    // with index -1.
    for (HighlightType t : kTypes)
        if (typeButtonRect(t).contains(pos))
            return { Hit::type, indexOfType(t) };
    for (HighlightColor c : kColors)
        if (colorDotRect(c).contains(pos))
            return { Hit::color, indexOfColor(c) };
    return {};
}

void HighlightStyleStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (HighlightType t : kTypes)
        paintTypeButton(p, t);
    const double dividerX = 3 * typeButtonWidth + kGap;
    p.fillRect(QRectF(dividerX, (stripHeight - kDividerHeight) / 2, kDividerWidth, kDividerHeight),
        withOpacity(m_foreground, 0.15));
    for (HighlightColor c : kColors)
        paintColorDot(p, c);
}

void HighlightStyleStrip::paintTypeButton(QPainter& p, HighlightType type) const
{
    const QRectF box = typeButtonRect(type);
    if (type == m_type) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(m_foreground, 0.18));
        p.drawRoundedRect(box, 10, 10);
    }
    QFont font = p.font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    const QFontMetricsF fm(font);
    const double letterHeight = fm.height();
    const QPointF c = box.center();
    p.setPen(m_foreground);
    if (type == HighlightType::marker) {
        const QRectF square(c.x() - 11, c.y() - 11, 22, 22);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(swatch(HighlightColor::yellow), 0.35));
        p.drawRoundedRect(square, 4, 4);
        p.setPen(m_foreground);
        p.drawText(square, Qt::AlignCenter, QStringLiteral("A"));
        return;
    }
    const double markGap = type == HighlightType::straight ? 2 : 1;
    const double markHeight = type == HighlightType::straight ? 2 : 4;
    const double markWidth = type == HighlightType::straight ? 14 : 16;
    // Letter, gap and mark are centred as one column. With a letter height of 16 the straight type
    // needs 16 + 2 + 2 = 20, so the column runs from 7 to 27 in the 34 high strip and its mark
    // starts at 25.
    const double columnTop = c.y() - (letterHeight + markGap + markHeight) / 2;
    p.drawText(QRectF(box.left(), columnTop, box.width(), letterHeight), Qt::AlignCenter, QStringLiteral("A"));
    const QRectF mark(c.x() - markWidth / 2, columnTop + letterHeight + markGap, markWidth, markHeight);
    if (type == HighlightType::straight) {
        p.fillRect(mark, m_foreground);
    } else {
        QPen pen(m_foreground, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        // An open path is filled as if it were closed, and the selected button's background has
        // left its brush on the painter.
        p.setBrush(Qt::NoBrush);
        p.drawPath(wavyLinePath(mark.size()).translated(mark.topLeft()));
    }
}

void HighlightStyleStrip::paintColorDot(QPainter& p, HighlightColor color) const
{
    const QRectF box = colorDotRect(color);
    const double diameter = std::min(22.0, box.width() - 2);
    const QPointF c = box.center();
    p.setPen(Qt::NoPen);
    // A soft shadow one pixel down, faded over about three pixels.
    for (int i = 3; i >= 1; --i) {
        // The alpha is int(63.75 / 3) = 21 per circle. For a dot of 22 the radii are 12.8, 12.2
        // and 11.6, so the circles pile up towards the middle and the shadow is thinnest at its
        // rim.
        p.setBrush(QColor(0, 0, 0, int(255 * 0.25 / 3)));
        const double r = diameter / 2 + i * 0.6;
        p.drawEllipse(QPointF(c.x(), c.y() + 1), r, r);
    }
    p.setBrush(swatch(color));
    p.drawEllipse(c, diameter / 2, diameter / 2);
    if (color != m_color)
        return;
    // A check mark of 13.
    QPainterPath check;
    check.moveTo(c.x() - 4.6, c.y() + 0.2);
    check.lineTo(c.x() - 1.4, c.y() + 3.4);
    check.lineTo(c.x() + 4.8, c.y() - 3.2);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(check);
}

void HighlightStyleStrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = targetAt(event->position());
    event->accept();
}

void HighlightStyleStrip::mouseReleaseEvent(QMouseEvent* event)
{
    // Cleared before a callback runs and whichever button was released, so a right release while
    // the left is held also cancels the press. The comparison covers kind and index: sliding to a
    // neighbour before letting go is no tap.
    const Target pressed = m_pressed;
    m_pressed = {};
    if (event->button() != Qt::LeftButton || pressed.hit == Hit::none || targetAt(event->position()) != pressed)
        return;
    event->accept();
    if (pressed.hit == Hit::type) {
        // Calling an empty std::function throws, so with no callback set the tap is dropped.
        if (m_onType)
            m_onType(kTypes[size_t(pressed.index)]);
    } else if (m_onColor) {
        m_onColor(kColors[size_t(pressed.index)]);
    }
}

void HighlightStyleStrip::mouseMoveEvent(QMouseEvent* event)
{
    const Target hover = targetAt(event->position());
    if (hover != m_hover) {
        m_hover = hover;
        setCursor(hover.hit == Hit::none ? Qt::ArrowCursor : Qt::PointingHandCursor);
    }
    QWidget::mouseMoveEvent(event);
}

void HighlightStyleStrip::leaveEvent(QEvent* event)
{
    // If m_hover kept its target, coming back onto the same one would look like no change and the
    // pointing hand would not return.
    m_hover = {};
    unsetCursor();
    QWidget::leaveEvent(event);
}

} // namespace veskly
