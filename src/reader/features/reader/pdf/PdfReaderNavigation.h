#pragma once

#include <Qt>

#include "PdfPageGeometry.h"

namespace veskly {

// What the reader page does with a tap, a key or the back action; the decisions only, so the
// rules read in one place and the page carries them out.
class PdfReaderNavigation {
public:
    enum class Move { none, previous, next, first, last };
    enum class TapAction { clearSelection, hideControls, previous, next, toggleControls };
    enum class KeyAction { none, previous, next, first, last, back };
    enum class BackStep { closeNotePanel, clearSelection, hideControls, exit };

    struct PageState {
        int current = 1;
        int count = 0;
        bool hasSelection = false;
        bool controlsShown = false;
    };

    static TapAction tap(PdfTapRegion region, const PageState& state);
    // Exact modifiers only; the page keys are skipped while a text field has the focus, Esc never.
    static KeyAction key(int key, Qt::KeyboardModifiers modifiers, bool textInputFocused);
    // The turn a page key or tap asks for, or none at either end of the book.
    static Move turn(KeyAction action, const PageState& state);
    static BackStep back(bool notePanelOpen, bool hasSelection, bool controlsShown);
    // Pages counted for the reading-time tracker for a move of delta pages: up to five count as
    // that many, a longer jump as one.
    static int pagesTurned(int delta);
};

} // namespace veskly
