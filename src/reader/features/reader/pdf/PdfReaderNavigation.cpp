/*
 * Decides, from values passed in and without any state, what a tap, a key or a back action leads
 * to. tap() and back() test their conditions in order of priority, so one action undoes one thing.
 * key() only names the wish; turn() then checks it against the ends of the book.
 */
#include "PdfReaderNavigation.h"

#include <cstdlib>

namespace veskly {

PdfReaderNavigation::TapAction PdfReaderNavigation::tap(PdfTapRegion region, const PageState& state)
{
    // A tap at the edge does not turn the page while there is a selection or the controls are
    // shown; it only removes that.
    if (state.hasSelection)
        return TapAction::clearSelection;
    if (state.controlsShown)
        return TapAction::hideControls;
    // On page 1 a left tap fails this test and ends at toggleControls, as does a right tap on the
    // last page.
    if (region == PdfTapRegion::left && state.current > 1)
        return TapAction::previous;
    if (region == PdfTapRegion::right && state.current < state.count)
        return TapAction::next;
    return TapAction::toggleControls;
}

PdfReaderNavigation::KeyAction PdfReaderNavigation::key(int key, Qt::KeyboardModifiers modifiers, bool textInputFocused)
{
    // Keypad keys carry this extra modifier; without removing it, the arrows there would fail the
    // exact comparisons below.
    const Qt::KeyboardModifiers mods = modifiers & ~Qt::KeypadModifier;
    // Tested before the text focus, so Esc works while typing; Shift+Esc gives none.
    if (key == Qt::Key_Escape)
        return mods == Qt::NoModifier ? KeyAction::back : KeyAction::none;
    if (textInputFocused)
        return KeyAction::none;
    if (mods == Qt::NoModifier) {
        switch (key) {
        case Qt::Key_Left:
        case Qt::Key_PageUp:
            return KeyAction::previous;
        case Qt::Key_Right:
        case Qt::Key_PageDown:
        case Qt::Key_Space:
            return KeyAction::next;
        case Qt::Key_Home:
            return KeyAction::first;
        case Qt::Key_End:
            return KeyAction::last;
        default:
            return KeyAction::none;
        }
    }
    if (mods == Qt::ShiftModifier && key == Qt::Key_Space)
        return KeyAction::previous;
    return KeyAction::none;
}

PdfReaderNavigation::Move PdfReaderNavigation::turn(KeyAction action, const PageState& state)
{
    if (action == KeyAction::previous && state.current > 1)
        return Move::previous;
    if (action == KeyAction::next && state.current < state.count)
        return Move::next;
    if (action == KeyAction::first && state.current > 1)
        return Move::first;
    if (action == KeyAction::last && state.current < state.count)
        return Move::last;
    // Also reached by KeyAction::back, which is not a page turn, and by a book of 0 pages.
    return Move::none;
}

PdfReaderNavigation::BackStep PdfReaderNavigation::back(bool notePanelOpen, bool hasSelection, bool controlsShown)
{
    // The panel goes first, then the selection, then the controls; only with none of them does
    // back leave the page.
    if (notePanelOpen)
        return BackStep::closeNotePanel;
    if (hasSelection)
        return BackStep::clearSelection;
    if (controlsShown)
        return BackStep::hideControls;
    return BackStep::exit;
}

int PdfReaderNavigation::pagesTurned(int delta)
{
    delta = std::abs(delta);
    // A delta of −3 counts 3, 5 counts 5, 40 counts 1 and 0 counts 0.
    return delta <= 5 ? delta : 1;
}

} // namespace veskly
