#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRgb>
#include <QSizeF>
#include <QStringList>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "HighlightEditor.h"
#include "ReaderDesktopModel.h"
#include "ReaderDesktopPanels.h"
#include "ReaderOptions.h"
#include "ReaderPageTypes.h"
#include "ReaderWebViewBridge.h"
#include "ReadingPageBudget.h"
#include "ReadingSessionKeeper.h"
#include "platform/Clock.h"
#include "reader/data/Book.h"
#include "reader/data/BookRepository.h"
#include "reader/features/ai/ReaderQuerySession.h"
#include "reader/features/reader/quote/QuoteShareRequest.h"
#include "reader/features/settings/AppSettings.h"

namespace veskly {

class ReadingSessionTracker;

// What the reading page asks of its screen: dialogs, snack bars and the image viewer.
struct ReaderScreenHost {
    std::function<void(const QString& text, int ms)> showSnackBar;
    // "在浏览器中打开？" with the host; true for "打开", false for "取消" or a dismissal.
    std::function<QCoro::Task<bool>(const QString& text)> confirm;
    std::function<void(const QByteArray& image)> showImage;
    // A snack bar with one action (the undo of a deletion), and hiding the one shown.
    std::function<void(const QString& text, int ms, const QString& actionLabel, std::function<void()> action)>
        showSnackBarWithAction;
    std::function<void()> hideSnackBar;
    // The thought input over the page in the given colours; the text as typed, or nothing.
    std::function<QCoro::Task<std::optional<QString>>(
        QString quote, QString initialText, QRgb background, QRgb foreground)>
        askNote;
    // The quote card page for a passage.
    std::function<void(QuoteShareRequest request)> shareQuote;
    // The AI companion on a passage; its search callback opens the full-text search.
    std::function<void(ReaderQueryInputs inputs)> openQuery;
    // Takes the keyboard focus from whatever holds it (before the thoughts panel closes).
    std::function<void()> clearFocus;
};

// The state and the logic of the EPUB reading page: opening the book in the kernel, the kernel's
// messages, the position and its saving, the options and the chrome's state. It coordinates its
// parts: the highlight editing (HighlightEditor), the desktop panels (ReaderDesktopPanels) and the
// reading session with the wake lock (ReadingSessionKeeper). The screen (ui/ReaderScreen) shows
// it and forwards the user's actions.
class ReaderScreenState : public QObject, private HighlightCanvas {
    Q_OBJECT
public:
    static constexpr qint64 progressSaveDelayMs = 1000;
    static constexpr qint64 sliceBytes = 1048576;

    ReaderScreenState(Book book, std::optional<QString> initialCfi, ReaderBridgeFactory bridgeFactory,
        ReaderScreenHost host = {}, QObject* parent = nullptr);
    ~ReaderScreenState() override;

    // Set-up when the page is created; starts the preparation without waiting.
    void initState();
    // Releases everything; runs once (also from the destructor).
    void dispose();

    // Kernel side.
    void _onWebMessage(const QString& text);
    QCoro::Task<> _startBook(ReaderWebViewBridge* bridge);
    void _saveProgressNow();
    QCoro::Task<> _applyOptions(ReaderOptions options);
    QCoro::Task<> _onDesktopWindowBlur();
    // The window's top and bottom system insets in logical pixels.
    void _captureInsets(double top, double bottom);
    void _dismissSelection();
    // A book the cloud sync wrote; offered as remote progress when it is this book and elsewhere.
    void onRemoteBookUpdated(const Book& book);

    // Chrome and page actions.
    void toggleControls();
    void hideControlsKeepingPanel();
    void toggleBottomPanel(ReaderBottomPanelMode mode);
    // Leaving by back: save at once and close the tracker, then the screen pops.
    void handleBack();
    QCoro::Task<> call(QString name, nlohmann::ordered_json::array_t args = {});

