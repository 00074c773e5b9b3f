#pragma once

namespace veskly {

// The layout the app shell picks by the width available to it.
enum class DesktopLayoutMode { expanded, rail, mobileFallback };

// expanded from 1024, rail from 720, else the phone tab shell.
inline DesktopLayoutMode desktopLayoutModeFor(double maxWidth)
{
    if (maxWidth >= 1024)
        return DesktopLayoutMode::expanded;
    if (maxWidth >= 720)
        return DesktopLayoutMode::rail;
    return DesktopLayoutMode::mobileFallback;
}

enum class DesktopNavSection { library, notebook, stats };

} // namespace veskly
