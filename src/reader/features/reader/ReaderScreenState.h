#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "ReaderOptions.h"
#include "ReaderDesktopModel.h"
#include "ReaderPageTypes.h"
#include "ReaderWebViewBridge.h"
#include "platform/AppLifecycle.h"
#include "platform/Clock.h"
#include "reader/core/DesktopWindowBootstrap.h"
#include "reader/features/library/Book.h"
#include "reader/features/library/BookRepository.h"
#include "reader/features/settings/AppSettings.h"

namespace veskly {

class ReadingSessionTracker;

// What the reading page asks of its screen: dialogs, snack bars and the image viewer.
struct ReaderScreenHost
{
    std::function<void(const QString &text, int ms)> showSnackBar;
    // "在浏览器中打开？" with the host; true for "打开", false for "取消" or a dismissal.
    std::function<QCoro::Task<bool>(const QString &text)> confirm;
    std::function<void(const QByteArray &image)> showImage;
    // Selection and highlight work of the selection feature; nothing until it is wired.
    std::function<void(const nlohmann::ordered_json &message)> handleHighlightClicked;
    std::function<void(const nlohmann::ordered_json &message)> handleChapterNoteTap;
};

// The state and the logic of the EPUB reading page: opening the book in the kernel, the kernel's
// messages, the position and its saving, the options, the reading-time tracker and the chrome's
// state. The screen (ui/ReaderScreen) shows it and forwards the user's actions.
class ReaderScreenState : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 progressSaveDelayMs = 1000;
    static constexpr qint64 sliceBytes = 1048576;

    ReaderScreenState(Book book, std::optional<QString> initialCfi, ReaderBridgeFactory bridgeFactory,
                      ReaderScreenHost host = {}, QObject *parent = nullptr);
    ~ReaderScreenState() override;

    // Set-up when the page is created; starts the preparation without waiting.
    void initState();
    // Releases everything; runs once (also from the destructor).
    void dispose();

    // Kernel side.
    void _onWebMessage(const QString &text);
    QCoro::Task<> _startBook(ReaderWebViewBridge *bridge);
    void _saveProgressNow();
    QCoro::Task<> _applyOptions(ReaderOptions options);
    QCoro::Task<> _onDesktopWindowBlur();
    void didChangeAppLifecycleState(AppLifecycleState state);
    // The window's top and bottom system insets in logical pixels.
    void _captureInsets(double top, double bottom);
    void _dismissSelection();
    // A book the cloud sync wrote; offered as remote progress when it is this book and elsewhere.
    void onRemoteBookUpdated(const Book &book);

    // Chrome and page actions.
    void toggleControls();
    void hideControlsKeepingPanel();
    void toggleBottomPanel(ReaderBottomPanelMode mode);
    // Leaving by back: save at once and close the tracker, then the screen pops.
    void handleBack();
    QCoro::Task<> call(const QString &name, nlohmann::ordered_json::array_t args = {});

    // State for the screen.
    const Book &book() const { return m_book; }
    const ReaderOptions &options() const { return m_options; }
    bool optionsReady() const { return m_optionsReady; }
    const AppSettings &settings() const { return m_settings; }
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
    const QList<TocItem> &toc() const { return m_toc; }
    const QList<Bookmark> &bookmarks() const { return m_bookmarks; }
    const QList<Highlight> &highlights() const { return m_highlights; }
    bool isBookmarked() const;
    const std::optional<SelectionData> &selection() const { return m_selection; }
    std::optional<QString> acceptedSessionId() const { return m_acceptedSessionId; }
    int acceptedRevision() const { return m_acceptedRevision; }
    const std::optional<LinkPreviewData> &linkPreview() const { return m_linkPreview; }
    bool controlsVisible() const { return m_controlsVisible; }
    ReaderBottomPanelMode bottomPanel() const { return m_bottomPanel; }
    ReaderWebViewBridge *bridge() const { return m_bridge.get(); }
    ReadingSessionTracker *tracker() const { return m_tracker.get(); }
    const std::optional<Book> &remoteUpdate() const { return m_remoteUpdate; }
    double safeTop() const { return m_safeTop; }
    double safeBottom() const { return m_safeBottom; }
    // Jump anchor (set by jumps with a way back; dropped after the third position report).
    const std::optional<ReadingJumpAnchor> &jumpAnchor() const { return m_jumpAnchor; }
    int reportsSinceJump() const { return m_jumpCounter; }