    // State for the screen.
    const Book& book() const { return m_book; }
    const ReaderOptions& options() const { return m_options; }
    bool optionsReady() const { return m_optionsReady; }
    const AppSettings& settings() const { return m_settings; }
    bool isLoading() const { return m_loading; }
    std::optional<QString> errorText() const { return m_errorText; }
    bool isStarted() const { return m_started; }
    bool isDisposed() const { return m_disposed; }
    std::optional<QString> positionCfi() const { return m_cfi; }
    double percentage() const { return m_percentage; }
    int chapterPage() const { return m_chapterPage; }
    int chapterPages() const { return m_chapterPages; }
    int bookPage() const { return m_bookPage; }
    int bookPages() const { return m_bookPages; }
    std::optional<QString> chapterTitle() const { return m_chapterTitle; }
    const QList<TocItem>& toc() const { return m_toc; }
    const QList<Bookmark>& bookmarks() const { return m_bookmarks; }
    const QList<Highlight>& highlights() const { return m_editor.highlights(); }
    // The highlight and thought editing, shared with the PDF page.
    HighlightEditor& editor() { return m_editor; }
    bool isBookmarked() const;
    const std::optional<SelectionData>& selection() const { return m_selection; }
    std::optional<QString> acceptedSessionId() const { return m_acceptedSessionId; }
    int acceptedRevision() const { return m_acceptedRevision; }
    const std::optional<LinkPreviewData>& linkPreview() const { return m_linkPreview; }
    bool controlsVisible() const { return m_controlsVisible; }
    ReaderBottomPanelMode bottomPanel() const { return m_bottomPanel; }
    ReaderWebViewBridge* bridge() const { return m_bridge.get(); }
    ReadingSessionTracker* tracker() const { return m_session.tracker(); }
    const std::optional<Book>& remoteUpdate() const { return m_remoteUpdate; }
    double safeTop() const { return m_safeTop; }
    double safeBottom() const { return m_safeBottom; }
    // Jump anchor (set by jumps with a way back; dropped after the third position report).
    const std::optional<ReadingJumpAnchor>& jumpAnchor() const { return m_jumpAnchor; }
    int reportsSinceJump() const { return m_jumpCounter; }

    // The desktop page's side panels, focus mode, column width and thoughts panel.
    ReaderDesktopPanels& panels() { return m_panels; }
    const ReaderDesktopPanels& panels() const { return m_panels; }

    enum class EscapeStep { linkPreview, notePanel, selection, chrome, focusMode, sidePanels, back };
    void toggleTypographyPanel();
    // Closes the first open thing in the Esc order and says which.
    EscapeStep handleDesktopEscape();
    // Opens the thoughts panel for that highlight id (the selection goes).
    void openNotePanel(const QString& highlightId);
    void closeNotePanel();
    // A thoughts panel whose highlight has left the list closes (without its animation).
    void clearStaleNotePanel();
    void closeLinkPreview();
    void prevPage();
    void nextPage();
    void searchBook(const QString& query);
    void jumpToLocationWithAnchor(const QString& target);
    // A search hit: there with a way back, the hit marked on the page.
    void jumpToSearchHit(const QString& cfi);
    void returnToJumpAnchor();
    void clearJumpAnchor();
    void jumpToPreviewTarget();
    void toggleBookmark();
    void removeBookmarkById(const QString& id);
    void takeRemoteUpdateAndJump();
    void dismissRemoteUpdate();

    // ---- selection, highlights and thoughts (ReaderScreenHighlights.cpp) ----
    // The size of the reading stack that the selection layer covers, in logical pixels.
    void setReadingAreaSize(QSizeF size);
    QSizeF readingAreaSize() const { return m_readingAreaSize; }
    HighlightType lastHighlightType() const { return m_editor.lastType(); }
    HighlightColor lastHighlightColor() const { return m_editor.lastColor(); }

