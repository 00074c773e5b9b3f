#pragma once

#include <QWidget>

#include <memory>
#include <optional>

#include "reader/features/reader/ReaderScreenState.h"
#include "reader/features/reader/WheelPageTurns.h"
#include "reader/ui/reader/ReaderTocSheet.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace veskly {

// The reading pages' snack bar with one action (an undo), in the reader's accent.
void showReaderUndoSnackBar(
    QWidget* context, const QString& text, int ms, const QString& actionLabel, std::function<void()> action);
// The thought input over a reading page in its skin's colours; nothing when the page has gone.
QCoro::Task<std::optional<QString>> askNoteOver(
    QWidget* context, QString quote, QString initialText, QRgb background, QRgb foreground);

class ReaderChrome;
class DesktopReaderTopBar;
class DesktopEdgeTurnButton;
class DesktopBookNotesDrawer;
class DesktopRemoteProgressBanner;
class ReaderTocSheet;
class LinkPreviewPanel;
class ReaderPageOverlay;
class ReaderSelectionBubble;
class ReaderNotePanel;

// The EPUB reading page: the kernel's web view with the chrome over it, a loading view while the
// book streams in, and an error view with a way back when it cannot be opened. Leaving (back, or
// deleting the page) saves the position and closes the reading-time tracker.
class ReaderScreen : public QWidget {
    Q_OBJECT
public:
    // bridgeFactory: how the kernel's web view is made; the web engine unless a test gives another.
    ReaderScreen(Book book, std::optional<QString> initialCfi = std::nullopt, QWidget* parent = nullptr,
        ReaderBridgeFactory bridgeFactory = {});
    ~ReaderScreen() override;

    ReaderScreenState* state() const { return m_state.get(); }
    ReaderChrome* chrome() const { return m_chrome; }
    QWidget* errorView() const { return m_errorView; }
    QWidget* loadingView() const { return m_loadingView; }
    DesktopReaderTopBar* topBar() const { return m_topBar; }
    ReaderTocSheet* contentsPanel() const { return m_contentsPanel; }
    DesktopBookNotesDrawer* notesDrawer() const { return m_notesDrawer; }
    DesktopEdgeTurnButton* edgeButton(bool next) const { return next ? m_nextEdge : m_prevEdge; }
    LinkPreviewPanel* linkPreviewPanel() const { return m_linkPanel; }
    QWidget* jumpAnchorPill() const { return m_anchorPill; }
    ReaderPageOverlay* pageOverlay() const { return m_overlay; }
    // The selection layer, while the page holds a selection.
    ReaderSelectionBubble* selectionBubble() const { return m_bubble; }
    // The thoughts panel, while one is open.
    ReaderNotePanel* notePanel() const { return m_notePanel; }
    QRect pageArea() const { return m_pageArea; }
    // The desktop key table; true when the key was taken.
    bool handleDesktopKey(QKeyEvent* event);
    void openSearch(const std::optional<QString>& query = std::nullopt);
    void openContentsSheet();

Q_SIGNALS:
    // The user left the page; the page has already saved and pops itself from its PageStack.
    void backRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void attachWebView();
    void showImage(const QByteArray& bytes);
    QCoro::Task<bool> confirm(QString text);
    void leave();
    void layoutDesktop();
    // The parts of the page, each rebuilt from the aspects of the state it shows.
    void refreshStatus();
    // Repaints the page's own backdrop (the skin and the contents panel's edge) when it changed.
    void updateBackdrop();
    void refreshDesktop();
    void refreshContentsPanel();
    void refreshNotesDrawer();
    void refreshLinkPreview();
    void refreshSelection();
    void refreshNotePanel();
    QRect textColumn() const;
    ReaderTocSheet::Inputs tocInputs(bool embedded) const;
    ReaderTocSheet::Callbacks tocCallbacks();
    // The open book's notes as Markdown in a dialog; nothing without highlights.
    void _exportHighlightsMarkdown();

    std::unique_ptr<ReaderScreenState> m_state;
    ReaderChrome* m_chrome = nullptr;
    QWidget* m_loadingView = nullptr;
    QLabel* m_loadingLabel = nullptr;
    QWidget* m_errorView = nullptr;
    QLabel* m_errorTitle = nullptr;
    QLabel* m_errorText = nullptr;
    QPushButton* m_errorBack = nullptr;
    QWidget* m_webView = nullptr;
    WheelPageTurns m_wheelTurns;
    DesktopReaderTopBar* m_topBar = nullptr;
    ReaderTocSheet* m_contentsPanel = nullptr;
    DesktopBookNotesDrawer* m_notesDrawer = nullptr;
    DesktopEdgeTurnButton* m_prevEdge = nullptr;
    DesktopEdgeTurnButton* m_nextEdge = nullptr;
    DesktopRemoteProgressBanner* m_banner = nullptr;
    LinkPreviewPanel* m_linkPanel = nullptr;
    QWidget* m_anchorPill = nullptr;
    QPushButton* m_anchorReturn = nullptr;
    QToolButton* m_anchorClose = nullptr;
    QRect m_pageArea;
    ReaderPageOverlay* m_overlay = nullptr;
    ReaderSelectionBubble* m_bubble = nullptr;
    ReaderNotePanel* m_notePanel = nullptr;
    bool m_leaving = false;
    // What the backdrop was last asked to show.
    struct Backdrop {
        QRgb background = 0;
        QRgb foreground = 0;
        bool contentsEdge = false;
        int pageTop = 0;
        bool operator==(const Backdrop&) const = default;
    };
    std::optional<Backdrop> m_backdrop;
};

} // namespace veskly
