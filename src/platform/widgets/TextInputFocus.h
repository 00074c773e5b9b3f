#pragma once

namespace veskly {

// True when the widget holding the keyboard focus is an editable text field or lies inside one.
// The page and navigation keys of both reading pages and of the desktop workspace stand aside then.
bool _isPdfTextInputFocused();

} // namespace veskly
