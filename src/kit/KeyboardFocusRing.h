#pragma once

class QApplication;

namespace veskly {

// Marks the widget that the keyboard moved the focus to (Tab, Shift+Tab, a shortcut) with the
// property "keyFocus", so the style sheet can draw a focus ring on it; focus given by a click gets
// no ring. Installed once on the application.
void installKeyboardFocusRing(QApplication* app);

} // namespace veskly
