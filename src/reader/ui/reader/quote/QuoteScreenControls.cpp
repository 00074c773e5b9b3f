/*
 * Draws the controls of the quote card page by hand with QPainter: action buttons, template
 * choices, the thought pill, the busy layer and the panel surfaces. The glyph painters and the
 * private font, colour and text helpers serve several of these widgets. For the buttons,
 * sizeHint() and paintEvent() spell out the same paddings separately, so a changed gap or icon
 * size has to change in both. Button clicks leave through the QAbstractButton signals, while the
 * busy layer and the surface accept mouse presses themselves.
 */
#include "QuoteScreenControls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "kit/Icons.h"
#include "platform/StyleColor.h"
#include "reader/core/AppTheme.h"
#include "reader/features/reader/quote/VectorIcons.h"

namespace veskly {

namespace {

// Read once during static initialisation, so a later change of the accent colour would not reach
// these controls.
const QColor kAccent = accentColor();
const QColor kLabel = QColor::fromRgba(0xFF666666);
const QColor kInk = QColor::fromRgba(0xFF333333);
const QColor kOff = QColor::fromRgba(0xFF9A9A9A);

QFont pageFont(int px, QFont::Weight weight = QFont::Normal)
{
    return AppTextStyles::sized(px, weight);
}

// Stroked and filled outlines of each glyph.
struct GlyphShape {
    // A null pointer means the glyph has no such part. Both parts may be set, and then the fill is
    // painted over the strokes.
    const char16_t* strokes = nullptr;
    const char16_t* fills = nullptr;
};

GlyphShape shapeOf(QuoteGlyph glyph)
{
    switch (glyph) {
    case QuoteGlyph::noteWithPen:
        return { u"M4 6.5h11M4 11h11M4 15.5h6", u"M13 20.5v-2.8l6.3-6.3 2.8 2.8-6.3 6.3z" };
    case QuoteGlyph::arrowDown:
        return { u"M12 4.5v11M7 10.8l5 5 5-5M5.5 19.5h13", nullptr };
    case QuoteGlyph::more:
        // The two literals join into one path of three circles with radius 1.8, centred at x = 6,
        // 12 and 18 on the line y = 12.
        return { nullptr,
            u"M7.8 12a1.8 1.8 0 1 1-3.6 0 1.8 1.8 0 0 1 3.6 0zM13.8 12a1.8 1.8 0 1 1-3.6 0 1.8 1.8 0 0 1 3.6 0z"
            u"M19.8 12a1.8 1.8 0 1 1-3.6 0 1.8 1.8 0 0 1 3.6 0z" };
    case QuoteGlyph::article:
        return { u"M6.5 4h11A1.5 1.5 0 0 1 19 5.5v13a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 5 18.5v-13A1.5 1.5 0 0 1 "
                 u"6.5 4zM8.5 8.5h7M8.5 12h7M8.5 15.5h4",
            nullptr };
    case QuoteGlyph::portrait:
        return {
            u"M6 3.5h12a1.5 1.5 0 0 1 1.5 1.5v14a1.5 1.5 0 0 1-1.5 1.5H6A1.5 1.5 0 0 1 4.5 19V5A1.5 1.5 0 0 1 6 3.5z"
            u"M12 7.5a2.5 2.5 0 1 1 0 5 2.5 2.5 0 0 1 0-5zM7.5 17c.8-2.2 2.5-3.2 4.5-3.2s3.7 1 4.5 3.2",
            nullptr
        };
    case QuoteGlyph::check:
        return { u"M6.5 12.5l3.6 3.6L17.5 8.7", nullptr };
    // Has no outline here: paintQuoteGlyph() draws it from the icon set and returns before it asks
    // for a shape.
    case QuoteGlyph::openBook:
        break;
    }
    return {};
}

void drawText(QPainter& p, const QRectF& rect, const QString& text, const QFont& font, const QColor& color,
    Qt::Alignment align = Qt::AlignCenter)
{
    p.setFont(font);
    p.setPen(color);
    p.drawText(rect, int(align), text);
}

} // namespace

void paintQuoteGlyph(QPainter& painter, QuoteGlyph glyph, const QRectF& rect, const QColor& color)
{
    if (glyph == QuoteGlyph::openBook) {
        Icons::paint(painter, IconName::bookOpen, rect, color);
        return;
    }
    const GlyphShape shape = shapeOf(glyph);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    // Maps the 24-unit grid onto the target, and the pen width scales with it. In an 18 px box the
    // factor is 0.75, so the check's 2.4 stroke comes out 1.8 px wide.
    painter.scale(rect.width() / 24, rect.height() / 24);
    if (shape.strokes) {
        painter.setPen(QPen(color, glyph == QuoteGlyph::check ? 2.4 : 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(_parseSvgPathData(QStringView(shape.strokes)));
    }
    if (shape.fills)
        painter.fillPath(_parseSvgPathData(QStringView(shape.fills)), color);
    painter.restore();
}

// Fills a 24 by 24 box whose top left corner is o, without scaling: one dot centred at the top and
// two side by side below it.
void paintTriColorDots(QPainter& painter, const QPointF& o)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0xFF2979FF));
    painter.drawEllipse(QRectF(o.x() + 7, o.y() + 2, 10, 10));
    painter.setBrush(QColor::fromRgba(0xFF64B5F6));
    painter.drawEllipse(QRectF(o.x() + 2, o.y() + 12, 10, 10));
    painter.setBrush(QColor::fromRgba(0xFF90CAF9));
    painter.drawEllipse(QRectF(o.x() + 12, o.y() + 12, 10, 10));
    painter.restore();
}

