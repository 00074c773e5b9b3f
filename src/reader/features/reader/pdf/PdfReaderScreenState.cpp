/*
 * Drives the PDF reading page between its views, the document model, the highlight editor, the
 * progress saver and the session tracker. initState() picks the start page and opens the document;
 * after that the session start and the loaded signal proceed independently and can finish in
 * either order. Page moves go through _goToPage() to _onPageChanged(), which updates the shared
 * position, tells the tracker and schedules a save. Coroutines that use members after a co_await
 * hold a QPointer and test it first, because the page can go while they wait. dispose() ends the
 * work once, and m_disposed turns late callbacks away.
 */
#include "PdfReaderScreenState.h"

#include "PdfOutline.h"
#include "PdfTextSearchService.h"
#include "account/log/UnifiedLog.h"
#include "platform/PreferenceStore.h"
#include "platform/WakeLock.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/pdf/PdfCjkFontManager.h"
#include "reader/core/pdf/PdfLocator.h"
#include "reader/data/BookRepository.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/ReadingSessionTracker.h"
#include "reader/data/UserActivityRepository.h"
#include "reader/features/reader/ReaderSession.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/features/settings/ThemeBrightness.h"
#include "platform/BackgroundWork.h"

#include <QFileInfo>

#include <algorithm>

