#pragma once

#include <optional>

#include "reader/core/DesktopWindowBootstrap.h"
#include "reader/features/settings/AppSettings.h"

namespace veskly {

// The brightness a theme mode forces, or nothing when the platform's own holds.
inline std::optional<Brightness> forcedBrightness(ThemeModePreference mode)
{
    switch (mode) {
    case ThemeModePreference::light:
        return Brightness::Light;
    case ThemeModePreference::dark:
        return Brightness::Dark;
    case ThemeModePreference::system:
        break;
    }
    return std::nullopt;
}

} // namespace veskly
