#include "reader/ui/parts/ThemeFollower.h"

#include <QApplication>
#include <QHash>
#include <QRegularExpression>
#include <QWidget>

#include <initializer_list>

namespace veskly {

namespace {

// Old colour (without its opacity) to new, role by role; the first role of a colour wins.
QHash<QRgb, QColor> roleMap(const AppColorScheme& from, const AppColorScheme& to)
{
    QHash<QRgb, QColor> map;
    const auto add = [&](const QColor& a, const QColor& b) {
        if (a.isValid() && b.isValid() && !map.contains(a.rgb()))
            map.insert(a.rgb(), b);
    };
    add(from.onSurface, to.onSurface);
    add(from.onSurfaceVariant, to.onSurfaceVariant);
    add(from.surface, to.surface);
    add(from.primary, to.primary);
    add(from.onPrimary, to.onPrimary);
    add(from.outline, to.outline);
    add(from.outlineVariant, to.outlineVariant);
    add(from.surfaceContainerLowest, to.surfaceContainerLowest);
    add(from.surfaceContainerLow, to.surfaceContainerLow);
    add(from.surfaceContainer, to.surfaceContainer);
    add(from.surfaceContainerHigh, to.surfaceContainerHigh);
    add(from.surfaceContainerHighest, to.surfaceContainerHighest);
    add(from.primaryContainer, to.primaryContainer);
    add(from.onPrimaryContainer, to.onPrimaryContainer);
    add(from.error, to.error);
    add(from.onError, to.onError);
    add(from.errorContainer, to.errorContainer);
    add(from.inverseSurface, to.inverseSurface);
    add(from.onInverseSurface, to.onInverseSurface);
    add(from.tabBarBackground, to.tabBarBackground);
    return map;
}

bool ownsItsColours(const QWidget* w)
{
    for (; w; w = w->parentWidget())
        if (w->property(kOwnColours).toBool())
            return true;
    return false;
}

QString cssOf(const QColor& c)
{
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The style sheet with its colours of the old theme written in the new one's.
QString followSheet(const QString& sheet, const QHash<QRgb, QColor>& map)
{
    static const QRegularExpression colour(QStringLiteral("#([0-9a-fA-F]{8}|[0-9a-fA-F]{6})\\b|rgba?\\(\\s*(\\d+)\\s*,"
                                                          "\\s*(\\d+)\\s*,\\s*(\\d+)\\s*(?:,\\s*([0-9.]+)\\s*)?\\)"));
    QString out;
    qsizetype last = 0;
    auto it = colour.globalMatch(sheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QColor found;
        if (!m.captured(1).isEmpty()) {
            found = QColor(QLatin1Char('#') + m.captured(1));
        } else {
            found = QColor(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
            if (!m.captured(5).isEmpty()) {
                const double a = m.captured(5).toDouble();
                found.setAlphaF(float(a > 1 ? a / 255.0 : a));
            }
        }
        const auto target = found.isValid() ? map.constFind(found.rgb()) : map.constEnd();
        if (target == map.constEnd())
            continue;
        QColor replaced = *target;
        replaced.setAlpha(found.alpha());
        out += sheet.mid(last, m.capturedStart() - last) + cssOf(replaced);
        last = m.capturedEnd();
    }
    if (last == 0)
        return sheet;
    return out + sheet.mid(last);
}

} // namespace

void followThemeChange(const AppColorScheme& from, const AppColorScheme& to)
{
    const QHash<QRgb, QColor> map = roleMap(from, to);
    static const std::initializer_list<QPalette::ColorRole> roles { QPalette::WindowText, QPalette::Text,
        QPalette::ButtonText, QPalette::Window, QPalette::Base, QPalette::Button, QPalette::PlaceholderText,
        QPalette::Highlight, QPalette::HighlightedText, QPalette::Link, QPalette::AlternateBase, QPalette::ToolTipBase,
        QPalette::ToolTipText, QPalette::BrightText };
    for (QWidget* w : QApplication::allWidgets()) {
        if (ownsItsColours(w))
            continue;
        QPalette pal = w->palette();
        bool changed = false;
        for (QPalette::ColorRole role : roles) {
            for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
                if (!pal.isBrushSet(group, role))
                    continue;
                const QColor c = pal.color(group, role);
                const auto target = map.constFind(c.rgb());
                if (target == map.constEnd())
                    continue;
                QColor replaced = *target;
                replaced.setAlpha(c.alpha());
                pal.setColor(group, role, replaced);
                changed = true;
            }
        }
        if (changed)
            w->setPalette(pal);
        const QString sheet = w->styleSheet();
        if (!sheet.isEmpty()) {
            const QString followed = followSheet(sheet, map);
            if (followed != sheet)
                w->setStyleSheet(followed);
        }
    }
}

void applyAppTheme(const AppThemeData& theme, const AppColorScheme* before)
{
    if (before)
        followThemeChange(*before, theme.colors);
    // Application-wide: widgets under a style sheet take the application's palette, not an
    // ancestor's, and sheets and pages must follow the theme wherever they sit.
    QApplication::setPalette(theme.palette());
    qApp->setStyleSheet(theme.styleSheet());
    ActiveTheme::instance().set(theme);
    // A page that restyles itself and then sets a style sheet on a container gives the widgets
    // inside the palettes they had when last polished, those of the old theme: follow once more.
    // The two themes share no colour, so what is already new stays as it is.
    if (before)
        followThemeChange(*before, theme.colors);
}

} // namespace veskly
