/*
 * Draws and animates the parts that the readers' bars are built from. paintGlyph does the icon
 * drawing: some glyphs go to the shared icon set, others are drawn here on a 24-unit grid, and
 * both button classes call it from paintEvent with the colour their setter stored. A bar goes
 * through prepareBar first, which installs the opacity effect and hides the bar; the effect it
 * returns is then handed to animateBar when the bar comes or goes.
 */
#include "ReaderChromeParts.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <cmath>

#include "kit/Icons.h"
#include "platform/StyleColor.h"

namespace veskly::chrome {

QColor surfaceOf(const ReaderSkin& skin)
{
    QColor base = QColor::fromRgba(skin.background);
    if (!skin.isDark)
        return base;
    // A dark skin's bars sit slightly lighter than the page: white at 8 % over the background.
    const double a = 0.08;
    // Each channel moves 8 % of the way to white: 0.10 becomes 0.10 × 0.92 + 0.08 = 0.172, while
    // 1.0 stays 1.0. No alpha is passed, so the result is opaque even if the background was not.
    return QColor::fromRgbF(base.redF() * (1 - a) + a, base.greenF() * (1 - a) + a, base.blueF() * (1 - a) + a);
}

QFont sized(const QWidget* w, double px, QFont::Weight weight)
{
    QFont f = w->font();
    f.setPixelSize(int(std::lround(px)));
    f.setWeight(weight);
    return f;
}

void paintGlyph(QPainter& p, Glyph glyph, const QRectF& r, const QColor& color)
{
    // The cases below change pen, brush and font; saving here and restoring at the end keeps that
    // out of the caller's later drawing.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    switch (glyph) {
    case Glyph::back:
        Icons::paint(p, IconName::chevronLeft, r, color);
        break;
    case Glyph::search:
        Icons::paint(p, IconName::search, r, color);
        break;
    case Glyph::contents:
        Icons::paint(p, IconName::listView, r, color);
        break;
    case Glyph::sun:
        Icons::paint(p, IconName::sun, r, color);
        break;
    case Glyph::note:
        Icons::paint(p, IconName::editNote, r, color);
        break;
    case Glyph::readerMode:
        Icons::paint(p, IconName::bookOpen, r, color);
        break;
    case Glyph::bookmark:
    case Glyph::bookmarkFilled: {
        // Grid units are scaled by the width alone, so r should be square. At 22 pixels one unit
        // is 22 / 24, about 0.92 pixel.
        const double s = r.width() / 24.0;
        QPainterPath path;
        path.moveTo(r.left() + 6 * s, r.top() + 3.5 * s);
        path.lineTo(r.left() + 18 * s, r.top() + 3.5 * s);
        path.lineTo(r.left() + 18 * s, r.top() + 20.5 * s);
        path.lineTo(r.left() + 12 * s, r.top() + 16 * s);
        path.lineTo(r.left() + 6 * s, r.top() + 20.5 * s);
        path.closeSubpath();
        p.setPen(QPen(color, 1.8 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Both states share one outline and pen, so setting a bookmark fills the shape without
        // moving its edge.
        p.setBrush(glyph == Glyph::bookmarkFilled ? QBrush(color) : Qt::NoBrush);
        p.drawPath(path);
        break;
    }
    case Glyph::typography: {
        const double s = r.width() / 24.0;
        QFont f;
        f.setPixelSize(int(std::lround(15 * s)));
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(color);
        // The text box runs from -1 to 20 on the grid, so its centre lies at 9.5 instead of 12 and
        // the letters clear the underline at 20.5.
        p.drawText(
            QRectF(r.left(), r.top() - 1 * s, r.width(), r.height() - 3 * s), Qt::AlignCenter, QStringLiteral("Aa"));
        p.setPen(QPen(color, 1.6 * s, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(r.left() + 4 * s, r.top() + 20.5 * s), QPointF(r.left() + 20 * s, r.top() + 20.5 * s));
        break;
    }
    case Glyph::check: {
        const double s = r.width() / 24.0;
        QPainterPath path;
        path.moveTo(r.left() + 5 * s, r.top() + 12.5 * s);
        path.lineTo(r.left() + 10 * s, r.top() + 17.5 * s);
        path.lineTo(r.left() + 19 * s, r.top() + 7 * s);
        p.setPen(QPen(color, 2.4 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        break;
    }
    }
    p.restore();
}

GlyphButton::GlyphButton(Glyph glyph, QWidget* parent)
    : QToolButton(parent)
    , m_glyph(glyph)
{
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
}

void GlyphButton::setGlyph(Glyph g, const QColor& color)
{
    m_glyph = g;
    m_color = color;
    update();
}

void GlyphButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.35);
    if (underMouse() && isEnabled()) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(m_color, 0.08));
        p.drawEllipse(rect().adjusted(2, 2, -2, -2));
    }
    // 9 + 22 + 9 makes up the fixed 40 pixels, which centres the glyph on the disc.
    paintGlyph(p, m_glyph, QRectF(9, 9, 22, 22), m_color);
}

void GlyphButton::enterEvent(QEnterEvent* e)
{
    QToolButton::enterEvent(e);
    // paintEvent reads underMouse(), so the disc needs a repaint to appear here and to go again in
    // leaveEvent.
    update();
}

void GlyphButton::leaveEvent(QEvent* e)
{
    QToolButton::leaveEvent(e);
    update();
}

BarActionItem::BarActionItem(Glyph glyph, const QString& label, QWidget* parent)
    : QAbstractButton(parent)
    , m_glyph(glyph)
{
    setText(label);
    setFixedSize(72, 52);
    setCursor(Qt::PointingHandCursor);
}

void BarActionItem::setLook(const QColor& color, bool selected, const QColor& selection, double tint)
{
    m_color = color;
    m_selected = selected;
    m_selection = selection;
    m_tint = tint;
    update();
}

void BarActionItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = m_selected ? m_selection : m_color;
    if (m_selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(m_selection, m_tint));
        p.drawRoundedRect(rect().adjusted(4, 1, -4, -1), 10, 10);
    }
    paintGlyph(p, m_glyph, QRectF((width() - 22) / 2.0, 7, 22, 22), c);
    p.setFont(sized(this, 11, m_selected ? QFont::DemiBold : QFont::Normal));
    p.setPen(c);
    p.drawText(QRectF(0, 32, width(), 16), Qt::AlignHCenter | Qt::AlignTop, text());
}