QuoteCircleAction::QuoteCircleAction(const QString& label, PaintIcon icon, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(std::move(icon))
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    // The button takes no keyboard focus, so key presses stay with the widget that had it before
    // the click.
    setFocusPolicy(Qt::NoFocus);
}

QSize QuoteCircleAction::sizeHint() const
{
    return { 76, 48 + 6 + 18 };
}

void QuoteCircleAction::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centred across the width and flush with the top: at the hinted width of 76 the circle runs
    // from x = 14 to 62. The label starts at y = 54, which is the 48 px circle plus the 6 px gap.
    const QRectF circle((width() - 48) / 2.0, 0, 48, 48);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(isDown() ? 0xFFE9E9E9 : 0xFFF4F4F4));
    p.drawEllipse(circle);
    // Calling an empty std::function would throw, so a button without an icon shows just its
    // circle and label.
    if (m_icon)
        m_icon(p, circle);
    drawText(p, QRectF(0, 54, width(), 18), text(), pageFont(12, QFont::Medium), kLabel);
}

QuoteChoice::QuoteChoice(Kind kind, const QString& label, QWidget* parent)
    : QAbstractButton(parent)
    , m_kind(kind)
{
    setText(label);
    setCheckable(true);
    // A click flips this button's own mark and by itself leaves the other choices alone, so
    // keeping one choice marked per kind is up to the code that uses them.
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // The circle does not paint its label, so the tooltip is where it can be read.
    if (kind == Kind::background)
        setToolTip(label);
}

// Stores the colours without asking for a repaint. The dark flag picks a white check mark over the
// accent one.
void QuoteChoice::setSwatch(const QColor& color, bool dark)
{
    m_swatch = color;
    m_dark = dark;
}

QSize QuoteChoice::sizeHint() const
{
    switch (m_kind) {
    case Kind::layout:
        return { 86, 42 };
    case Kind::font:
        // Measured in the heavier weight that a checked card uses, so that marking it does not
        // need more room. The 32 px leave 16 on either side of the text.
        return { QFontMetrics(pageFont(13, QFont::DemiBold)).horizontalAdvance(text()) + 32, 42 };
    case Kind::background:
        return { 40, 40 };
    }
    return {};
}

void QuoteChoice::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool marked = isChecked();
    if (m_kind == Kind::background) {
        const QRectF circle(2, 2, 36, 36);
        p.setBrush(m_swatch);
        if (marked) {
            p.setPen(QPen(kAccent, 2.5));
            // Inset by half the 2.5 px pen, so the outer edge of the ring stays on the 36 px
            // circle instead of growing past it.
            p.drawEllipse(circle.adjusted(1.25, 1.25, -1.25, -1.25));
            paintQuoteGlyph(p, QuoteGlyph::check, QRectF(circle.center() - QPointF(9, 9), QSizeF(18, 18)),
                m_dark ? QColor(Qt::white) : kAccent);
        } else {
            p.setPen(QPen(QColor(0, 0, 0, 31), 1));
            p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        return;
    }
    const QRectF card = QRectF(rect()).adjusted(0.8, 0.8, -0.8, -0.8);
    p.setBrush(Qt::white);
    // The unmarked card keeps the same rectangle with a transparent pen, so its shape does not
    // shift when it is marked.
    p.setPen(marked ? QPen(kAccent, 1.6) : QPen(Qt::transparent));
    p.drawRoundedRect(card, 12, 12);
    const QFont font = pageFont(13, marked ? QFont::DemiBold : QFont::Normal);
    const QColor color = marked ? kAccent : kInk;
    if (m_kind == Kind::font) {
        drawText(p, rect(), text(), font, color);
        return;
    }
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text());
    // Centres glyph, gap and text as one group. With a width of 86 and a text of 26, left is (86 -
    // 15 - 6 - 26) / 2 = 19.5 and the text starts at 40.5.
    const double left = (width() - 15 - 6 - textWidth) / 2;
    paintQuoteGlyph(p, m_glyph, QRectF(left, (height() - 15) / 2.0, 15, 15), marked ? kAccent : kLabel);
    drawText(p, QRectF(left + 21, 0, textWidth + 2, height()), text(), font, color, Qt::AlignLeft | Qt::AlignVCenter);
}

