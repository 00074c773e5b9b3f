#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include "ReaderDesktopModel.h"
#include "platform/Clock.h"

namespace veskly {

// What the desktop reading page shows around the text: the contents and notes side panels, focus
// mode, the column width and the thoughts panel of one highlight. None of it is stored.
class ReaderDesktopPanels : public QObject {
    Q_OBJECT
public:
    // How long the thoughts panel takes to slide out.
    static constexpr int notePanelCloseMs = 260;

    explicit ReaderDesktopPanels(QObject* parent = nullptr);

    bool contentsPanelOpen() const { return m_contentsPanelOpen; }
    bool notesPanelOpen() const { return m_notesPanelOpen; }
    bool focusMode() const { return m_focusMode; }
    DesktopReaderWidthMode widthMode() const { return m_widthMode; }
    const std::optional<QString>& notePanelHighlightId() const { return m_notePanelId; }
    bool notePanelClosing() const { return m_notePanelClosing; }
    // A thoughts panel is open and not on its way out.
    bool notePanelShown() const { return m_notePanelId && !m_notePanelClosing; }

    void toggleFocusMode();
    void toggleContentsPanel(bool leaveFocusMode = false);
    void toggleNotesPanel(bool leaveFocusMode = false);
    void setNotesPanelOpen(bool open);
    void cycleWidthMode();
    // Each says whether there was something to close.
    bool leaveFocusMode();
    bool closeSidePanels();

    void showNotePanel(const QString& highlightId);
    // Starts the slide-out; the panel goes when it ends.
    void closeNotePanel();
    // The slide-out whose end someone else waits for (a deletion from the panel).
    void markNotePanelClosing();
    // The panel goes at once, without its animation.
    void dropNotePanel();
    // The page is going: a pending slide-out changes nothing any more.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    bool m_contentsPanelOpen = false;
    bool m_notesPanelOpen = false;
    bool m_focusMode = false;
    DesktopReaderWidthMode m_widthMode = DesktopReaderWidthMode::focused;
    std::optional<QString> m_notePanelId;
    bool m_notePanelClosing = false;
    OneShotTimer m_notePanelTimer;
};

} // namespace veskly
