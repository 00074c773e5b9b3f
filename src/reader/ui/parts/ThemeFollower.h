#pragma once

#include "reader/core/AppTheme.h"

class QWidget;

namespace veskly {

// Pages build some colours in when they are made: a grey caption, a card's style sheet. When the
// theme changes, every colour of the old theme still set on an open widget (in its palette or its
// style sheet) becomes the same role's colour of the new theme, its opacity kept, so every open
// page follows the theme at once. Pages that restyle themselves on ActiveTheme::changed do so
// after this. A widget marked with kOwnColours (a reading page in its skin) is left alone, with
// everything inside it.
void followThemeChange(const AppColorScheme& from, const AppColorScheme& to);

// Makes theme the application's: its palette and style sheet, then ActiveTheme. With a theme
// before it, the open pages follow (above), before and after they restyle themselves.
void applyAppTheme(const AppThemeData& theme, const AppColorScheme* before = nullptr);

inline constexpr const char* kOwnColours = "vesklyOwnColours";

} // namespace veskly