    // Desktop page view state; none of it is stored.
    enum class EscapeStep { linkPreview, notePanel, selection, chrome, focusMode, sidePanels, back };
    bool contentsPanelOpen() const { return m_contentsPanelOpen; }
    bool notesPanelOpen() const { return m_notesPanelOpen; }
    bool focusMode() const { return m_focusMode; }
    DesktopReaderWidthMode widthMode() const { return m_widthMode; }
    const std::optional<QString> &notePanelHighlightId() const { return m_notePanelId; }
    bool notePanelClosing() const { return m_notePanelClosing; }

    void toggleFocusMode();
    void toggleContentsPanel(bool leaveFocusMode = false);
    void toggleNotesPanel(bool leaveFocusMode = false);
    void setNotesPanelOpen(bool open);
    void cycleWidthMode();
    void showTypographyPanel();
    // Closes the first open thing in the Esc order and says which.
    EscapeStep handleDesktopEscape();
    void openNotePanel(const QString &highlightId);
    void closeNotePanel();
    void closeLinkPreview();
    void prevPage();
    void nextPage();
    void searchBook(const QString &query);
    void jumpToLocationWithAnchor(const QString &target);
    void returnToJumpAnchor();
    void clearJumpAnchor();
    void jumpToPreviewTarget();
    void toggleBookmark();
    void removeBookmarkById(const QString &id);
    void takeRemoteUpdateAndJump();
    void dismissRemoteUpdate();

Q_SIGNALS:
    void changed();
    void searchResultsPublished(const QList<veskly::SearchMatchResult> &results);
    void bridgeReady();
    void backRequested();

private:
    QCoro::Task<> _initAndPrepare();
    QCoro::Task<> _prepareReader();
    void handleMessage(const QString &type, const nlohmann::ordered_json &msg, qsizetype length);
    void onLocation(const nlohmann::ordered_json &msg);
    void onTap(const QString &action);
    void onSelection(const nlohmann::ordered_json &msg);
    QCoro::Task<> _openExternalLink(QString url);
    void _showImageViewer(const QString &dataUrl);
    void _saveLocationsCache(const QString &text);
    void _persistPageTable(const nlohmann::ordered_json &msg);
    void noteActivity();
    void keepAwake(bool on);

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
    int m_chapterPage = 0;
    int m_chapterPages = 0;
    int m_bookPage = 0;
    int m_bookPages = 0;
    std::optional<QString> m_chapterTitle;

    QList<TocItem> m_toc;
    QList<Bookmark> m_bookmarks;
    QList<Highlight> m_highlights;
    HighlightType m_lastType = HighlightType::straight;
    HighlightColor m_lastColor = HighlightColor::red;

    std::optional<SelectionData> m_selection;
    std::optional<QString> m_acceptedSessionId;
    int m_acceptedRevision = 0;
    std::optional<LinkPreviewData> m_linkPreview;
    std::optional<ReadingJumpAnchor> m_jumpAnchor;
    int m_jumpCounter = 0;
    bool m_contentsPanelOpen = false;
    bool m_notesPanelOpen = false;
    bool m_focusMode = false;
    DesktopReaderWidthMode m_widthMode = DesktopReaderWidthMode::focused;
    std::optional<QString> m_notePanelId;
    bool m_notePanelClosing = false;
    OneShotTimer m_notePanelTimer;
    ReaderBottomPanelMode m_bottomPanel = ReaderBottomPanelMode::none;
    bool m_controlsVisible = false;

    OneShotTimer m_progressTimer;
    std::unique_ptr<ReadingSessionTracker> m_tracker;
    bool m_firstPositionSeen = false;
    int m_lastScrollPage = 0;
    double m_safeTop = 0;
    double m_safeBottom = 0;

    std::unique_ptr<ReaderWebViewBridge> m_bridge;
    std::optional<DesktopWindowBootstrap::FlushId> m_flushId;
    std::optional<Book> m_remoteUpdate;
    QMetaObject::Connection m_lifecycleConnection;
};

} // namespace veskly
