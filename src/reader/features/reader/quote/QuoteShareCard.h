#pragma once

#include <QDate>
#include <QFont>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "QuoteCardStyle.h"
#include "QuoteShareRequest.h"

class QPainter;

namespace veskly {

// One text as the card shows it: after cutting, with where it stands on the card.
struct QuoteCardText {
    QString block; // "header", "body", "thoughts", "source", "footer"
    QString text;
    QRectF rect;
    QFont font;
    QColor color;
};

// The quote card: one passage with its book, author, chapter, date and thoughts, set in a layout,
// a background and a font. 340 wide, as tall as its content; laid out once when made, so the
// page and the image it saves draw the very same card.
class QuoteShareCard {
public:
    static constexpr double kWidth = 340;
    static constexpr double kCornerRadius = 18;

    QuoteShareCard(QuoteShareRequest content, QuoteCardStyle style);

    const QuoteShareRequest& content() const { return m_content; }
    const QuoteCardStyle& style() const { return m_style; }
    QSizeF size() const { return { kWidth, m_height }; }

    // Draws the card with its top left corner at the origin, in logical pixels.
    void paint(QPainter& painter) const;
    // The soft shadow drawn under a card of that size on the page (not part of the image): to be
    // drawn kShadowMargin up and left of the card, kShadowOffset lower.
    static constexpr int kShadowMargin = 40;
    static constexpr double kShadowOffset = 10;
    static QImage shadowImage(const QSizeF& cardSize, bool dark);
    // The card at `scale` device pixels per logical pixel, with transparent corners.
    QImage render(double scale) const;

    // Every text on the card, top to bottom.
    const QList<QuoteCardText>& texts() const { return m_texts; }
    QStringList textsOf(const QString& block) const;
    // The vertical extent of a block; empty when the block takes no space.
    QRectF blockRect(const QString& block) const;

    // Title shown on the card: brackets with edition notes and a "——" subtitle removed.
    static QString _cleanBookTitle(const QString& title);
    // Chinese numerals for calendar numbers: 0–99 with 十, longer numbers digit by digit.
    static QString _toChineseNumber(int number);
    // "二〇二五 · 三月五".
    static QString chineseDate(const QDate& date);
    // "2025.03.05".
    static QString footerDate(const QDate& date);
    // The vertical title of the inkWhite layout: its font size by the length of the cleaned title,
    // and the title cut to seven characters and "…" beyond eight.
    static double inkWhiteTitleSize(const QString& cleanedTitle);
    static QString inkWhiteTitle(const QString& cleanedTitle);
    // The vertical author, cut to five characters and "…" from seven on.
    static QString inkWhiteAuthor(const QString& author);
    // The lines of a vertical text: one user-perceived character each.
    static QStringList verticalLines(const QString& text);

private:
    struct Builder;
    void _buildHeader(Builder& b);
    void _buildBody(Builder& b);
    void _buildThoughts(Builder& b);
    void _buildSource(Builder& b);
    void buildFooter(Builder& b);

    QuoteShareRequest m_content;
    QuoteCardStyle m_style;
    double m_height = 0;
    std::vector<std::function<void(QPainter&)>> m_paintOps;
    QList<QuoteCardText> m_texts;
    QList<std::pair<QString, QRectF>> m_blocks;
};

} // namespace veskly
