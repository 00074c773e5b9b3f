#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "PdfDocumentModel.h"
#include "PdfPageHighlightIndex.h"
#include "PdfPageTextLayer.h"
#include "PdfProgressSaver.h"
#include "PdfReaderNavigation.h"
#include "platform/AppLifecycle.h"
#include "platform/Clock.h"
#include "reader/core/DesktopWindowBootstrap.h"
#include "reader/data/Book.h"
#include "reader/features/reader/HighlightEditor.h"
#include "reader/features/reader/ReaderOptions.h"
#include "reader/features/reader/ReaderPageTypes.h"
#include "reader/features/reader/quote/QuoteShareRequest.h"
#include "reader/features/settings/AppSettings.h"

namespace veskly {

class ReadingSessionTracker;

// The open panel of the bottom bar.
enum class PdfBottomPanel { none, background, reading };

// What the state asks of the page's two views.
class PdfPageViews {
public:
    virtual ~PdfPageViews() = default;
    virtual bool isPagedAttached() const = 0;
    virtual void jumpPaged(int index) = 0;
    // 220 ms, ease-out cubic.
    virtual void animatePaged(int index) = 0;
    virtual bool isScrollReady() const = 0;
    virtual void scrollToPage(int page) = 0;
};

// What the state asks of its screen, and the hooks the note-taking and chrome parts plug into.
struct PdfReaderScreenHost {
    std::function<void(const QString& text, int ms)> showSnackBar;
    std::function<void()> hideSnackBar;
    std::function<void(const QString& text, int ms, const QString& actionLabel, std::function<void()> action)>
        showSnackBarWithAction;
    // The thought input over the page in the given colours; the text as typed, or nothing.
    std::function<QCoro::Task<std::optional<QString>>(
        QString quote, QString initialText, QRgb background, QRgb foreground)>
        askNote;
    // The quote card page for a passage.
    std::function<void(QuoteShareRequest request)> shareQuote;
    // The page leaves: pop it from its navigator.
    std::function<void()> close;
    // A tap on a stored highlight (the note panel opens there).
    std::function<void(const Highlight&)> storedHighlightTapped;
    // The page-thought action of the overlay; none hides its button.
    std::function<void()> pageThoughtTap;
    // The content rectangle of the margin crop for a document, from the current page.
    std::function<QCoro::Task<PdfPageRect>(std::shared_ptr<PdfDocument>, int)> detectCrop;
};

// The PDF reading page's coordinator: opening and the session start, the document and its outline,
// the current page with navigation, progress saving, the selection, the display mode, the
// lifecycle and the exit. Its parts are separate pieces: PdfDocumentModel, PdfProgressSaver,
// PdfReaderNavigation, and the page views of the screen.
class PdfReaderScreenState : public QObject, public HighlightCanvas {
    Q_OBJECT
public:
    static inline const QString missingFileText = QStringLiteral("PDF 文件不存在或尚未下载");
    static inline const QString openFailedText = QStringLiteral("打开 PDF 失败");
    static inline const QString brokenTextNotice
        = QStringLiteral("当前 PDF 文本编码异常，暂不支持选字划线，可点右上角记录「本页想法」");
    static inline const QString scannedPageNotice
        = QStringLiteral("当前页为扫描图片，暂不支持选字划线，可点右上角记录「本页想法」");

    PdfReaderScreenState(
        Book book, std::optional<QString> initialCfi, PdfReaderScreenHost host = {}, QObject* parent = nullptr);
    ~PdfReaderScreenState() override;

    void setViews(PdfPageViews* views) { m_views = views; }
    static QString cropPrefKey(const QString& bookId) { return QStringLiteral("reader_vesk.pdf_crop.") + bookId; }

    void initState();
    QCoro::Task<> _initSession();
    void dispose();

    // Position and progress.
    void _goToPage(int page, bool animate = false);
    void _onPageChanged(int page, bool countTurn = true);
    void _scheduleProgressSave() { m_saver.schedule(); }
    double _percentage() const { return PdfProgressSaver::percentage(m_currentPage, m_pageCount); }
    QString _currentChapterTitle() const;

