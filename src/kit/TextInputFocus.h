#pragma once

class QWidget;

namespace veskly {

// True when the widget holding the keyboard focus is an editable text field or lies inside one.
// The page and navigation keys of both reading pages and of the desktop workspace stand aside then.
bool _isPdfTextInputFocused();

// True when a visible, editable field inside the widget holds text that the user typed (not text a
// page put there itself) and that is not blank: leaving would lose it.
bool holdsTypedInput(const QWidget* root);

} // namespace veskly
