#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>

#include "platform/StyleColor.h" // withOpacity
#include "reader/core/DesktopWindowBootstrap.h" // Brightness

namespace veskly {

// The colour roles of one theme.
struct AppColorScheme {
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor error;
    QColor onError;
    QColor errorContainer;
    QColor surface;
    QColor surfaceContainerLowest;
    QColor surfaceContainerLow;
    QColor surfaceContainer;
    QColor surfaceContainerHigh;
    QColor surfaceContainerHighest;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor outline;
    QColor outlineVariant;
    QColor inverseSurface;
    QColor onInverseSurface;
    QColor tabBarBackground;
};

// The text styles every screen draws with (logical pixel sizes).
struct AppTextStyles {
    static QFont base();
    static QFont titleLarge(); // 22
    static QFont titleMedium(); // 16, medium weight
    static QFont titleSmall(); // 14, medium weight
    static QFont bodyLarge(); // 16
    static QFont bodyMedium(); // 14
    static QFont bodySmall(); // 12
    static QFont labelLarge(); // 14, medium weight
    static QFont labelSmall(); // 11, medium weight
    static QFont sized(int pixelSize, QFont::Weight weight = QFont::Normal);
};

// One built theme: its brightness, colours, the palette for widgets and the style sheet of the
// standard controls.
struct AppThemeData {
    Brightness brightness = Brightness::Light;
    AppColorScheme colors;

    bool isDark() const { return brightness == Brightness::Dark; }
    QPalette palette() const;
    QString styleSheet() const;
};

// The two themes of the program.
class AppTheme {
public:
    static AppThemeData light();
    static AppThemeData dark();
    static AppThemeData _build(const AppColorScheme& scheme, Brightness brightness);

    static AppColorScheme lightScheme();
    static AppColorScheme darkScheme();
};

// The theme in effect, for views that paint themselves. The root view sets it; everyone else reads
// it and listens to changed().
class ActiveTheme : public QObject {
    Q_OBJECT
public:
    static ActiveTheme& instance();
    static const AppThemeData& current() { return instance().m_theme; }
    static const AppColorScheme& colors() { return instance().m_theme.colors; }

    void set(const AppThemeData& theme);

Q_SIGNALS:
    void changed();

private:
    ActiveTheme();
    AppThemeData m_theme;
};

} // namespace veskly
