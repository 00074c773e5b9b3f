/*
 * Supplies the fonts, colours, widget palette and style sheet of the light and dark themes. A
 * scheme function fills the colour roles, _build joins them with a brightness, and palette and
 * styleSheet work out their results from that pair at each call. ActiveTheme keeps a copy of the
 * theme in effect and announces a replacement; putting the palette and style sheet on widgets is
 * left to its callers.
 */
#include "reader/core/AppTheme.h"

namespace veskly {

namespace {
// v is 0xAARRGGBB and its alpha is kept, so the leading FF is required: 0xFFD5483A is opaque with
// red 213, green 72 and blue 58, while 0x00D5483A would be invisible.
QColor rgba(quint32 v)
{
    return QColor::fromRgba(v);
}

QString css(const QColor& c)
{
    return cssColor(c);
}

// Tried in order, with later families filling in for missing ones or missing glyphs. This is a
// global object, so sized must not be called from another file's static initialiser, which may run
// before it exists.
const QStringList kFamilies { QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
    QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("sans-serif") };
} // namespace

QFont AppTextStyles::sized(int pixelSize, QFont::Weight weight)
{
    QFont f;
    f.setFamilies(kFamilies);
    // Pixels rather than points, so the size does not vary with the screen's reported DPI. The
    // value must be above zero; Qt ignores others with a warning.
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

QFont AppTextStyles::base()
{
    // The same font as bodyMedium, though nothing ties them together: changing one leaves the
    // other as it was. titleSmall and labelLarge are such a pair too.
    return sized(14);
}
QFont AppTextStyles::titleLarge()
{
    return sized(22);
}
QFont AppTextStyles::titleMedium()
{
    return sized(16, QFont::Medium);
}
QFont AppTextStyles::titleSmall()
{
    return sized(14, QFont::Medium);
}
QFont AppTextStyles::bodyLarge()
{
    return sized(16);
}
QFont AppTextStyles::bodyMedium()
{
    return sized(14);
}
QFont AppTextStyles::bodySmall()
{
    return sized(12);
}
QFont AppTextStyles::labelLarge()
{
    return sized(14, QFont::Medium);
}
QFont AppTextStyles::labelSmall()
{
    return sized(11, QFont::Medium);
}

// Every role has to be set, since one left out stays an invalid QColor without any compile error.
// The containers darken from Lowest to Highest here and lighten in the dark scheme.
AppColorScheme AppTheme::lightScheme()
{
    AppColorScheme s;
    s.primary = rgba(kAccentRgb);
    s.onPrimary = Qt::white;
    s.primaryContainer = rgba(0xFFF9ECE9);
    s.onPrimaryContainer = rgba(0xFF4A150C);
    s.error = rgba(0xFFD5483A);
    s.onError = Qt::white;
    s.errorContainer = rgba(0xFFFCE8E6);
    s.surface = Qt::white;
    s.surfaceContainerLowest = Qt::white;
    s.surfaceContainerLow = rgba(0xFFFAFAFA);
    s.surfaceContainer = rgba(0xFFFAFAFA);
    s.surfaceContainerHigh = rgba(0xFFF2F3F1);
    s.surfaceContainerHighest = rgba(0xFFEBEDEA);
    s.onSurface = rgba(0xFF171717);
    s.onSurfaceVariant = rgba(0xFF5D6360);
    s.outline = rgba(0xFFD6D9D6);
    s.outlineVariant = rgba(0xFFE7E9E6);
    s.inverseSurface = rgba(0xFF2F302E);
    s.onInverseSurface = rgba(0xFFF2F1EE);
    s.tabBarBackground = rgba(0xFFFAF9F6);
    return s;
}

AppColorScheme AppTheme::darkScheme()
{
    AppColorScheme s;
    // The dark theme has an accent of its own, so a change to kAccentRgb does not reach it.
    s.primary = rgba(0xFFD9735E);
    s.onPrimary = rgba(0xFF2D0A04);
    s.primaryContainer = rgba(0xFF3D160F);
    s.onPrimaryContainer = rgba(0xFFFADBD5);
    s.error = rgba(0xFFFF9C90);
    s.onError = rgba(0xFF5C0B04);
    s.errorContainer = rgba(0xFF4A1510);
    s.surface = rgba(0xFF0D0D0D);
    s.surfaceContainerLowest = rgba(0xFF0A0A0A);
    s.surfaceContainerLow = rgba(0xFF1A1A1A);
    s.surfaceContainer = rgba(0xFF1A1A1A);
    s.surfaceContainerHigh = rgba(0xFF222422);
    s.surfaceContainerHighest = rgba(0xFF2A2D2A);
    s.onSurface = rgba(0xFFECECEC);
    s.onSurfaceVariant = rgba(0xFFB9BFBB);
    s.outline = rgba(0xFF3D433F);
    s.outlineVariant = rgba(0xFF2A2E2B);
    s.inverseSurface = rgba(0xFFE6E5E2);
    s.onInverseSurface = rgba(0xFF1E1F1D);
    s.tabBarBackground = rgba(0xFF0D0D0D);
    return s;
}

AppThemeData AppTheme::light()
{
    return _build(lightScheme(), Brightness::Light);
}

AppThemeData AppTheme::dark()
{
    return _build(darkScheme(), Brightness::Dark);
}

// The brightness is not checked against the scheme. It must match, because styleSheet chooses
// overlay strengths and the snack bar's accent by it.
AppThemeData AppTheme::_build(const AppColorScheme& scheme, Brightness brightness)
{
    AppThemeData t;
    t.brightness = brightness;
    t.colors = scheme;
    return t;
}

QPalette AppThemeData::palette() const
{
    const AppColorScheme& c = colors;
    QPalette p;
    // Both groups get the same colours, so a window looks no different when it loses focus.
    for (QPalette::ColorGroup g : { QPalette::Active, QPalette::Inactive }) {
        p.setColor(g, QPalette::Window, c.surface);
        p.setColor(g, QPalette::WindowText, c.onSurface);
        p.setColor(g, QPalette::Base, c.surface);
        p.setColor(g, QPalette::AlternateBase, c.surfaceContainerHigh);
        p.setColor(g, QPalette::Text, c.onSurface);
        p.setColor(g, QPalette::Button, c.surfaceContainerHigh);
        p.setColor(g, QPalette::ButtonText, c.onSurface);
        p.setColor(g, QPalette::Highlight, c.primary);
        p.setColor(g, QPalette::HighlightedText, c.onPrimary);
        p.setColor(g, QPalette::PlaceholderText, c.onSurfaceVariant);
        p.setColor(g, QPalette::Mid, c.outline);
        p.setColor(g, QPalette::Midlight, c.outlineVariant);
        p.setColor(g, QPalette::ToolTipBase, c.inverseSurface);
        p.setColor(g, QPalette::ToolTipText, c.onInverseSurface);
        p.setColor(g, QPalette::Link, c.primary);
        p.setColor(g, QPalette::BrightText, c.error);
    }
    p.setColor(QPalette::Disabled, QPalette::Window, c.surface);
    p.setColor(QPalette::Disabled, QPalette::Base, c.surface);
    // Disabled text is the normal text colour made translucent, which fades it towards the surface
    // in either theme. Disabled roles not set here keep the values of a default QPalette.
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(QPalette::Disabled, role, withOpacity(c.onSurface, 0.38));
    return p;
}

// The order of rules matters. The keyFocus rule and the variant rules weigh the same, so the later
// keyFocus rule wins and its ring replaces an outlined button's border. Rules that test a property
// such as variant are not re-evaluated when it changes on a widget already shown; the widget has
// to be polished again.
QString AppThemeData::styleSheet() const
{
    const AppColorScheme& c = colors;
    // Translucent text colour works over differing backgrounds: it darkens light ones and lightens
    // dark ones. The dark theme uses stronger values.
    const QColor hover = withOpacity(c.onSurface, isDark() ? 0.08 : 0.05);
    const QColor pressed = withOpacity(c.onSurface, isDark() ? 0.14 : 0.10);
    QString s;
    // One arg call with several strings replaces all markers in a single pass, so inserted text is
    // not searched for markers. The strings must follow the marker numbers, and a marker may occur
    // more than once.
    s += QStringLiteral("QToolTip { background: %1; color: %2; border: none; border-radius: 6px; padding: 5px 8px; }\n")
             .arg(css(c.inverseSurface), css(c.onInverseSurface));
    // Buttons by role.
    s += QStringLiteral("QPushButton { border: none; border-radius: 10px; padding: 0 16px; min-height: 36px; color: %1;"
                        " background: transparent; font-weight: 500; }\n"
                        "QPushButton:hover { background: %2; }\n"
                        "QPushButton:pressed { background: %3; }\n"
                        "QPushButton:focus { outline: none; }\n")
             .arg(css(c.onSurface), css(hover), css(pressed));
    // lighter(108) multiplies the colour's HSV value by 1.08 and darker(110) divides it by 1.10.
    // For the dark accent, with value 217, that gives about 234 on hover and 197 when pressed.
    s += QStringLiteral("QPushButton[variant=\"filled\"] { background: %1; color: %2; }\n"
                        "QPushButton[variant=\"filled\"]:hover { background: %3; }\n"
                        "QPushButton[variant=\"filled\"]:pressed { background: %4; }\n")
             .arg(css(c.primary), css(c.onPrimary), css(c.primary.lighter(108)), css(c.primary.darker(110)));
    // There is no pressed rule here. This hover rule outweighs the general QPushButton:pressed, so
    // the button keeps its hover colour while held down under the pointer.
    s += QStringLiteral("QPushButton[variant=\"tonal\"] { background: %1; color: %2; }\n"
                        "QPushButton[variant=\"tonal\"]:hover { background: %3; }\n")
             .arg(css(c.primaryContainer), css(c.onPrimaryContainer), css(c.primaryContainer.darker(104)));
    s += QStringLiteral(
        "QPushButton[variant=\"outlined\"] { background: transparent; color: %1; border: 1px solid %1; }\n"
        "QPushButton[variant=\"outlined\"]:hover { background: %2; }\n")
             .arg(css(c.primary), css(withOpacity(c.primary, 0.08)));
    s += QStringLiteral("QPushButton[variant=\"text\"] { background: transparent; color: %1; padding: 0 10px; }\n"
                        "QPushButton[variant=\"text\"]:hover { background: %2; }\n")
             .arg(css(c.onSurfaceVariant), css(hover));
    // Both variants share one list of colours: %1 is the fill of danger but the text and border of
    // dangerOutlined.
    s += QStringLiteral(
        "QPushButton[variant=\"danger\"] { background: %1; color: %2; }\n"
        "QPushButton[variant=\"danger\"]:hover { background: %3; }\n"
        "QPushButton[variant=\"dangerOutlined\"] { background: transparent; color: %1; border: 1px solid %1; }\n"
        "QPushButton[variant=\"dangerOutlined\"]:hover { background: %4; }\n")
             .arg(css(c.error), css(c.onError), css(c.error.darker(108)), css(withOpacity(c.error, 0.08)));
    s += QStringLiteral(
        "QToolButton { border: none; border-radius: 8px; background: transparent; color: %1; padding: 4px; }\n"
        "QToolButton:hover { background: %2; }\n"
        "QToolButton:pressed { background: %3; }\n")
             .arg(css(c.onSurfaceVariant), css(hover), css(pressed));
    // Focus changes only the border's colour and keeps its 1px width, so the text does not shift.
    // Selected text keeps its normal colour because the accent behind it is translucent.
    s += QStringLiteral(
        "QLineEdit, QPlainTextEdit, QTextEdit { background: %1; color: %2; border: 1px solid %3;"
        " border-radius: 10px; padding: 6px 10px; selection-background-color: %4; selection-color: %5; }\n"
        "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 1px solid %6; }\n")
             .arg(css(c.surfaceContainerLow), css(c.onSurface), css(c.outline), css(withOpacity(c.primary, 0.3)),
                 css(c.onSurface), css(c.primary));
    // Zero sizes remove the arrow buttons and hide horizontal bars; the content can still scroll
    // sideways.
    s += QStringLiteral(
        "QScrollArea { background: transparent; border: none; }\n"
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }\n"
        "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 36px; margin: 0 2px; }\n"
        "QScrollBar::handle:vertical:hover { background: %2; }\n"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }\n"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n"
        "QScrollBar:horizontal { height: 0; }\n")
             .arg(css(withOpacity(c.onSurface, 0.16)), css(withOpacity(c.onSurface, 0.3)));
    // Equal minimum and maximum sizes hold the line at 1px whatever room the layout offers.
    s += QStringLiteral("QFrame[role=\"divider\"] { background: %1; border: none; min-height: 1px; max-height: 1px; }\n"
                        "QFrame[role=\"vdivider\"] { background: %1; border: none; min-width: 1px; max-width: 1px; }\n")
             .arg(css(c.outlineVariant));
    s += QStringLiteral("QLabel[muted=\"true\"] { color: %1; }\n").arg(css(c.onSurfaceVariant));
    // Where the keyboard put the focus (Tab): a ring in the accent.
    s += QStringLiteral("QPushButton[keyFocus=\"true\"], QToolButton[keyFocus=\"true\"], QCheckBox[keyFocus=\"true\"],"
                        " QRadioButton[keyFocus=\"true\"] { border: 2px solid %1; }\n")
             .arg(css(withOpacity(c.primary, 0.85)));
    // The text colour is the one paired with inverseSurface, which is dark in the light theme and
    // light in the dark one. The accent is therefore shifted the opposite way: lightened in the
    // light theme, darkened in the dark.
    s += QStringLiteral("#SnackBarText { color: %1; }\n"
                        "#SnackBarAction { color: %2; background: transparent; min-height: 30px; padding: 0 10px; }\n")
             .arg(css(c.onInverseSurface), css(isDark() ? c.primary.darker(115) : c.primary.lighter(150)));
    s += QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; border-radius: 8px; padding: 4px; }\n"
                        "QMenu::item { padding: 6px 18px; border-radius: 6px; }\n"
                        "QMenu::item:selected { background: %4; }\n")
             .arg(css(c.surfaceContainerLow), css(c.onSurface), css(c.outline), css(hover));
    return s;
}

// Starting from a complete theme gives current() and colors() usable values before the first set.
ActiveTheme::ActiveTheme()
    : m_theme(AppTheme::light())
{
}

ActiveTheme& ActiveTheme::instance()
{
    static ActiveTheme theme;
    return theme;
}

// The theme is stored before the signal, so slots that read current() see the new one. It is
// overwritten in place: references obtained earlier stay valid but now show the new colours. The
// signal is sent even when the theme is the same.
void ActiveTheme::set(const AppThemeData& theme)
{
    m_theme = theme;
    emit changed();
}

} // namespace veskly