// Not checkable: a click just emits the signals, and the shown state changes when setOn() is
// called.
QuoteThoughtToggle::QuoteThoughtToggle(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("quoteThoughtToggle"));
    setText(QStringLiteral("分享时带入想法"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void QuoteThoughtToggle::setOn(bool on)
{
    if (m_on == on)
        return;
    m_on = on;
    // The two state texts can differ in width, so a layout has to ask sizeHint() again.
    updateGeometry();
    update();
}

QString QuoteThoughtToggle::stateText() const
{
    return m_on ? QStringLiteral("已带入") : QStringLiteral("不展示");
}

QSize QuoteThoughtToggle::sizeHint() const
{
    const QFontMetrics label(pageFont(13));
    const QFontMetrics state(pageFont(13, QFont::DemiBold));
    // The leading 14 is the pill's 2 px inset plus the 12 px padding in paintEvent(). The closing
    // 16 + 4 cover the 2 px inset on the right and leave 18 px after the state text.
    return { 14 + 16 + 6 + label.horizontalAdvance(text()) + 8 + state.horizontalAdvance(stateText()) + 16 + 4, 40 };
}

void QuoteThoughtToggle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Leaves room for the shadow inside the widget: at a height of 40 the pill spans y = 1 to 37
    // and the shadow, 1.5 lower, ends at 38.5.
    const QRectF pill = QRectF(rect()).adjusted(2, 1, -2, -3);
    // A small shadow under the pill.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 28));
    p.drawRoundedRect(pill.translated(0, 1.5), pill.height() / 2, pill.height() / 2);
    p.setBrush(Qt::white);
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    const QColor tint = m_on ? kAccent : kOff;
    double x = pill.left() + 12;
    paintQuoteGlyph(p, QuoteGlyph::noteWithPen, QRectF(x, pill.center().y() - 8, 16, 16), tint);
    x += 16 + 6;
    const QFont label = pageFont(13);
    const double labelWidth = QFontMetricsF(label).horizontalAdvance(text());
    drawText(
        p, QRectF(x, pill.top(), labelWidth + 1, pill.height()), text(), label, kInk, Qt::AlignLeft | Qt::AlignVCenter);
    x += labelWidth + 8;
    drawText(p, QRectF(x, pill.top(), pill.right() - x, pill.height()), stateText(), pageFont(13, QFont::DemiBold),
        tint, Qt::AlignLeft | Qt::AlignVCenter);
}

QuoteBusyOverlay::QuoteBusyOverlay(QWidget* parent)
    : QWidget(parent)
    , m_spin(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("quoteBusyOverlay"));
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(900);
    // Loops until stop() is called; hideEvent() does that, so a hidden overlay causes no repaints.
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_angle = v.toDouble();
        update();
    });
}

void QuoteBusyOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0, 0, 0, 82));
    const QFont font = pageFont(14);
    const QString text = QStringLiteral("正在生成图片…");
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
    // The height of 112 holds 20 above the ring, the 30 px ring, a gap of 14, a text line of 24
    // and 24 below.
    const QSizeF box(textWidth + 48, 112);
    const QRectF boxRect(QPointF((width() - box.width()) / 2, (height() - box.height()) / 2), box);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(boxRect, 16, 16);
    const QRectF ring(boxRect.center().x() - 15, boxRect.top() + 20, 30, 30);
    p.setPen(QPen(kAccent, 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counterclockwise. The minus sign therefore
    // turns the three-quarter ring clockwise: an m_angle of 90 starts it at -1440.
    p.drawArc(ring, int(-m_angle * 16), 270 * 16);
    drawText(p, QRectF(boxRect.left(), ring.bottom() + 14, boxRect.width(), 24), text, font, kInk);
}

void QuoteBusyOverlay::showEvent(QShowEvent*)
{
    m_spin->start();
}

void QuoteBusyOverlay::hideEvent(QHideEvent*)
{
    m_spin->stop();
}

void QuoteBusyOverlay::mousePressEvent(QMouseEvent* event)
{
    // An ignored press would travel on to the parent widget, so accepting it keeps clicks off the
    // page underneath.
    event->accept();
}

QuoteSurface::QuoteSurface(const QColor& color, double radius, bool topOnly, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_radius(radius)
    , m_topOnly(topOnly)
{
}

void QuoteSurface::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = rect();
    // The path reaches one radius below the widget, which pushes the lower rounded corners out of
    // sight. With a height of 300 and a radius of 16 it ends at 316, and its sides are still
    // straight at 300.
    if (m_topOnly) {
        // Rounded at the top, square where it meets the window's bottom edge.
        path.addRoundedRect(r.adjusted(0, 0, 0, m_radius), m_radius, m_radius);
        p.setClipRect(r);
    } else {
        path.addRoundedRect(r, m_radius, m_radius);
    }
    p.fillPath(path, m_color);
}

void QuoteSurface::mousePressEvent(QMouseEvent* event)
{
    // The controls' own surface is no backdrop.
    event->accept();
}

} // namespace veskly