    QCoro::Task<std::optional<QString>> _applyHighlightFromSelection(
        HighlightType type, HighlightColor color, bool keepMenu);
    void _copySelectedText();
    QCoro::Task<> _startWriteNoteFromSelection();
    void _startQueryFromSelection();
    void _shareQuoteForSelection();
    QCoro::Task<> _deleteCurrentHighlight();
    void _handleHighlightClicked(const nlohmann::ordered_json& message);
    QCoro::Task<> _handleChapterNoteTap(nlohmann::ordered_json message);
    void _openNotePanel(const Highlight& highlight);
    QCoro::Task<std::optional<QString>> _ensureChapterAnchor(QString cfi, QString chapterTitle);
    std::optional<Highlight> _findAnchorForSelection(const SelectionData& selection) const;
    QCoro::Task<std::optional<QString>> _ensureQueryAnchor(SelectionData selection);
    // Throws when the thread could not be stored, so the companion can say so.
    QCoro::Task<> _persistAiThread(
        std::optional<SelectionData> selection, std::optional<QString> highlightId, AiThread thread);
    void _copyQuoteText(const QString& text);
    void _shareQuoteHighlight(const Highlight& highlight);
    QCoro::Task<> _deleteHighlightFromPanel(QString highlightId);
    QCoro::Task<> _deleteAiThreadFromPanel(QString highlightId, AiThread thread);
    // "查询" in the thoughts panel: closes it and opens the companion on the highlight.
    void _queryHighlightFromPanel(const QString& highlightId);
    // Handle drags of the selection layer; points in the reading stack's coordinates.
    void _onHandleDragStart(const QString& which);
    void _onHandleDragUpdate(QPointF point);
    void _onHandleDragEnd(QPointF point);
    void _onHandleDragCancel();

Q_SIGNALS:
    // Each aspect of the page says when it changed, so a screen rebuilds only what shows it.
    // The position, percentage, page counters and chapter, and the way back of a jump.
    void progressChanged();
    // Controls shown or hidden, the bottom panel, the desktop panels and the window insets.
    void chromeChanged();
    // The highlights and their thoughts, or the style the next highlight takes.
    void highlightsChanged();
    // The text selection and its menu.
    void selectionChanged();
    // What the contents panel lists: the table of contents, the bookmarks, the current chapter.
    void contentsChanged();
    // The reader options (skin, type, turn mode) and the settings read with them.
    void optionsChanged();
    // Loading, or the error that stopped the book.
    void statusChanged();
    // A position read on another device offered, taken or dismissed.
    void remoteUpdateChanged();
    void linkPreviewChanged();
    // capped: the kernel stopped at its limit, more hits exist.
    void searchResultsPublished(const QList<veskly::SearchMatchResult>& results, bool capped);
    void bridgeReady();
    void backRequested();

private:
    // HighlightCanvas: the kernel draws and removes highlights (and the chapter thought marks).
    void drawHighlight(const Highlight& highlight) override;
    void removeHighlight(const Highlight& highlight) override;
    HighlightEditorHost editorHost();
    void _runKernel(const QString& name, nlohmann::ordered_json::array_t args = {});
    // Keeps the way back to the current position, when the target is another.
    void anchorBeforeJump(const QString& target);
    void _updateChapterEntries();
    QCoro::Task<> _initAndPrepare();
    // The book through runJavaScript in Base64 slices, for a bridge that cannot serve the file.
    QCoro::Task<> streamBook(ReaderWebViewBridge* bridge, QString path, nlohmann::ordered_json options,
        std::optional<QString> start, std::optional<QString> locations, std::optional<QString> pageTable);
    QCoro::Task<> _prepareReader();
    void handleMessage(const QString& type, const nlohmann::ordered_json& msg, qsizetype length);
    void onLocation(const nlohmann::ordered_json& msg);
    void onOpenFailed(const nlohmann::ordered_json& msg);
    void startSessionOnFirstPage();
    // The book went past its budget: the error view, and the kernel's work stopped.
    void stopOverBudget(const QString& text);
    // The error view's text for the kernel's reason (and, for a count past its limit, which).
    static QString openFailureText(const QString& reason, const QString& what);
    void applyPageNumbers(const nlohmann::ordered_json& msg);
    void onTap(const QString& action);
    void onSelection(const nlohmann::ordered_json& msg);
    QCoro::Task<> _openExternalLink(QString url);
    void _showImageViewer(const QString& dataUrl);
    void _saveLocationsCache(const QString& text);
    void _persistPageTable(const nlohmann::ordered_json& msg);
    void noteActivity();

    Book m_book;
    std::optional<QString> m_initialCfi;
    ReaderBridgeFactory m_bridgeFactory;
    ReaderScreenHost m_host;

    ReaderOptions m_options;
    bool m_optionsReady = false;
    AppSettings m_settings;
    bool m_loading = true;
    std::optional<QString> m_errorText;
    bool m_started = false;
    bool m_disposed = false;

    std::optional<QString> m_cfi;
    double m_percentage = 0;
    // The place last saved by this page; until it saves, the book's stored one.
    std::optional<QString> m_savedCfi;
    double m_savedPercentage = 0;
    int m_chapterPage = 0;
    int m_chapterPages = 0;
    int m_bookPage = 0;
    int m_bookPages = 0;
    std::optional<QString> m_chapterTitle;

    QList<TocItem> m_toc;
    QList<Bookmark> m_bookmarks;
    HighlightEditor m_editor;

    std::optional<SelectionData> m_selection;
    std::optional<QString> m_acceptedSessionId;
    int m_acceptedRevision = 0;
    std::optional<LinkPreviewData> m_linkPreview;
    std::optional<ReadingJumpAnchor> m_jumpAnchor;
    int m_jumpCounter = 0;
    ReaderDesktopPanels m_panels;
    QSizeF m_readingAreaSize;
    ReaderBottomPanelMode m_bottomPanel = ReaderBottomPanelMode::none;
    bool m_controlsVisible = false;

    OneShotTimer m_progressTimer;
    ReadingSessionKeeper m_session;
    double m_safeTop = 0;
    double m_safeBottom = 0;

    std::unique_ptr<ReaderWebViewBridge> m_bridge;
    QMetaObject::Connection m_remoteBooks;
    ReadingPageBudget m_budget;
    std::optional<Book> m_remoteUpdate;
    // From the page's creation (the reader's click) to the kernel's first position report.
    QElapsedTimer m_openClock;
    bool m_firstPageShown = false;
};

} // namespace veskly
