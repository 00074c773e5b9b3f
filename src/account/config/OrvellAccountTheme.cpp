/*
 * Works out the account screens' derived colours on each call from the theme's fields and the
 * brightness passed in, so a changed primary or tone shows at the next call. Text, border and
 * changelog colours are fixed and ignore those fields.
 */
#include "account/config/OrvellAccountTheme.h"

#include <cmath>

namespace veskly {

namespace {
QColor towardBlack(const QColor& colour, double amount)
{
    // Scales a channel by what is left after amount: 200 at 0.18 gives 164, and 0 stays 0. An
    // amount outside 0 to 1 would push channels out of range.
    const auto mix = [amount](int channel) { return int(std::lround(channel * (1.0 - amount))); };
    return QColor(mix(colour.red()), mix(colour.green()), mix(colour.blue()), colour.alpha());
}
} // namespace

QColor OrvellAccountTheme::textSecondary(bool dark) const
{
    return dark ? withAlpha(Qt::white, 0.60) : QColor::fromRgba(0xFF6B7280);
}

QColor OrvellAccountTheme::textTertiary(bool dark) const
{
    return dark ? withAlpha(Qt::white, 0.38) : QColor::fromRgba(0xFF9CA0A8);
}

QColor OrvellAccountTheme::softBorder(bool dark) const
{
    return dark ? withAlpha(Qt::white, 0.12) : withAlpha(Qt::black, 0.08);
}

QColor OrvellAccountTheme::subtleFill(bool dark) const
{
    return withAlpha(primary, dark ? 0.14 : 0.08);
}

QColor OrvellAccountTheme::cardColor(bool dark) const
{
    return dark ? darkCard : lightCard;
}

QColor OrvellAccountTheme::backgroundColor(bool dark) const
{
    return dark ? darkBackground : lightBackground;
}

std::pair<QColor, QColor> OrvellAccountTheme::heroGradient(bool) const
{
    // The brightness is ignored. utility leaves the switch for the darkened primary below, being
    // the one tone without a fixed end colour.
    switch (tone) {
    case OrvellAccountTone::ink:
        return { primary, QColor::fromRgba(0xFF111827) };
    case OrvellAccountTone::ember:
        return { primary, QColor::fromRgba(0xFFD9735E) };
    case OrvellAccountTone::peach:
        return { primary, QColor::fromRgba(0xFFEBAA86) };
    case OrvellAccountTone::utility:
        break;
    }
    return { primary, towardBlack(primary, 0.18) };
}

QColor OrvellAccountTheme::changelogSectionColor(const QString& sectionType, bool dark)
{
    if (sectionType == QLatin1String("feature"))
        return QColor::fromRgba(dark ? 0xFF4ADE80 : 0xFF22C55E);
    if (sectionType == QLatin1String("improvement"))
        return QColor::fromRgba(dark ? 0xFF60A5FA : 0xFF3B82F6);
    if (sectionType == QLatin1String("fix"))
        return QColor::fromRgba(dark ? 0xFFFB923C : 0xFFF97316);
    // Matching is exact, so "Feature" also ends up here.
    return dark ? withAlpha(Qt::white, 0.54) : QColor::fromRgba(0xFF9CA0A8);
}

} // namespace veskly