namespace veskly {

namespace {

const QString kTag = QStringLiteral("PdfReader");

// Catches the failure itself, because the caller does not await the result: a failed save ends as
// a warning in the log.
QCoro::Task<> flushDetached(QPointer<PdfProgressSaver> saver)
{
    try {
        if (saver)
            co_await saver->flushNow();
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("save progress failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace

PdfReaderScreenState::PdfReaderScreenState(
    Book book, std::optional<QString> initialCfi, PdfReaderScreenHost host, QObject* parent)
    : QObject(parent)
    , m_book(std::move(book))
    , m_initialCfi(std::move(initialCfi))
    , m_host(std::move(host))
    , m_document(PdfDocumentRef::forFile(m_book.filePath))
    , m_saver(m_book.id,
          [this] {
              // Read at each call, so the saver gets the page that is current then. Both members
              // are declared after m_saver and have no value yet while it is constructed, so the
              // callback must not run that early.
              return PdfProgressSaver::Position { m_currentPage, m_pageCount };
          })
    , m_editor(m_book, *this, editorHost())
    , m_notePanelTimer(this)
    , m_settings(AppSettings::defaults())
{
    m_options.skin = ReaderSkin::all().front(); // "day" until the stored options are read
    m_editor.setBlankEditDeletesAnchorThought(true);
    // First, so the views that repaint on the same signal read the new list.
    connect(this, &PdfReaderScreenState::highlightsChanged, this, [this] { m_pageHighlights.invalidate(); });
    connect(&m_editor, &HighlightEditor::changed, this, &PdfReaderScreenState::highlightsChanged);
    connect(&m_document, &PdfDocumentModel::loaded, this, &PdfReaderScreenState::_onDocumentLoaded);
    connect(&m_document, &PdfDocumentModel::failed, this, [this] { emit changed(); });
}

PdfReaderScreenState::~PdfReaderScreenState()
{
    // Covers an owner that deletes the page without calling dispose(); after an earlier call it
    // returns at once.
    dispose();
}

void PdfReaderScreenState::initState()
{
    m_lifecycleConnection = connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
        &PdfReaderScreenState::didChangeAppLifecycleState);
    QPointer<PdfReaderScreenState> self(this);
    m_flushId = DesktopWindowBootstrap::instance().registerBlurFlush([self]() -> QCoro::Task<> {
        if (self)
            co_await self->_onDesktopWindowBlur();
    });
    // A given start locator that is no PDF position opens page 1, even over a saved page.
    const std::optional<int> start = PdfLocator::parsePage(m_initialCfi ? m_initialCfi : m_book.lastCfi);
    // No upper limit is applied here, because the page count is still unknown; _onDocumentLoaded()
    // clamps the value later.
    m_currentPage = start.value_or(1);
    m_bookmarks = m_book.bookmarks;
    // The book's own list serves until _initSession() has read the stored one. The page index
    // caches marks per page, so it has to be invalidated with every replacement of the list.
    m_editor.setHighlights(m_book.highlights);
    m_pageHighlights.invalidate();
    runUnawaited(setActiveReadingBookDetached(m_book.id), kTag);
    m_document.open(m_currentPage);
    _initSession();
}

// Gathers the stored values in locals across several waits and commits them together after the
// last one, so the views see one consistent change. Only the options are applied early, for the
// skin.
QCoro::Task<> PdfReaderScreenState::_initSession()
{
    QPointer<PdfReaderScreenState> self(this);
    // The skin first: the pages are rendered through its filter, and a page rendered through another
    // one before it is known would be rendered twice on the way to the first page.
    const ReaderOptions options = co_await ReaderOptions::loadFromPrefs();
    if (!self)
        co_return;
    m_options = options;
    _applySkin();
    co_await PdfCjkFontManager::prepare();
    if (!self)
        co_return;
    SettingsController& settings = settingsControllerProvider();
    co_await settings.ready();
    if (!self)
        co_return;
    const AppSettings loaded = settings.value();
    BookRepository repository;
    const std::pair<HighlightType, HighlightColor> last = co_await repository.getLastHighlightPreference();
    if (!self)
        co_return;
    // The optional separates a failed load from an empty one: an empty stored list still replaces
    // the book's own, a failure leaves it alone.
    std::optional<QList<Highlight>> stored;
    try {
        stored = co_await HighlightRepository::instance().loadByBook(m_book.id);
    } catch (const std::exception& e) {
        // The book's own list stays.
        UnifiedLog::warn(kTag, QStringLiteral("load highlights failed: ") + QString::fromUtf8(e.what()));
    }
    // dispose() may have run while the object itself still lives. Going on would create a tracker
    // and take the wake lock again after dispose() had released both. Nothing below suspends, so
    // no further test is needed.
    if (!self || m_disposed)
        co_return;
    // Read with the state update: a switch turned while the session started is not undone.
    const bool crop = PreferenceStore::instance().getBool(cropPrefKey(m_book.id)).value_or(false);
    m_options = options;
    m_settings = loaded;
    m_scrollMode = loaded.scrollReadingMode;
    m_autoCrop = crop;
    m_editor.setLastStyle(last.first, last.second);
    if (stored) {
        m_editor.setHighlights(*stored);
        m_pageHighlights.invalidate();
    }
    m_sessionReady = true;
    _applySkin();
    WakeLock::instance().setEnabled(m_settings.keepScreenAwake);
    // Without the file no tracker is created, which is one reason why the other methods test
    // m_tracker before using it. The start percentage is the book's stored one, since the page
    // count may still be 0 here.
    if (QFileInfo::exists(m_book.filePath)) {
        m_tracker = std::make_unique<ReadingSessionTracker>(sharedDatabase(), m_book.id, m_book.title, ReadingClock {},
            PdfLocator::encodePage(m_currentPage), m_book.lastPercentage);
        m_tracker->start();
    } else {
        m_errorText = missingFileText;
    }
    emit highlightsChanged();
    emit changed();
    // If the document finished loading first, _onDocumentLoaded() may have skipped the crop
    // because the switch was not read yet. If it is still loading, that handler does the work
    // instead.
    if (m_autoCrop && m_document.document())
        _computeCropRect();
}

// Does nothing while there is no tile cache. Both the session start and the document load call it,
// so whichever comes second finds the skin and the tiles together.
void PdfReaderScreenState::_applySkin()
{
    if (PdfTileCache* tiles = m_document.tiles())
        tiles->setFilter(PdfPageColorFilter::forSkin(m_options.skin));
}

void PdfReaderScreenState::_onDocumentLoaded()
{
    if (m_disposed)
        return;
    const int count = m_document.pageCount();
    // A saved page can lie beyond the end: page 50 of a document with 20 pages becomes 20. An
    // empty document is handled apart, because std::clamp needs a lower bound that is not above
    // the upper one.
    const int target = count == 0 ? 1 : std::clamp(m_currentPage, 1, count);
    const int old = m_currentPage;
    m_pageCount = count;
    m_currentPage = target;
    _applySkin();
    // Only a page changed by the clamp needs a jump, since the document was opened at the old one.
    // The paged view counts from 0, so page 20 is index 19, while scrollToPage() takes the page
    // number itself.
    if (target != old && !m_scrollMode && m_views && m_views->isPagedAttached())
        m_views->jumpPaged(target - 1);
    emit documentReady();
    emit changed();
    // After the views have asked for their pages (on the next turn of the loop), so the outline
    // does not hold the worker before the first page.
    QMetaObject::invokeMethod(
        this, [this] { _loadOutline(); }, Qt::QueuedConnection);
    if (m_autoCrop)
        _computeCropRect();
}

// On failure the previous outline stays in place, which is an empty one after a first load, and
// the page remains usable.
QCoro::Task<> PdfReaderScreenState::_loadOutline()
{
    QPointer<PdfReaderScreenState> self(this);
    try {
        const QList<PdfOutlineNode> nodes = co_await m_document.outline();
        if (!self || m_disposed)
            co_return;
        m_outline = PdfOutline::toTocItems(nodes);
        emit changed();
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("load outline failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> PdfReaderScreenState::_computeCropRect()
{
    // The shared pointer keeps this document alive through both waits, whatever the model does
    // with its own reference in the meantime.
    const std::shared_ptr<PdfDocument> document = m_document.document();
    if (!m_host.detectCrop || !document)
        co_return;
    QPointer<PdfReaderScreenState> self(this);
    co_await PdfDocument::completePageSizes(document);
    if (!self || m_disposed)
        co_return;
    // m_currentPage is read after the page sizes are complete, so detection starts from the page
    // shown at that moment and not from the one at the call.
    const PdfPageRect rect = co_await m_host.detectCrop(document, m_currentPage);
    if (!self || m_disposed)
        co_return;
    m_cropRect = rect;
    emit changed();
}

// The optional reflects the switch, not the detection: off gives nullopt, on gives the stored
// rectangle at once, which starts as the full page (0, 0, 1, 1).
std::optional<PdfPageRect> PdfReaderScreenState::cropRect() const
{
    if (!m_autoCrop)
        return std::nullopt;
    return m_cropRect;
}

QString PdfReaderScreenState::_currentChapterTitle() const
{
    return PdfOutline::chapterTitleFor(m_outline, m_currentPage);
}

// ---- pages ----

void PdfReaderScreenState::_goToPage(int page, bool animate)
{
    // Before the document is counted there is no range to clamp to, so the request is dropped.
    if (m_pageCount <= 0)
        return;
    const int target = std::clamp(page, 1, m_pageCount);
    if (m_scrollMode) {
        if (m_views && m_views->isScrollReady())
            m_views->scrollToPage(target);
        // The position moves even when the scroll view is not ready. Scroll mode passes false, so
        // a jump made here is not counted as turned pages.
        _onPageChanged(target, false);
        return;
    }
    // Only a neighbouring page slides: 5 to 6 is animated, 5 to 9 jumps. This has to be worked out
    // before _onPageChanged() overwrites m_currentPage.
    const bool animated = animate && std::abs(target - m_currentPage) == 1;
    if (m_views && m_views->isPagedAttached()) {
        if (animated)
            m_views->animatePaged(target - 1);
        else
            m_views->jumpPaged(target - 1);
    }
    // Passes the requested flag, not the computed one: taps and arrow-like moves ask for animation
    // and count as turns, while the slider, locators and first or last page do not.
    _onPageChanged(target, animate);
}

void PdfReaderScreenState::_onPageChanged(int page, bool countTurn)
{
    if (m_pageCount <= 0 || m_disposed)
        return;
    const int p = std::clamp(page, 1, m_pageCount);
    // A repeated report of the same page ends here, without a signal, a save or a note to the
    // tracker. This also absorbs a previous move on page 1, which the clamp turns back into page
    // 1.
    if (p == m_currentPage)
        return;
    // Taken before m_currentPage is overwritten: 8 to 11 gives 3. The locator and fraction below
    // are computed afterwards, so they describe the new page.
    const int delta = std::abs(p - m_currentPage);
    m_currentPage = p;
    m_pageZoomed = false;
    m_activeSelection.reset();
    const QString locator = PdfLocator::encodePage(p);
    const double fraction = _percentage();
    if (m_tracker) {
        if (countTurn) {
            m_tracker->notePageTurned(locator, fraction, PdfReaderNavigation::pagesTurned(delta));
        } else {
            // An uncounted move still shifts the tracked position and counts as activity, but
            // reports no turned pages.
            m_tracker->updatePosition(locator, fraction);
            m_tracker->noteActivity();
        }
    }
    emit changed();
    _scheduleProgressSave();
}

PdfReaderNavigation::PageState PdfReaderScreenState::pageState() const
{
    return { m_currentPage, m_pageCount, m_activeSelection.has_value(), m_showControls };
}

// PdfReaderNavigation chooses the action from a snapshot of the state, and this method only
// carries it out. Adding an action there needs a case here.
void PdfReaderScreenState::handleTap(PdfTapRegion region)
{
    switch (PdfReaderNavigation::tap(region, pageState())) {
    case PdfReaderNavigation::TapAction::clearSelection:
        onSelectionChanged(std::nullopt);
        break;
    case PdfReaderNavigation::TapAction::hideControls:
        _hideControls();
        break;
    case PdfReaderNavigation::TapAction::previous:
        _goToPage(m_currentPage - 1, true);
        break;
    case PdfReaderNavigation::TapAction::next:
        _goToPage(m_currentPage + 1, true);
        break;
    case PdfReaderNavigation::TapAction::toggleControls:
        _toggleControls();
        break;
    }
}

// Shift is not among the modifiers that rule D out, so an upper-case D toggles the bookmark too.
// While a text field has the focus, D falls through to the general key mapping.
bool PdfReaderScreenState::handleKey(int key, Qt::KeyboardModifiers modifiers, bool textInputFocused)
{
    // D toggles the page's bookmark, as on the EPUB page.
    if (key == Qt::Key_D && !textInputFocused
        && !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        _toggleBookmark();
        return true;
    }
    const auto action = PdfReaderNavigation::key(key, modifiers, textInputFocused);
    if (action == PdfReaderNavigation::KeyAction::back) {
        handleBack();
        return true;
    }
    switch (PdfReaderNavigation::turn(action, pageState())) {
    case PdfReaderNavigation::Move::previous:
        _goToPage(m_currentPage - 1, true);
        break;
    case PdfReaderNavigation::Move::next:
        _goToPage(m_currentPage + 1, true);
        break;
    case PdfReaderNavigation::Move::first:
        _goToPage(1, false);
        break;
    case PdfReaderNavigation::Move::last:
        _goToPage(m_pageCount, false);
        break;
    case PdfReaderNavigation::Move::none:
        break;
    }
    // A recognised key counts as handled even when turn() answers with no move.
    return action != PdfReaderNavigation::KeyAction::none;
}

// Undoes one layer per call, so several presses may be needed before the reader exits.
void PdfReaderScreenState::handleBack()
{
    switch (
        PdfReaderNavigation::back(m_notePanelHighlightId.has_value(), m_activeSelection.has_value(), m_showControls)) {
    case PdfReaderNavigation::BackStep::closeNotePanel:
        // The panel goes at once here, so a timer still running for it must not fire later.
        m_notePanelTimer.stop();
        m_notePanelHighlightId.reset();
        m_notePanelClosing = false;
        emit changed();
        break;
    case PdfReaderNavigation::BackStep::clearSelection:
        onSelectionChanged(std::nullopt);
        break;
    case PdfReaderNavigation::BackStep::hideControls:
        _hideControls();
        break;
    case PdfReaderNavigation::BackStep::exit:
        _exitReader();
        break;
    }
}

// With a selection present, the first call only clears it and leaves the bars as they are; the
// next one toggles them. Hiding the bars also drops the open panel, so they come back without one.
void PdfReaderScreenState::_toggleControls()
{
    if (m_activeSelection) {
        onSelectionChanged(std::nullopt);
        return;
    }
    m_showControls = !m_showControls;
    if (!m_showControls)
        m_expandedPanel = PdfBottomPanel::none;
    emit changed();
    noteActivity();
}

void PdfReaderScreenState::_hideControls()
{
    if (!m_showControls)
        return;
    m_showControls = false;
    m_expandedPanel = PdfBottomPanel::none;
    emit changed();
}

void PdfReaderScreenState::_togglePanel(PdfBottomPanel panel)
{
    m_expandedPanel = m_expandedPanel == panel ? PdfBottomPanel::none : panel;
    emit changed();
}

void PdfReaderScreenState::_onSliderDragged(double value)
{
    // Rounded to the nearest page, 7.4 to 7 and 7.5 to 8, so small movements within one page emit
    // nothing.
    const int page = int(std::lround(value));
    if (m_sliderPage == page)
        return;
    m_sliderPage = page;
    emit changed();
}

// The drag value is cleared before the move so that the views show the real page again. The signal
// is emitted here because _goToPage() emits none when the slider is released on the current page.
void PdfReaderScreenState::_onSliderReleased(double value)
{
    m_sliderPage.reset();
    emit changed();
    _goToPage(int(std::lround(value)), false);
}

QString PdfReaderScreenState::_chromeSubtitle() const
{
    const QString chapter = _currentChapterTitle();
    if (!chapter.isEmpty())
        return chapter;
    if (m_pageCount >= 1)
        return QStringLiteral("第 %1 / %2 页").arg(m_currentPage).arg(m_pageCount);
    return {};
}

// The page changes its skin before the save, the window its brightness only after it. The local
// copy lives in the coroutine, so the save does not depend on the page still existing.
QCoro::Task<> PdfReaderScreenState::_updateSkin(ReaderSkin skin)
{
    QPointer<PdfReaderScreenState> self(this);
    ReaderOptions options = m_options;
    options.skin = skin;
    m_options = options;
    _applySkin();
    emit changed();
    co_await options.saveToPrefs();
    if (!self || m_disposed)
        co_return;
    noteActivity();
    DesktopWindowBootstrap::instance().applyBrightness(skin.isDark ? Brightness::Dark : Brightness::Light);
}

void PdfReaderScreenState::_goToLocator(const QString& locator)
{
    if (const std::optional<int> page = PdfLocator::parsePage(locator))
        _goToPage(*page, false);
}

// The mark is set before the move so that it is there when the page is painted. The signal is
// needed for a hit on the current page, where the move itself emits nothing. An unreadable locator
// leaves the previous mark.
void PdfReaderScreenState::_goToSearchHit(const QString& locator, const QString& words)
{
    if (const std::optional<int> page = PdfLocator::parsePage(locator))
        m_searchMark = std::pair { *page, words };
    emit changed();
    _goToLocator(locator);
}

void PdfReaderScreenState::_startSearch(const QString& query)
{
    m_searchMark.reset();
    // Each search remembers its own number. If search 4 is running and a new one takes 5, the
    // callbacks of 4 see the mismatch, report themselves cancelled and drop their hits.
    // _stopSearch() and dispose() raise the counter for the same effect.
    const int generation = ++m_searchGeneration;
    const std::shared_ptr<PdfDocument> document = m_document.document();
    if (!document || m_disposed)
        return;
    QPointer<PdfReaderScreenState> self(this);
    auto isCancelled
        = [self, generation] { return !self || self->m_disposed || self->m_searchGeneration != generation; };
    auto onResults = [self, generation](const QList<SearchMatchResult>& hits) {
        if (self && !self->m_disposed && self->m_searchGeneration == generation)
            emit self->searchResultsPublished(hits, hits.size() >= PdfTextSearchService::hitCap);
    };
    // Not awaited: the lists reach the search panel as they come.
    PdfTextSearchService::search(document, query, std::move(isCancelled), std::move(onResults));
}

QCoro::Task<> PdfReaderScreenState::_toggleAutoCrop(bool on)
{
    QPointer<PdfReaderScreenState> self(this);
    m_autoCrop = on;
    // Back to the full page, so switching the crop on again does not begin with the old rectangle.
    if (!on)
        m_cropRect = PdfPageRect { 0, 0, 1, 1 };
    emit changed();
    const QString key = cropPrefKey(m_book.id);
    co_await PreferenceStore::instance().setBool(key, on);
    if (!self || m_disposed)
        co_return;
    // With no document loaded yet, _onDocumentLoaded() finds m_autoCrop set and computes the
    // rectangle then.
    if (on && m_document.document())
        co_await _computeCropRect();
    if (self)
        noteActivity();
}

// Zoom and selection belong to the view being left, so they are cleared before the signal. The
// mode switches at once; m_settings is read back after the write to stay in step with the
// controller.
QCoro::Task<> PdfReaderScreenState::_switchScrollMode(bool scroll)
{
    if (scroll == m_scrollMode)
        co_return;
    QPointer<PdfReaderScreenState> self(this);
    m_scrollMode = scroll;
    m_pageZoomed = false;
    m_activeSelection.reset();
    emit changed();
    // Through the one settings writer: it keeps every other setting as stored and never writes a
    // secret into the preferences.
    SettingsController& settings = settingsControllerProvider();
    co_await settings.setScrollReadingMode(scroll);
    if (!self)
        co_return;
    m_settings = settings.value();
    noteActivity();
}

// Saves the position before closing the tracker, and asks the host to close the page last. A
// failed save is logged and does not keep the reader open.
QCoro::Task<> PdfReaderScreenState::_exitReader()
{
    if (m_exiting)
        co_return; // Esc held down, or a second click: one exit only
    m_exiting = true;
    QPointer<PdfReaderScreenState> self(this);
    const QString bookId = m_book.id;
    co_await setActiveReadingBookDetached(std::nullopt);
    if (self) {
        try {
            co_await m_saver.flushNow();
        } catch (const std::exception& e) {
            UnifiedLog::warn(kTag, QStringLiteral("save progress failed: ") + QString::fromUtf8(e.what()));
        }
    }
    if (self && m_tracker) {
        // Moved into the coroutine, so the tracker outlives the page while it closes, and
        // dispose() finds an empty pointer instead of closing it a second time.
        std::unique_ptr<ReadingSessionTracker> tracker = std::move(m_tracker);
        co_await tracker->close();
    }
    HighlightEditor::schedulePush();
    if (self && !m_disposed && m_host.close)
        m_host.close();
}

// ---- reports of the page views ----

void PdfReaderScreenState::onZoomChanged(bool zoomed)
{
    if (zoomed == m_pageZoomed)
        return;
    m_pageZoomed = zoomed;
    emit changed();
}

void PdfReaderScreenState::onSelectionChanged(std::optional<PdfActiveSelection> selection)
{
    // Only a real selection hides the bars; clearing one leaves them. Since this comes before the
    // comparison, reporting the same selection again still hides bars that were opened meanwhile.
    if (selection && m_showControls)
        _hideControls();
    if (selection == m_activeSelection)
        return;
    m_activeSelection = std::move(selection);
    emit changed();
}

void PdfReaderScreenState::onPageTextUnusable(PdfPageTextHealth health)
{
    if (m_disposed)
        return;
    // An earlier notice is taken down first, so the new one replaces it. Any state other than a
    // broken encoding gets the scanned-page text.
    if (m_host.hideSnackBar)
        m_host.hideSnackBar();
    if (m_host.showSnackBar)
        m_host.showSnackBar(health == PdfPageTextHealth::brokenEncoding ? brokenTextNotice : scannedPageNotice, 3000);
}

void PdfReaderScreenState::onStoredHighlightTapped(const Highlight& highlight)
{
    noteActivity();
    _openNotePanel(highlight.id);
    if (m_host.storedHighlightTapped)
        m_host.storedHighlightTapped(highlight);
}

// ---- highlights ----

void PdfReaderScreenState::drawHighlight(const Highlight&)
{
    // The argument is not needed: the signal invalidates the whole page index, and the marks are
    // rebuilt from the editor's list.
    emit highlightsChanged();
}

// With no panel open the comparison is false for any id, since an empty optional equals no value.
void PdfReaderScreenState::removeHighlight(const Highlight& highlight)
{
    // The panel of a highlight that has gone disappears at once.
    if (m_notePanelHighlightId == highlight.id) {
        m_notePanelHighlightId.reset();
        m_notePanelClosing = false;
        emit changed();
    }
    emit highlightsChanged();
}

QList<Highlight> PdfReaderScreenState::_highlightsForPage(int page) const
{
    return _pageHighlights(page).highlights;
}

// A page thought is recognised by its chapter origin together with a range equal to the page's
// locator. If several match, the first in the editor's list is returned.
std::optional<Highlight> PdfReaderScreenState::_currentPageThoughtAnchor() const
{
    const QString locator = PdfLocator::encodePage(m_currentPage);
    for (const Highlight& h : m_editor.highlights())
        if (h.origin == HighlightOrigin::chapter && h.cfiRange == locator)
            return h;
    return std::nullopt;
}

// ---- lifecycle ----

QCoro::Task<> PdfReaderScreenState::_onDesktopWindowBlur()
{
    if (m_tracker)
        m_tracker->checkpoint();
    // A blur writes no position; a close must not lose the turn still waiting for its save.
    if (DesktopWindowBootstrap::instance().isClosing() && m_saver.isPending())
        co_await m_saver.flushNow();
}

void PdfReaderScreenState::didChangeAppLifecycleState(AppLifecycleState state)
{
    if (m_disposed)
        return;
    switch (state) {
    case AppLifecycleState::Resumed:
        if (m_tracker)
            m_tracker->resume();
        break;
    // Both states pause the tracker and start a save that nobody waits for, which needs a running
    // event loop. Resumed starts the tracker again.
    case AppLifecycleState::Paused:
    case AppLifecycleState::Inactive:
        if (m_tracker)
            m_tracker->pause();
        runUnawaited(flushDetached(&m_saver), kTag);
        break;
    case AppLifecycleState::Detached:
        if (m_tracker)
            m_tracker->pause();
        // The event loop has already returned: the save is driven to the disk here.
        m_saver.flushBeforeQuit();
        break;
    case AppLifecycleState::Hidden:
        break;
    }
}

void PdfReaderScreenState::noteActivity()
{
    if (m_tracker)
        m_tracker->noteActivity();
}

void PdfReaderScreenState::dispose()
{
    if (m_disposed)
        return;
    // Set before anything else is torn down, so handlers triggered by the steps below already
    // return early.
    m_disposed = true;
    ++m_searchGeneration;
    m_editor.dispose();
    if (m_flushId) {
        DesktopWindowBootstrap::instance().unregisterBlurFlush(*m_flushId);
        m_flushId.reset();
    }
    DesktopWindowBootstrap::instance().restoreAppThemeBrightness(forcedBrightness(m_settings.themeMode));
    disconnect(m_lifecycleConnection);
    // After the exit nothing is pending. A page closed any other way still keeps its last turn.
    if (m_saver.isPending()) {
        // The waiting save is cancelled first so that the position is not written twice. The
        // static save receives the book id and position as arguments and does not go through
        // m_saver.
        m_saver.cancel();
        PdfProgressSaver::save(m_book.id, m_currentPage, m_pageCount);
    }
    WakeLock::instance().setEnabled(false);
    // Ownership passes to a detached close, so the session can finish after this object is gone.
    // After a normal exit the pointer is already empty, because _exitReader() took the tracker.
    runUnawaited(closeTrackerDetached(std::move(m_tracker)), kTag);
}

} // namespace veskly
