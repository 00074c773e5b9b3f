#pragma once

#include <QColor>
#include <QString>

namespace veskly {

// The program's accent: primary buttons, selection handles, the current mark.
inline constexpr QRgb kAccentRgb = 0xFFBC513B;
inline QColor accentColor()
{
    return QColor::fromRgba(kAccentRgb);
}

// A colour as style sheets write it: "#rrggbb" when opaque, else "rgba(r,g,b,a)" with a in 0..255.
inline QString cssColor(const QColor& c)
{
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The colour with its opacity multiplied by the given one (0..1).
inline QColor withOpacity(const QColor& color, double opacity)
{
    QColor c = color;
    c.setAlphaF(float(color.alphaF() * opacity));
    return c;
}

// The colour with the given opacity (0..1) in place of its own.
inline QColor withAlpha(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

// A thin vertical scroll bar without arrows or track: only a rounded handle of the given colour.
inline QString thinScrollBarStyle(const QColor& handle, int width = 6)
{
    return QStringLiteral("QScrollBar:vertical { background: transparent; width: %1px; margin: 2px 2px 2px 0; }"
                          "QScrollBar::handle:vertical { background: %2; border-radius: 3px; min-height: 32px; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(width)
        .arg(cssColor(handle));
}

} // namespace veskly