    // Input.
    void handleTap(PdfTapRegion region);
    // True when the key was one of the page's. The screen says whether a text field has the focus.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers, bool textInputFocused);
    void handleBack();
    QCoro::Task<> _exitReader();
    QCoro::Task<> _switchScrollMode(bool scroll);

    // Chrome state (the bars themselves belong to the chrome).
    void _toggleControls();
    void _hideControls();
    // Opens the bottom panel, or closes it when it is the open one.
    void _togglePanel(PdfBottomPanel panel);
    // The slider: while dragged it only moves the shown number; on release the page goes there.
    void _onSliderDragged(double value);
    void _onSliderReleased(double value);
    // Stores the book's crop switch; on, the content rectangle is found for the loaded document.
    QCoro::Task<> _toggleAutoCrop(bool on);
    // The skin for this page and the EPUB reader; the window follows its darkness.
    QCoro::Task<> _updateSkin(ReaderSkin skin);
    // The subtitle under the book title: the chapter, else "第 p / n 页", else nothing.
    QString _chromeSubtitle() const;

    // Contents and search. A locator that gives no page moves nowhere.
    void _goToLocator(const QString& locator);
    // A search hit: its page, with the searched words marked there until the next search.
    void _goToSearchHit(const QString& locator, const QString& words);
    QCoro::Task<> _removeBookmark(QString id);
    // Starts a search of the loaded document; every earlier one stops and its hits are dropped.
    // Each list it delivers comes out of searchResultsPublished.
    void _startSearch(const QString& query);
    // Stops the running search: a chosen hit, a closed search panel.
    void _stopSearch() { ++m_searchGeneration; }

    // Reports of the paged page view.
    void onZoomChanged(bool zoomed);
    void onSelectionChanged(std::optional<PdfActiveSelection> selection);
    void onPageTextUnusable(PdfPageTextHealth health);
    void onStoredHighlightTapped(const Highlight& highlight);

    // HighlightCanvas: the editor's list has changed; the page repaints.
    void drawHighlight(const Highlight& highlight) override;
    void removeHighlight(const Highlight& highlight) override;
    // ---- note-taking (PdfReaderNotes.cpp) ----
    static inline const QString copiedText = QStringLiteral("已复制选中文字");
    static inline const QString copiedBrokenText
        = QStringLiteral("已复制（该老式 PDF 缺少标点/数字编码表，部分符号可能乱码）");
    // The selection as a highlight in the last style; the selection goes. None when not stored.
    QCoro::Task<std::optional<Highlight>> _createHighlightFromSelection();
    void _handleSelectionCopy();
    QCoro::Task<> _handleSelectionWriteNote();
    void _handleSelectionShareQuote();
    void _shareQuoteHighlight(const Highlight& highlight);
    void _copyHighlightText(const Highlight& highlight);
    void _openNotePanel(const QString& highlightId);
    void _closeNotePanel();
    // The current page's thought: its panel when it has one, else the thought input for a new one.
    QCoro::Task<> _handlePageThoughtTap();
    // The bookmark of the current page on or off; the list changes once storage holds it.
    QCoro::Task<> _toggleBookmark();
    bool _isCurrentBookmarked() const;
    std::optional<Highlight> _findHighlightById(const std::optional<QString>& id) const;
    bool notePanelClosing() const { return m_notePanelClosing; }

    // The highlights drawn on a page: page thoughts left out.
    QList<Highlight> _highlightsForPage(int page) const;
    // The same with their marks, for painting: kept until the highlights change.
    const PdfPageHighlights& _pageHighlights(int page) const
    {
        return m_pageHighlights.page(m_editor.highlights(), page);
    }
    std::optional<Highlight> _currentPageThoughtAnchor() const;

