/*
 * Lays out a card when its style or thoughts change and paints that same object every time, over a
 * shadow image kept between paints. setCard() has to run first: until then the card rectangle is
 * empty, nothing is painted and a press is left to the parent. Geometry and painting share one
 * margin, so the area that takes presses matches the drawn card.
 */
#include "QuoteCardView.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace veskly {

namespace {
constexpr int kMargin = QuoteShareCard::kShadowMargin;
}

QuoteCardView::QuoteCardView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("quoteCard"));
}

QuoteCardView::~QuoteCardView() = default;

void QuoteCardView::setCard(const QuoteShareRequest& content, const QuoteCardStyle& style)
{
    // The inputs are fixed for the page's life; only the style and the thoughts shown change.
    if (m_card && m_card->style() == style && m_thoughts == content.thoughts)
        return;
    // The previous card is destroyed here, so a pointer taken from card() earlier must not be
    // kept.
    m_card = std::make_unique<QuoteShareCard>(content, style);
    m_thoughts = content.thoughts;
    updateGeometry();
    update();
}

QRect QuoteCardView::cardRect() const
{
    if (!m_card)
        return {};
    const QSizeF size = m_card->size();
    return QRect(kMargin, kMargin, int(std::ceil(size.width())), int(std::ceil(size.height())));
}

QSize QuoteCardView::sizeHint() const
{
    return cardRect().size() + QSize(2 * kMargin, 2 * kMargin);
}

void QuoteCardView::paintEvent(QPaintEvent*)
{
    if (!m_card)
        return;
    QPainter painter(this);
    const bool dark = m_card->style().bgConfig().dark;
    // The cached shadow depends on size and darkness alone; a font change that alters neither
    // reuses it.
    if (m_shadow.isNull() || m_shadowSize != m_card->size() || m_shadowDark != dark) {
        m_shadow = QuoteShareCard::shadowImage(m_card->size(), dark);
        m_shadowSize = m_card->size();
        m_shadowDark = dark;
    }
    painter.drawImage(QPointF(0, QuoteShareCard::kShadowOffset), m_shadow);
    painter.translate(kMargin, kMargin);
    m_card->paint(painter);
}

void QuoteCardView::mousePressEvent(QMouseEvent* event)
{
    // A tap on the card is no tap on the backdrop; around it, it is.
    if (cardRect().contains(event->position().toPoint()))
        event->accept();
    else
        event->ignore();
}

} // namespace veskly
