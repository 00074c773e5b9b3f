/*
 * Converts the library's small enums to and from the lower-case words used for them as text.
 * Parsing never fails: a missing or unknown word becomes a fixed fallback, the same one name
 * returns when no other case applies. HighlightStyle is different, being derived from a
 * highlight's type and color instead of parsed.
 */
#include "LibraryEnums.h"

namespace veskly {

QString BookFormat::name() const
{
    return m_value == pdf ? QStringLiteral("pdf") : QStringLiteral("epub");
}

// Looks at the end of the path alone, ignoring case: "A.PDF" gives pdf, "a.pdf.epub" gives epub,
// and so does a path with no extension.
BookFormat BookFormat::fromPath(const QString& path)
{
    return path.toLower().endsWith(QLatin1String(".pdf")) ? pdf : epub;
}

// Ignores case, unlike the other parsers here, which need an exact match.
BookFormat BookFormat::fromString(const std::optional<QString>& text)
{
    return text && text->toLower() == QLatin1String("pdf") ? pdf : epub;
}

QString HighlightType::name() const
{
    switch (m_value) {
    case straight:
        return QStringLiteral("straight");
    case wavy:
        return QStringLiteral("wavy");
    case marker:
        break;
    }
    return QStringLiteral("marker");
}

// Case matters: "Wavy" is not recognised and becomes marker.
HighlightType HighlightType::fromName(const QString& name)
{
    if (name == QLatin1String("straight"))
        return straight;
    if (name == QLatin1String("wavy"))
        return wavy;
    return marker;
}

QString HighlightColor::name() const
{
    switch (m_value) {
    case red:
        return QStringLiteral("red");
    case purple:
        return QStringLiteral("purple");
    case blue:
        return QStringLiteral("blue");
    case green:
        return QStringLiteral("green");
    case yellow:
        break;
    }
    return QStringLiteral("yellow");
}

HighlightColor HighlightColor::fromName(const QString& name)
{
    if (name == QLatin1String("red"))
        return red;
    if (name == QLatin1String("purple"))
        return purple;
    if (name == QLatin1String("blue"))
        return blue;
    if (name == QLatin1String("green"))
        return green;
    return yellow;
}

QString HighlightOrigin::name() const
{
    switch (m_value) {
    case query:
        return QStringLiteral("query");
    case chapter:
        return QStringLiteral("chapter");
    case manual:
        break;
    }
    return QStringLiteral("manual");
}

// An empty optional compares unequal to both words, so absent text ends up as manual without a
// separate check.
HighlightOrigin HighlightOrigin::fromString(const std::optional<QString>& text)
{
    if (text == QLatin1String("query"))
        return query;
    if (text == QLatin1String("chapter"))
        return chapter;
    return manual;
}

QString AiRole::name() const
{
    return m_value == user ? QStringLiteral("user") : QStringLiteral("assistant");
}

AiRole AiRole::fromString(const std::optional<QString>& text)
{
    return text == QLatin1String("user") ? user : assistant;
}

QString AiThreadStatus::name() const
{
    return m_value == partial ? QStringLiteral("partial") : QStringLiteral("complete");
}

// Absent or unknown text counts as complete; a thread is partial only when the text says so
// exactly.
AiThreadStatus AiThreadStatus::fromString(const std::optional<QString>& text)
{
    return text == QLatin1String("partial") ? partial : complete;
}

QString HighlightStyle::name() const
{
    switch (m_value) {
    case underline:
        return QStringLiteral("underline");
    case blue:
        return QStringLiteral("blue");
    case green:
        return QStringLiteral("green");
    case yellow:
        break;
    }
    return QStringLiteral("yellow");
}

// Type is tested before color, so a straight or wavy highlight is underline whatever its color.
// For markers, blue and green keep their own style, while red and purple share yellow: marker with
// purple passes both color tests and reaches the last return.
HighlightStyle HighlightStyle::of(HighlightType type, HighlightColor color)
{
    if (type == HighlightType::straight || type == HighlightType::wavy)
        return underline;
    if (color == HighlightColor::blue)
        return blue;
    if (color == HighlightColor::green)
        return green;
    return yellow;
}

} // namespace veskly