    // For the screen.
    const Book& book() const { return m_book; }
    PdfDocumentModel& documentModel() { return m_document; }
    int currentPage() const { return m_currentPage; }
    int pageCount() const { return m_pageCount; }
    bool scrollMode() const { return m_scrollMode; }
    bool pageZoomed() const { return m_pageZoomed; }
    bool controlsShown() const { return m_showControls; }
    // The words of the search hit jumped to, for the page they were found on; empty elsewhere.
    QString searchMarkFor(int page) const
    {
        return m_searchMark && m_searchMark->first == page ? m_searchMark->second : QString();
    }
    PdfBottomPanel expandedPanel() const { return m_expandedPanel; }
    std::optional<int> sliderPage() const { return m_sliderPage; }
    int searchGeneration() const { return m_searchGeneration; }
    bool sessionReady() const { return m_sessionReady; }
    bool isDisposed() const { return m_disposed; }
    const std::optional<QString>& errorText() const { return m_errorText; }
    const std::optional<PdfActiveSelection>& activeSelection() const { return m_activeSelection; }
    const std::optional<QString>& notePanelHighlightId() const { return m_notePanelHighlightId; }
    const ReaderOptions& options() const { return m_options; }
    const AppSettings& settings() const { return m_settings; }
    const QList<TocItem>& outline() const { return m_outline; }
    const QList<Highlight>& highlights() const { return m_editor.highlights(); }
    HighlightEditor& editor() { return m_editor; }
    const QList<Bookmark>& bookmarks() const { return m_bookmarks; }
    HighlightType lastHighlightType() const { return m_editor.lastType(); }
    HighlightColor lastHighlightColor() const { return m_editor.lastColor(); }
    bool autoCrop() const { return m_autoCrop; }
    std::optional<PdfPageRect> cropRect() const;
    ReadingSessionTracker* tracker() const { return m_tracker.get(); }
    PdfProgressSaver& saver() { return m_saver; }
    const PdfReaderScreenHost& host() const { return m_host; }

Q_SIGNALS:
    void changed();
    // The document (first or again) is open and counted.
    void documentReady();
    void highlightsChanged();
    // capped: the search stopped at its limit, more hits exist.
    void searchResultsPublished(const QList<veskly::SearchMatchResult>& results, bool capped);

private:
    void _onDocumentLoaded();
    QCoro::Task<> _loadOutline();
    QCoro::Task<> _computeCropRect();
    QCoro::Task<> _onDesktopWindowBlur();
    void didChangeAppLifecycleState(AppLifecycleState state);
    void _applySkin();
    void noteActivity();
    PdfReaderNavigation::PageState pageState() const;
    HighlightEditorHost editorHost();
    QCoro::Task<std::optional<QString>> askNote(QString quote, QString initialText);
    QString pageTitle(int page) const;

    Book m_book;
    std::optional<QString> m_initialCfi;
    PdfReaderScreenHost m_host;
    PdfPageViews* m_views = nullptr;

    PdfDocumentModel m_document;
    PdfProgressSaver m_saver;
    QList<TocItem> m_outline;
    QList<Bookmark> m_bookmarks;
    HighlightEditor m_editor;
    PdfPageHighlightIndex m_pageHighlights;
    std::optional<QString> m_notePanelHighlightId;
    bool m_notePanelClosing = false;
    OneShotTimer m_notePanelTimer;
    std::optional<PdfActiveSelection> m_activeSelection;
    ReaderOptions m_options;
    AppSettings m_settings;
    bool m_scrollMode = false;
    bool m_autoCrop = false;
    PdfPageRect m_cropRect { 0, 0, 1, 1 };
    bool m_showControls = false;
    std::optional<std::pair<int, QString>> m_searchMark;
    PdfBottomPanel m_expandedPanel = PdfBottomPanel::none;
    std::optional<int> m_sliderPage;
    int m_searchGeneration = 0;
    int m_currentPage = 1;
    int m_pageCount = 0;
    bool m_pageZoomed = false;
    std::optional<QString> m_errorText;
    std::unique_ptr<ReadingSessionTracker> m_tracker;

    bool m_sessionReady = false;
    bool m_disposed = false;
    bool m_exiting = false;
    std::optional<DesktopWindowBootstrap::FlushId> m_flushId;
    QMetaObject::Connection m_lifecycleConnection;
};

} // namespace veskly
