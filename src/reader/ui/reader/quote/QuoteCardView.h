#pragma once

#include <QImage>
#include <QWidget>

#include <memory>

#include "reader/features/reader/quote/QuoteShareCard.h"

namespace veskly {

// The card on the quote card page, with its shadow around it. The card drawn here is the one the
// page captures, so the image shows exactly what the reader sees.
class QuoteCardView : public QWidget {
    Q_OBJECT
public:
    explicit QuoteCardView(QWidget* parent = nullptr);
    ~QuoteCardView() override;

    // Lays the card out again when the content or style differs from the one shown.
    void setCard(const QuoteShareRequest& content, const QuoteCardStyle& style);
    const QuoteShareCard* card() const { return m_card.get(); }
    // Where the card itself stands inside this view.
    QRect cardRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<QuoteShareCard> m_card;
    QStringList m_thoughts;
    QImage m_shadow;
    QSizeF m_shadowSize;
    bool m_shadowDark = false;
};

} // namespace veskly
