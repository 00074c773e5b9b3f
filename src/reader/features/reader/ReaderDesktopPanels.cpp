/*
 * Keeps the state of the panels around the desktop text and emits changed() when it is altered.
 * Focus mode and the side panels are plain flags, while the thoughts panel closes in two steps:
 * closeNotePanel() marks it as closing and starts a timer, and the timer's end calls
 * dropNotePanel(), which clears the id.
 */
#include "ReaderDesktopPanels.h"

namespace veskly {

ReaderDesktopPanels::ReaderDesktopPanels(QObject* parent)
    : QObject(parent)
    , m_notePanelTimer(this)
{
}

void ReaderDesktopPanels::toggleFocusMode()
{
    m_focusMode = !m_focusMode;
    if (m_focusMode) {
        // Entering focus mode closes both side panels; leaving it does not reopen them.
        m_contentsPanelOpen = false;
        m_notesPanelOpen = false;
    }
    emit changed();
}

void ReaderDesktopPanels::toggleContentsPanel(bool leaveFocusMode)
{
    if (leaveFocusMode)
        m_focusMode = false;
    m_contentsPanelOpen = !m_contentsPanelOpen;
    emit changed();
}

void ReaderDesktopPanels::toggleNotesPanel(bool leaveFocusMode)
{
    if (leaveFocusMode)
        m_focusMode = false;
    m_notesPanelOpen = !m_notesPanelOpen;
    emit changed();
}

void ReaderDesktopPanels::setNotesPanelOpen(bool open)
{
    m_notesPanelOpen = open;
    emit changed();
}

void ReaderDesktopPanels::cycleWidthMode()
{
    m_widthMode = nextDesktopWidthMode(m_widthMode);
    emit changed();
}

bool ReaderDesktopPanels::leaveFocusMode()
{
    if (!m_focusMode)
        return false;
    m_focusMode = false;
    emit changed();
    return true;
}

bool ReaderDesktopPanels::closeSidePanels()
{
    if (!m_contentsPanelOpen && !m_notesPanelOpen)
        return false;
    m_contentsPanelOpen = false;
    m_notesPanelOpen = false;
    emit changed();
    return true;
}

void ReaderDesktopPanels::showNotePanel(const QString& highlightId)
{
    // A slide-out may still be pending; its timer would otherwise drop the panel just shown.
    m_notePanelTimer.stop();
    m_notePanelId = highlightId;
    m_notePanelClosing = false;
    emit changed();
}

void ReaderDesktopPanels::closeNotePanel()
{
    // A panel already closing is left alone, so a second call doesn't restart the timer.
    if (!notePanelShown())
        return;
    m_notePanelClosing = true;
    emit changed();
    m_notePanelTimer.start(notePanelCloseMs, [this] { dropNotePanel(); });
}

void ReaderDesktopPanels::markNotePanelClosing()
{
    // No timer runs from here on, so the id stays set until dropNotePanel() is called.
    m_notePanelTimer.stop();
    m_notePanelClosing = true;
    emit changed();
}

void ReaderDesktopPanels::dropNotePanel()
{
    m_notePanelTimer.stop();
    m_notePanelId.reset();
    m_notePanelClosing = false;
    emit changed();
}

void ReaderDesktopPanels::dispose()
{
    m_notePanelTimer.stop();
}

} // namespace veskly
