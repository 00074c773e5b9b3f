#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace veskly {

// The arrangement of a quote card.
enum class QuoteCardLayout { classic, inkWhite, pure };

// The font of the passage on a quote card.
enum class QuoteCardFont { system, serif, kai };

// The background of a quote card, and with it every colour of the card.
enum class QuoteCardBgColor { paperWhite, warmRice, lightGrey, pureWhite, deepInk, softGreen, mistBlue, softPink };

// The constant colour set of one background.
struct QuoteBgConfig {
    QuoteCardBgColor id;
    QString label;
    QColor background;
    QColor text;
    QColor secondary;
    QColor divider;
    QColor accent;
    bool dark = false;
};

// A quote card's look: layout, font and background. Never stored; the page starts every time from
// the default.
struct QuoteCardStyle {
    QuoteCardLayout layout = QuoteCardLayout::classic;
    QuoteCardFont font = QuoteCardFont::system;
    QuoteCardBgColor bgColor = QuoteCardBgColor::paperWhite;

    struct Changes {
        std::optional<QuoteCardLayout> layout;
        std::optional<QuoteCardFont> font;
        std::optional<QuoteCardBgColor> bgColor;
    };
    // A new style with the given fields replaced: style.copyWith({ .font = QuoteCardFont::kai }).
    QuoteCardStyle copyWith(const Changes& changes = {}) const;

    // The same object for every call with the same background.
    const QuoteBgConfig& bgConfig() const;

    bool operator==(const QuoteCardStyle&) const = default;
};

// The values in the order the template panel offers them.
const QList<QuoteCardLayout>& quoteCardLayouts();
const QList<QuoteCardFont>& quoteCardFonts();
const QList<QuoteCardBgColor>& quoteCardBgColors();

QString labelOf(QuoteCardLayout layout);
QString labelOf(QuoteCardFont font);
QString labelOf(QuoteCardBgColor color);

// The text form: the type's name, a dot and the value's name ("QuoteCardLayout.inkWhite").
QString textOf(QuoteCardLayout layout);
QString textOf(QuoteCardFont font);
QString textOf(QuoteCardBgColor color);

// The logical font family of the passage: none for the platform's default font.
std::optional<QString> fontFamilyOf(QuoteCardFont font);

} // namespace veskly
