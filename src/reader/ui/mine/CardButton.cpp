/*
 * Draws the ground of a card-shaped button and repaints it when the theme changes; a subclass
 * calls paintCard() first in its paintEvent and puts its content on top.
 */
#include "reader/ui/mine/CardButton.h"

#include <QPainter>
#include <QPainterPath>

#include "reader/core/AppTheme.h"

namespace veskly {

CardButton::CardButton(const QString& name, QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(name);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, qOverload<>(&QWidget::update));
}

void CardButton::paintCard(QPainter& p) const
{
    const AppColorScheme& c = ActiveTheme::colors();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // Half a pixel inward, the 1 px border runs along pixel centres and is not cut off at the
    // widget's edge.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(card, ActiveTheme::current().isDark() ? c.surfaceContainerLow : c.surfaceContainerLowest);
    if (underMouse())
        p.fillPath(card, withOpacity(c.onSurface, isDown() ? 0.08 : 0.04));
    p.setPen(QPen(c.outlineVariant, 1));
    p.drawPath(card);
}

} // namespace veskly
