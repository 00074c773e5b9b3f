/*
 * Translates the library's enum values to lower-case words and back. Each enum has one
 * compile-time table of pairs, which name() shares with the lookup from text where there is one,
 * so a spelling is changed in one place for both directions. HighlightStyle has no such lookup: it
 * is derived from a highlight's type and color.
 */
#include "LibraryEnums.h"

#include "reader/core/EnumNames.h"

namespace veskly {

namespace {

constexpr auto bookFormatNames = enumNames(BookFormat::epub,
    {
        { BookFormat::epub, u"epub" },
        { BookFormat::pdf, u"pdf" },
    });

constexpr auto highlightTypeNames = enumNames(HighlightType::marker,
    {
        { HighlightType::marker, u"marker" },
        { HighlightType::straight, u"straight" },
        { HighlightType::wavy, u"wavy" },
    });

constexpr auto highlightColorNames = enumNames(HighlightColor::yellow,
    {
        { HighlightColor::red, u"red" },
        { HighlightColor::purple, u"purple" },
        { HighlightColor::blue, u"blue" },
        { HighlightColor::green, u"green" },
        { HighlightColor::yellow, u"yellow" },
    });

constexpr auto highlightOriginNames = enumNames(HighlightOrigin::manual,
    {
        { HighlightOrigin::manual, u"manual" },
        { HighlightOrigin::query, u"query" },
        { HighlightOrigin::chapter, u"chapter" },
    });

constexpr auto aiRoleNames = enumNames(AiRole::assistant,
    {
        { AiRole::user, u"user" },
        { AiRole::assistant, u"assistant" },
    });

constexpr auto aiThreadStatusNames = enumNames(AiThreadStatus::complete,
    {
        { AiThreadStatus::complete, u"complete" },
        { AiThreadStatus::partial, u"partial" },
    });

constexpr auto highlightStyleNames = enumNames(HighlightStyle::yellow,
    {
        { HighlightStyle::underline, u"underline" },
        { HighlightStyle::yellow, u"yellow" },
        { HighlightStyle::blue, u"blue" },
        { HighlightStyle::green, u"green" },
    });

} // namespace

QString BookFormat::name() const
{
    return bookFormatNames.nameOf(m_value);
}

// Goes by the ending alone, in any letter case: Book.PDF gives pdf, while notes.pdf.bak, a path
// without extension or an empty one gives epub.
BookFormat BookFormat::fromPath(const QString& path)
{
    return path.toLower().endsWith(QLatin1String(".pdf")) ? pdf : epub;
}

BookFormat BookFormat::fromString(const std::optional<QString>& text)
{
    // The table holds lower-case words, so PDF is folded to pdf before the lookup. A missing text
    // skips the lookup and gives epub.
    return text ? bookFormatNames.valueOf(text->toLower()) : epub;
}

QString HighlightType::name() const
{
    return highlightTypeNames.nameOf(m_value);
}

// Hands the name over as it stands, without the lower-casing that BookFormat::fromString does
// first.
HighlightType HighlightType::fromName(const QString& name)
{
    return highlightTypeNames.valueOf(name);
}

QString HighlightColor::name() const
{
    return highlightColorNames.nameOf(m_value);
}

HighlightColor HighlightColor::fromName(const QString& name)
{
    return highlightColorNames.valueOf(name);
}

QString HighlightOrigin::name() const
{
    return highlightOriginNames.nameOf(m_value);
}

HighlightOrigin HighlightOrigin::fromString(const std::optional<QString>& text)
{
    return highlightOriginNames.valueOf(text);
}

QString AiRole::name() const
{
    return aiRoleNames.nameOf(m_value);
}

AiRole AiRole::fromString(const std::optional<QString>& text)
{
    return aiRoleNames.valueOf(text);
}

QString AiThreadStatus::name() const
{
    return aiThreadStatusNames.nameOf(m_value);
}

AiThreadStatus AiThreadStatus::fromString(const std::optional<QString>& text)
{
    return aiThreadStatusNames.valueOf(text);
}

QString HighlightStyle::name() const
{
    return highlightStyleNames.nameOf(m_value);
}

HighlightStyle HighlightStyle::of(HighlightType type, HighlightColor color)
{
    // The type is tested before the color, so a wavy green highlight becomes underline, not green.
    if (type == HighlightType::straight || type == HighlightType::wavy)
        return underline;
    if (color == HighlightColor::blue)
        return blue;
    if (color == HighlightColor::green)
        return green;
    // What is left is a marker in yellow, red or purple; the last two have no style of their own,
    // so the original color can't be told from the style.
    return yellow;
}

} // namespace veskly