QList<BarActionItem*> addActionRow(QVBoxLayout* bar, QWidget* parent, const QList<BarAction>& actions, int maxWidth)
{
    auto* actionsRow = new QWidget(parent);
    auto* row = new QHBoxLayout(actionsRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    QList<BarActionItem*> items;
    for (const BarAction& item : actions) {
        auto* b = new BarActionItem(item.glyph, item.label, actionsRow);
        b->setObjectName(item.name);
        // The callback is copied into the connection, so the actions list need not outlive this
        // call. An empty callback makes the click do nothing.
        QObject::connect(b, &QAbstractButton::clicked, actionsRow, [cb = item.action] {
            if (cb)
                cb();
        });
        items << b;
        row->addWidget(b);
        row->addStretch(1);
    }
    actionsRow->setMaximumWidth(maxWidth);
    bar->addWidget(actionsRow, 0, Qt::AlignHCenter);
    // Added with AlignHCenter, the row gets its preferred width and not the column's; this minimum
    // gives the stretches room to spread the items. The min() keeps it from passing the maximum: a
    // maxWidth of 640 gives 360, one of 300 gives 300.
    actionsRow->setMinimumWidth(std::min(maxWidth, 360));
    return items;
}

void paintBarBackground(QWidget* w, const QColor& surface, const QColor& text, bool borderAtBottom)
{
    QPainter p(w);
    p.fillRect(w->rect(), surface);
    p.setPen(QPen(withAlpha(text, 0.12), 1));
    // The half pixel puts the 1-pixel pen on the centre of the last or first pixel row.
    const double y = borderAtBottom ? w->height() - 0.5 : 0.5;
    p.drawLine(QPointF(0, y), QPointF(w->width(), y));
}

QGraphicsOpacityEffect* prepareBar(QWidget* bar)
{
    auto* effect = new QGraphicsOpacityEffect(bar);
    bar->setGraphicsEffect(effect);
    bar->hide();
    return effect;
}

void animateBar(
    QWidget* bar, QGraphicsOpacityEffect* effect, bool visible, const QPoint& shown, const QPoint& hidden, bool animate)
{
    // While hidden a bar takes no input, so taps reach the page below.
    bar->setAttribute(Qt::WA_TransparentForMouseEvents, !visible);
    // Shown even when it is about to go, since a fade-out needs a visible widget. The instant
    // branch sets the final visibility itself.
    bar->show();
    bar->raise();
    if (!animate) {
        bar->move(visible ? shown : hidden);
        effect->setOpacity(visible ? 1 : 0);
        bar->setVisible(visible);
        return;
    }
    auto* group = new QParallelAnimationGroup(bar);
    auto* move = new QPropertyAnimation(bar, "pos", group);
    move->setDuration(220);
    move->setEasingCurve(QEasingCurve::OutCubic);
    // No start values are set, so slide and fade begin at the bar's present place and opacity, and
    // a change of direction midway carries on from there.
    move->setEndValue(visible ? shown : hidden);
    auto* fade = new QPropertyAnimation(effect, "opacity", group);
    fade->setDuration(180);
    fade->setEasingCurve(QEasingCurve::OutQuad);
    fade->setEndValue(visible ? 1.0 : 0.0);
    group->addAnimation(move);
    group->addAnimation(fade);
    QPointer<QWidget> guard(bar);
    // The group ends with its longer part, the 220 ms slide, so the bar is hidden after the 180 ms
    // fade has run out.
    QObject::connect(group, &QAbstractAnimation::finished, bar, [guard, visible] {
        if (guard && !visible)
            guard->hide();
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void animateBarHeight(QWidget* bar, const QRect& from, const QRect& to)
{
    // The whole rectangle is interpolated, so the bottom edge stays still provided from and to
    // have the same bottom.
    auto* anim = new QPropertyAnimation(bar, "geometry", bar);
    anim->setDuration(220);
    anim->setEasingCurve(QEasingCurve::InOutCubic);
    anim->setStartValue(from);
    anim->setEndValue(to);
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace veskly::chrome
