/*
 * Maps the three style enumerations to their names, labels, colours and fonts. One constant table
 * per enumeration feeds the label, the text form and the ordered list of values, so these cannot
 * drift apart. The colour sets sit in a separate array reached by the background's numeric value,
 * and a style looks its set up there on each request. The lists and the colour array are built on
 * first use and then live for the rest of the program, which is why references to them can be
 * handed out and kept.
 */
#include "QuoteCardStyle.h"

#include <array>

#include "platform/AppFonts.h"
#include "reader/core/EnumNames.h"

namespace veskly {

namespace {

// Each entry holds the value, the name used by textOf and the label used by labelOf. The order of
// entries is also the order of quoteCardLayouts(), so moving one here moves it in that list.
constexpr auto kLayoutNames = enumNames(QuoteCardLayout::classic,
    { { QuoteCardLayout::classic, u"classic", u"经典" }, { QuoteCardLayout::inkWhite, u"inkWhite", u"墨白" },
        { QuoteCardLayout::pure, u"pure", u"留白" } });

constexpr auto kFontNames = enumNames(QuoteCardFont::system,
    { { QuoteCardFont::system, u"system", u"系统默认" }, { QuoteCardFont::serif, u"serif", u"思源宋体" },
        { QuoteCardFont::kai, u"kai", u"霞鹜文楷" } });

// This order sets the order of quoteCardBgColors(); the colours themselves are found through the
// enumeration's value in bgConfigs().
constexpr auto kBgNames = enumNames(QuoteCardBgColor::paperWhite,
    { { QuoteCardBgColor::paperWhite, u"paperWhite", u"素纸白" },
        { QuoteCardBgColor::warmRice, u"warmRice", u"暖米黄" }, { QuoteCardBgColor::lightGrey, u"lightGrey", u"浅灰" },
        { QuoteCardBgColor::pureWhite, u"pureWhite", u"纯白" }, { QuoteCardBgColor::deepInk, u"deepInk", u"玄墨黑" },
        { QuoteCardBgColor::softGreen, u"softGreen", u"豆绿" }, { QuoteCardBgColor::mistBlue, u"mistBlue", u"烟蓝" },
        { QuoteCardBgColor::softPink, u"softPink", u"淡粉" } });

// Takes the label from kBgNames, so that table must hold an entry for the id. Colours are
// 0xAARRGGBB, and the sets below all use alpha FF.
QuoteBgConfig config(
    QuoteCardBgColor id, QRgb background, QRgb text, QRgb secondary, QRgb divider, QRgb accent, bool dark = false)
{
    return { id, kBgNames.labelOf(id), QColor::fromRgba(background), QColor::fromRgba(text),
        QColor::fromRgba(secondary), QColor::fromRgba(divider), QColor::fromRgba(accent), dark };
}

// Indexed by the enumeration's value.
const std::array<QuoteBgConfig, 8>& bgConfigs()
{
    static const std::array<QuoteBgConfig, 8> configs {
        config(QuoteCardBgColor::paperWhite, 0xFFFCFAF6, 0xFF1E1E1E, 0xFF757069, 0xFFE8E2D5, 0xFFBC513B),
        config(QuoteCardBgColor::warmRice, 0xFFF6F1E5, 0xFF2C2822, 0xFF787265, 0xFFE2DAC8, 0xFF9E4B37),
        config(QuoteCardBgColor::lightGrey, 0xFFF0F1F2, 0xFF212529, 0xFF79818B, 0xFFDCE0E5, 0xFF4A5568),
        config(QuoteCardBgColor::pureWhite, 0xFFFFFFFF, 0xFF111111, 0xFF888888, 0xFFEAEAEA, 0xFFBC513B),
        config(QuoteCardBgColor::deepInk, 0xFF151618, 0xFFEDEDED, 0xFF8F9399, 0xFF2E3035, 0xFFD9735E, true),
        config(QuoteCardBgColor::softGreen, 0xFFEAF2E8, 0xFF1E3321, 0xFF677E6A, 0xFFCEE0CC, 0xFF388E3C),
        config(QuoteCardBgColor::mistBlue, 0xFFE6EEF4, 0xFF1D2C3A, 0xFF6A7E91, 0xFFCADAE7, 0xFF2C6D9E),
        config(QuoteCardBgColor::softPink, 0xFFF9EBEB, 0xFF3A1F24, 0xFF8E6A70, 0xFFE8D0D3, 0xFFBC513B),
    };
    return configs;
}

// Keeps the table's order, which need not be the enumeration's numeric order.
template <typename E, std::size_t N> QList<E> valuesOf(const EnumNames<E, N>& names)
{
    QList<E> values;
    for (const EnumName<E>& e : names.entries)
        values << e.value;
    return values;
}

} // namespace

QuoteCardStyle QuoteCardStyle::copyWith(const Changes& changes) const
{
    // Positional initialisation: the order must follow the members layout, font, bgColor. With
    // only .font set to kai, the other two keep this style's values.
    return { changes.layout.value_or(layout), changes.font.value_or(font), changes.bgColor.value_or(bgColor) };
}

const QuoteBgConfig& QuoteCardStyle::bgConfig() const
{
    // at() throws std::out_of_range for a value beyond the array instead of reading past it.
    return bgConfigs().at(std::size_t(bgColor));
}

const QList<QuoteCardLayout>& quoteCardLayouts()
{
    // Filled on the first call; later calls return the same list.
    static const QList<QuoteCardLayout> values = valuesOf(kLayoutNames);
    return values;
}

const QList<QuoteCardFont>& quoteCardFonts()
{
    static const QList<QuoteCardFont> values = valuesOf(kFontNames);
    return values;
}

const QList<QuoteCardBgColor>& quoteCardBgColors()
{
    static const QList<QuoteCardBgColor> values = valuesOf(kBgNames);
    return values;
}

QString labelOf(QuoteCardLayout layout)
{
    return kLayoutNames.labelOf(layout);
}
QString labelOf(QuoteCardFont font)
{
    return kFontNames.labelOf(font);
}
QString labelOf(QuoteCardBgColor color)
{
    return kBgNames.labelOf(color);
}

QString textOf(QuoteCardLayout layout)
{
    // Built from the table's name rather than its label, so changing a label leaves this text as
    // it is.
    return QStringLiteral("QuoteCardLayout.") + kLayoutNames.nameOf(layout);
}
QString textOf(QuoteCardFont font)
{
    return QStringLiteral("QuoteCardFont.") + kFontNames.nameOf(font);
}
QString textOf(QuoteCardBgColor color)
{
    return QStringLiteral("QuoteCardBgColor.") + kBgNames.nameOf(color);
}

std::optional<QString> fontFamilyOf(QuoteCardFont font)
{
    // There is no default branch, so a compiler can warn when an enumerator is added without a
    // case. system leaves the switch and yields no family.
    switch (font) {
    case QuoteCardFont::serif:
        return AppFonts::kSourceHanSerif;
    case QuoteCardFont::kai:
        return AppFonts::kLxgwWenKai;
    case QuoteCardFont::system:
        break;
    }
    return std::nullopt;
}

} // namespace veskly
