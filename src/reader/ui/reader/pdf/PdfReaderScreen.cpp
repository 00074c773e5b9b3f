/*
 * Turns one PdfReaderScreenState into the widgets of the PDF reading page. The state's signals
 * lead to rebuild, which reads the state afresh, creates, updates or deletes the children, and
 * then lays them out. What the user does travels the other way: bars, sheets, note controls and
 * keys call into the state through callbacks. The state reaches back through the host functions it
 * is given at construction and through the page and scroll calls at the end. The callbacks may
 * outlive the page, so those that need it hold it by QPointer and look it up when they run.
 */
#include "PdfReaderScreen.h"
#include "reader/data/SafeText.h"

#include "PdfNoteControls.h"
#include "PdfPagedView.h"
#include "PdfReaderChrome.h"
#include "PdfScrollView.h"
#include "ZoomablePdfPage.h"
#include "kit/ModalHost.h"
#include "kit/PageStack.h"
#include "kit/SnackBar.h"
#include "kit/TextInputFocus.h"
#include "reader/core/AppTheme.h"
#include "reader/features/reader/pdf/PdfMarginCropper.h"
#include "reader/ui/parts/DesktopModal.h"
#include "reader/ui/parts/ThemeFollower.h"
#include "reader/ui/reader/ReaderNotePanel.h"
#include "reader/ui/reader/ReaderPageOverlay.h"
#include "reader/ui/reader/ReaderScreen.h"
#include "reader/ui/reader/ReaderSearchSheet.h"
#include "reader/ui/reader/ReaderTocSheet.h"
#include "reader/ui/reader/quote/QuoteScreen.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace veskly {

namespace {

// The PDF document icon of the error view.
class PdfIcon : public QWidget {
public:
    PdfIcon(QColor colour, QWidget* parent)
        : QWidget(parent)
        , m_colour(colour)
    {
        // The drawing below uses fixed coordinates within this 48 by 48 box, so the size and the
        // numbers in paintEvent have to change together.
        setFixedSize(48, 48);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(m_colour, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The sheet spans x 12 to 38 and y 5 to 43. Its top right corner is cut from (29, 5) to
        // (38, 14), and the polyline below adds the folded flap to that cut.
        QPainterPath sheet;
        sheet.moveTo(12, 5);
        sheet.lineTo(29, 5);
        sheet.lineTo(38, 14);
        sheet.lineTo(38, 43);
        sheet.lineTo(12, 43);
        sheet.closeSubpath();
        p.drawPath(sheet);
        p.drawPolyline(QPolygonF({ QPointF(29, 5), QPointF(29, 14), QPointF(38, 14) }));
        QFont f = AppTextStyles::sized(9, QFont::Bold);
        p.setFont(f);
        // The label's box starts at x 12 and is 26 wide, exactly the sheet's width, so the text is
        // centred on the sheet and not on the widget.
        p.drawText(QRectF(12, 22, 26, 14), Qt::AlignCenter, QStringLiteral("PDF"));
    }

private:
    QColor m_colour;
};

} // namespace

// The order matters here. rebuild uses the overlay and the chrome without null checks, so both
// exist before the signals are connected. The views and the connections are in place before
// initState, so nothing it announces is missed, and the closing rebuild creates the first view
// even if initState emitted nothing.
PdfReaderScreen::PdfReaderScreen(const Book& book, std::optional<QString> initialCfi, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PdfReaderScreen"));
    // Drawn in the reading skin's colours, not the theme's.
    setProperty(kOwnColours, true);
    setFocusPolicy(Qt::StrongFocus);
    m_state = std::make_unique<PdfReaderScreenState>(book, std::move(initialCfi), makeHost());
    m_state->setViews(this);
    m_overlay = new ReaderPageOverlay(this);
    buildChrome();
    connect(m_state.get(), &PdfReaderScreenState::changed, this, &PdfReaderScreen::rebuild);
    connect(m_state.get(), &PdfReaderScreenState::highlightsChanged, this, &PdfReaderScreen::rebuild);
    connect(m_state.get(), &PdfReaderScreenState::documentReady, this, [this] {
        if (m_scroll)
            m_scroll->relayout();
        // The state counts pages from 1 and the paged view from 0, so page 5 becomes index 4. At
        // most one of the two views exists, hence the two separate checks.
        if (m_paged)
            m_paged->jumpTo(m_state->currentPage() - 1);
    });
    m_state->initState();
    rebuild();
}

// Wires the bars to the state. Contents and search go through the page, because they open modals
// over it; the other actions go straight to the state.
void PdfReaderScreen::buildChrome()
{
    QPointer<PdfReaderScreen> self(this);
    // Resolved on each call and not captured as a raw pointer, so an action that fires after the
    // page is gone finds null and does nothing.
    auto state = [self]() -> PdfReaderScreenState* { return self ? self->m_state.get() : nullptr; };
    PdfChromeActions actions;
    actions.back = [state] {
        if (auto* s = state())
            s->_exitReader();
    };
    actions.pageThought = [state] {
        if (auto* s = state())
            s->_handlePageThoughtTap();
    };
    actions.bookmark = [state] {
        if (auto* s = state())
            s->_toggleBookmark();
    };
    actions.search = [self] {
        if (self)
            self->_openSearchSheet();
    };
    actions.contents = [self] {
        if (self)
            self->_openTocSheet();
    };
    actions.togglePanel = [state](PdfBottomPanel panel) {
        if (auto* s = state())
            s->_togglePanel(panel);
    };
    actions.sliderDragged = [state](double value) {
        if (auto* s = state())
            s->_onSliderDragged(value);
    };
    actions.sliderReleased = [state](double value) {
        if (auto* s = state())
            s->_onSliderReleased(value);
    };
    actions.goToPage = [state](int page) {
        if (auto* s = state())
            s->_goToPage(page, false);
    };
    actions.scrollMode = [state](bool scroll) {
        if (auto* s = state())
            s->_switchScrollMode(scroll);
    };
    actions.autoCrop = [state](bool on) {
        if (auto* s = state())
            s->_toggleAutoCrop(on);
    };
    actions.skin = [state](const ReaderSkin& skin) {
        if (auto* s = state())
            s->_updateSkin(skin);
    };
    m_chrome = new PdfReaderChrome(this, std::move(actions));
}

ModalRoute* PdfReaderScreen::openModal() const
{
    // The contents sheet and the search sheet share this one pointer, so it names whichever was
    // opened last.
    return m_modal;
}

// Opens the contents, bookmarks and highlights in a modal. The sheet gets a snapshot of the lists
// rather than the state itself, so it has to be given new inputs whenever those lists change while
// it is open.
void PdfReaderScreen::_openTocSheet()
{
    PdfReaderScreenState& s = *m_state;
    s._hideControls();
    QPointer<PdfReaderScreen> self(this);
    auto closeModal = [self] {
        if (self && self->m_modal)
            self->m_modal->close();
    };
    // Uses self unchecked, so it may run only while the page is alive: once below while the sheet
    // is being built, and later from refreshLists after its own check.
    auto inputs = [self] {
        ReaderTocSheet::Inputs in;
        const PdfReaderScreenState& st = *self->m_state;
        in.contents = st.outline();
        in.bookmarks = st.bookmarks();
        in.highlights = st.highlights();
        // The page number takes the place of a chapter name, so on page 12 this reads "第 12 页".
        in.currentChapter = QStringLiteral("第 %1 页").arg(st.currentPage());
        in.embedded = true;
        // On the frame's own ground, which rounds the corners.
        in.surfaceColor = QColor(Qt::transparent);
        return in;
    };
    ReaderTocSheet::Callbacks cb;
    // Shared by contents, bookmarks and highlights, since each hands over a locator string. The
    // modal is closed before the jump, and self is checked again because closing runs other code
    // first.
    auto go = [self, closeModal](const QString& locator) {
        closeModal();
        if (self)
            self->m_state->_goToLocator(locator);
    };
    cb.contentsChosen = go;
    cb.bookmarkChosen = go;
    cb.highlightChosen = go;
    cb.bookmarkRemoved = [self](const QString& id) {
        if (self)
            self->m_state->_removeBookmark(id);
    };
    cb.highlightRemoved = [self](const QString& id) {
        if (!self)
            return;
        // The sheet knows only the id, while the editor wants the whole highlight, so it is looked
        // up now. If it has been removed in the meantime, nothing happens.
        if (const std::optional<Highlight> h = self->m_state->_findHighlightById(id))
            self->m_state->editor().remove(*h);
    };
    cb.share = [self, closeModal](const Highlight& h) {
        closeModal();
        if (self)
            self->m_state->_shareQuoteHighlight(h);
    };
    auto* sheet = new ReaderTocSheet(inputs(), std::move(cb));
    // A bookmark or highlight removed in the sheet leaves its list at once.
    const auto listed = [](const PdfReaderScreenState& st) {
        QStringList ids;
        for (const Bookmark& b : st.bookmarks())
            ids << b.id;
        // The empty entry marks where bookmarks end and highlights begin. Without it, bookmarks a
        // and b with no highlights would give the same list as bookmark a with highlight b, and
        // that change would go unnoticed.
        ids << QString();
        for (const Highlight& h : st.highlights())
            ids << h.id;
        return ids;
    };
    // Each connect below stores its own copy of refreshLists. The shared list lets both copies
    // compare with what the sheet last showed, whichever signal came last.
    auto shown = std::make_shared<QStringList>(listed(s));
    // The changed signal also fires for things the sheet does not show, so its inputs are replaced
    // only when the ids or their order differ. An edit that keeps every id, such as a new note
    // text, does not refresh the sheet.
    auto refreshLists = [self, sheet, inputs, listed, shown] {
        if (!self || listed(*self->m_state) == *shown)
            return;
        *shown = listed(*self->m_state);
        sheet->setInputs(inputs());
    };
    // With the sheet as receiver, Qt drops both connections when the sheet is destroyed, so the
    // raw sheet pointer in the lambda is not used after that.
    connect(m_state.get(), &PdfReaderScreenState::changed, sheet, refreshLists);
    connect(m_state.get(), &PdfReaderScreenState::highlightsChanged, sheet, refreshLists);
    m_modal = openDesktopModal(this, sheet, QStringLiteral("目录与书签"), 560, 640);
}

void PdfReaderScreen::_openSearchSheet()
{
    PdfReaderScreenState& s = *m_state;
    // Leaves before the controls are hidden, so without a document or pages the call changes
    // nothing on screen.
    if (!s.documentModel().document() || s.pageCount() < 1)
        return;
    s._hideControls();
    QPointer<PdfReaderScreen> self(this);
    // The words searched last, to mark on the page of the hit chosen.
    auto words = std::make_shared<QString>();
    // The first callback stores the query and starts the search; the second runs when a hit is
    // chosen and reads the stored query back. They share the string through the pointer, because
    // each lambda has its own captures.
    auto* sheet = new ReaderSearchSheet(
        [self, words](const QString& query) {
            *words = query;
            if (self)
                self->m_state->_startSearch(query);
        },
        [self, words](const QString& cfi) {
            if (!self)
                return;
            // The search is stopped before the modal closes and the page jumps. Closing also
            // triggers the closed handler below, so _stopSearch can run twice for one chosen hit.
            self->m_state->_stopSearch();
            if (self->m_modal)
                self->m_modal->close();
            self->m_state->_goToSearchHit(cfi, *words);
        },
        std::nullopt, true);
    // A hit here opens its page; there is no way-back capsule on this page.
    sheet->setJumpHint(QStringLiteral("点击搜索结果即跳到所在页，搜索词在页上标出"));
    connect(m_state.get(), &PdfReaderScreenState::searchResultsPublished, sheet, &ReaderSearchSheet::receiveResults);
    m_modal = openDesktopModal(this, sheet, QStringLiteral("全文搜索"), 560, 620);
    // However it closes, a search still running stops.
    connect(m_modal, &ModalRoute::closed, this, [self] {
        if (self)
            self->m_state->_stopSearch();
    });
}

// Runs while the state is still being constructed, so m_state is null at this point. The functions
// may use it only when they are called later, never while the host is being put together.
PdfReaderScreenHost PdfReaderScreen::makeHost()
{
    PdfReaderScreenHost host;
    QPointer<PdfReaderScreen> self(this);
    host.showSnackBar = [self](const QString& text, int ms) {
        if (self)
            showSnackBar(self, text, ms);
    };
    host.hideSnackBar = [self] {
        if (SnackBarHost* bar = self ? SnackBarHost::of(self) : nullptr)
            bar->hideCurrent();
    };
    host.showSnackBarWithAction
        = [self](const QString& text, int ms, const QString& label, std::function<void()> action) {
              if (self)
                  showReaderUndoSnackBar(self, text, ms, label, std::move(action));
          };
    host.askNote = [self](QString quote, QString initialText, QRgb background, QRgb foreground) {
        return askNoteOver(self.data(), std::move(quote), std::move(initialText), background, foreground);
    };
    host.shareQuote = [self](QuoteShareRequest request) {
        if (self)
            showQuoteShareSheet(self, std::move(request));
    };
    host.pageThoughtTap = [self] {
        if (self)
            self->m_state->_handlePageThoughtTap();
    };
    host.close = [self] {
        if (self)
            self->close();
    };
    // Captures nothing of the page: document and page number come in as arguments, so the
    // detection does not depend on the page being alive.
    host.detectCrop = [](std::shared_ptr<PdfDocument> document, int page) {
        return PdfMarginCropper::detectForDocument(std::move(document), page);
    };
    return host;
}

PdfReaderScreen::~PdfReaderScreen()
{
    // The views go first: they read the state while they are taken down.
    delete m_paged;
    delete m_scroll;
    // Called while the state is still whole; the member itself is freed after this body. The
    // remaining child widgets are deleted later still, by QWidget's destructor, so they must not
    // read the state while being destroyed.
    m_state->dispose();
}

// Takes the page off its stack once. The flag makes repeated calls do nothing, and it stays set
// even when no stack is found.
void PdfReaderScreen::close()
{
    if (m_closing)
        return;
    m_closing = true;
    if (PageStack* stack = PageStack::of(this)) {
        QPointer<QWidget> page(this);
        // The pop waits for the event loop, so a button or key handler of this page that led here
        // can return before the page is removed. The stack is the timer's context, so the timer is
        // dropped if the stack goes first, and the QPointer covers the page going first.
        QTimer::singleShot(0, stack, [stack, page] {
            if (page)
                stack->popPage(page);
        });
    }
}

void PdfReaderScreen::showEvent(QShowEvent*)
{
    // Also after the navigator has settled its own focus for the push.
    setFocus(Qt::OtherFocusReason);
    QTimer::singleShot(0, this, [this] {
        activateWindow();
        setFocus(Qt::OtherFocusReason);
    });
}

// Brings all children in line with the state and can run any number of times: a child that still
// fits is kept and updated, others are deleted or created. The null checks rely on a member
// reading null once its widget has been deleted.
void PdfReaderScreen::rebuild()
{
    PdfReaderScreenState& s = *m_state;
    std::optional<QString> error = s.errorText();
    if (!error && s.documentModel().openError()) {
        // The reason the file did not open, after the page's own words for it.
        error = (s.scrollMode() ? QStringLiteral("无法打开 PDF：")
                                : PdfReaderScreenState::openFailedText + QStringLiteral("："))
            + *s.documentModel().openError();
    }
    // Exactly one of three branches runs: error, scroll view or paged view. Each deletes the page
    // views it does not use before creating its own, so the two views never exist side by side
    // after a rebuild.
    if (error) {
        delete m_paged;
        delete m_scroll;
        if (!m_error)
            buildErrorView(*error);
        else if (auto* text = m_error->findChild<QLabel*>(QStringLiteral("PdfErrorText")))
            text->setText(*error);
    } else if (s.scrollMode()) {
        delete m_paged;
        if (!m_scroll) {
            m_scroll = new PdfScrollView(s, this);
            m_scroll->show();
        }
        m_scroll->applySkin();
        m_scroll->viewport()->update();
    } else {
        delete m_scroll;
        if (!m_paged) {
            m_paged = new PdfPagedView(s, this);
            m_paged->show();
        }
        m_paged->refresh();
    }
    ReaderPageOverlay::Inputs in;
    // The overlay needs the controls hidden and the bars need them shown, so the two never appear
    // together, and an error hides both. With a page count of 0 the overlay stays hidden, while
    // the bars can still show with hasPages false.
    in.visible = !error && !s.controlsShown() && !s.activeSelection() && s.pageCount() > 0;
    in.bookTitle = displayLine(s.book().title);
    in.chapterTitle = s._currentChapterTitle();
    in.globalPage = s.currentPage();
    in.globalCount = s.pageCount();
    in.pagePadding = s.options().pagePadding;
    in.foreground = QColor::fromRgba(s.options().skin.foreground);
    in.titleOpacity = s.options().skin.isDark ? 0.70 : 0.45;
    in.metaOpacity = s.options().skin.isDark ? 0.58 : 0.55;
    in.fontSize = 11;
    m_overlay->setInputs(in);
    PdfChromeInputs bars;
    bars.visible = !error && s.controlsShown();
    bars.skin = s.options().skin;
    bars.bookTitle = displayLine(s.book().title);
    bars.subtitle = s._chromeSubtitle();
    bars.hasPages = s.pageCount() >= 1;
    bars.hasThought = s._currentPageThoughtAnchor().has_value();
    bars.bookmarked = s._isCurrentBookmarked();
    bars.currentPage = s.currentPage();
    bars.pageCount = s.pageCount();
    bars.sliderPage = s.sliderPage();
    bars.panel = s.expandedPanel();
    bars.scrollMode = s.scrollMode();
    bars.autoCrop = s.autoCrop();
    m_chrome->setInputs(bars);
    rebuildNoteControls(!error && s.pageCount() > 0);
    // Children created above have no geometry or stacking order of their own yet, so the layout
    // comes after all of them exist.
    layoutChildren();
    update();
}

// Creates, updates or deletes the selection capsule, the thought marker and the note panel. The
// panel comes last because its part returns early in two cases; a step added after it would be
// skipped then.
void PdfReaderScreen::rebuildNoteControls(bool pageShown)
{
    PdfReaderScreenState& s = *m_state;
    const ReaderSkin& skin = s.options().skin;
    QPointer<PdfReaderScreen> self(this);
    auto state = [self]() -> PdfReaderScreenState* { return self ? self->m_state.get() : nullptr; };

    // The capsule of a selection on the paged page.
    if (pageShown && s.activeSelection() && !s.scrollMode()) {
        if (!m_capsule) {
            PdfSelectionCapsule::Actions actions;
            actions.copy = [state] {
                if (auto* st = state())
                    st->_handleSelectionCopy();
            };
            actions.highlight = [state] {
                if (auto* st = state())
                    st->_createHighlightFromSelection();
            };
            actions.writeNote = [state] {
                if (auto* st = state())
                    st->_handleSelectionWriteNote();
            };
            actions.shareQuote = [state] {
                if (auto* st = state())
                    st->_handleSelectionShareQuote();
            };
            // Closing the capsule only clears the selection in the state. The capsule itself goes
            // in the rebuild that finds no active selection.
            actions.close = [state] {
                if (auto* st = state())
                    st->onSelectionChanged(std::nullopt);
            };
            m_capsule = new PdfSelectionCapsule(skin.isDark, std::move(actions), this);
            m_capsule->show();
        }
    } else {
        delete m_capsule;
    }

    // The mark of a page with thoughts.
    const std::optional<Highlight> anchor = pageShown ? s._currentPageThoughtAnchor() : std::nullopt;
    // Without a shown page or an anchor the count is 0, and an anchor with an empty notes list
    // gives 0 too. In each case the marker is deleted below.
    const int thoughts = anchor ? int(anchor->notes.size()) : 0;
    if (thoughts > 0) {
        if (!m_marker) {
            m_marker = new PdfPageThoughtMarker(
                QColor::fromRgba(skin.foreground),
                [state] {
                    if (auto* st = state())
                        st->_handlePageThoughtTap();
                },
                this);
            m_marker->show();
        }
        m_marker->setCount(thoughts);
    } else {
        delete m_marker;
    }

    // The thoughts panel of one highlight or page thought.
    const std::optional<Highlight> panelHighlight = s._findHighlightById(s.notePanelHighlightId());
    if (!panelHighlight) {
        delete m_notePanel;
        return;
    }
    // The same highlight keeps its panel and only receives new data, so the widget is not torn
    // down on every state change. A different id gets a new panel, because the callbacks below are
    // bound to one id.
    if (m_notePanel && m_notePanel->highlight().id == panelHighlight->id) {
        m_notePanel->setHighlight(*panelHighlight);
        m_notePanel->setOptions(s.options());
        m_notePanel->setClosing(s.notePanelClosing());
        return;
    }
    delete m_notePanel;
    ReaderNotePanelCallbacks cb = noteEditingCallbacks([state]() -> HighlightEditor* {
        auto* st = state();
        return st ? &st->editor() : nullptr;
    });
    auto done = []() -> QCoro::Task<> { co_return; };
    const QString panelId = panelHighlight->id;
    // Only the id is captured, so copying and sharing use the highlight as it is at the moment of
    // the click, with any edits made since the panel opened.
    cb.onCopy = [state, panelId] {
        if (auto* st = state())
            if (const std::optional<Highlight> h = st->_findHighlightById(panelId))
                st->_copyHighlightText(*h);
    };
    cb.onShareQuote = [state, panelId] {
        if (auto* st = state())
            if (const std::optional<Highlight> h = st->_findHighlightById(panelId))
                st->_shareQuoteHighlight(*h);
    };
    // Not a coroutine itself: it hands on the editor's task, or an empty one that completes at
    // once when the page or the highlight is gone. Adding co_await here would make its captures
    // outlive the call and tie them to the lambda's lifetime.
    cb.onDeleteHighlight = [state, done](const QString& id) -> QCoro::Task<> {
        if (auto* st = state())
            if (const std::optional<Highlight> h = st->_findHighlightById(id))
                return st->editor().deleteWithUndo(*h);
        return done();
    };
    cb.onClose = [state] {
        if (auto* st = state())
            st->_closeNotePanel();
    };
    m_notePanel = new ReaderNotePanel(*panelHighlight, s.options(), 0, cb, this);
    m_notePanel->setClosing(s.notePanelClosing());
    m_notePanel->show();
}

// Runs once, when the first error appears. Later messages are written into the existing label,
// which rebuild finds by its object name, so that name must stay the same in both places.
void PdfReaderScreen::buildErrorView(const QString& message)
{
    const ReaderSkin& skin = m_state->options().skin;
    const QColor foreground = QColor::fromRgba(skin.foreground);
    m_error = new QWidget(this);
    m_error->setObjectName(QStringLiteral("PdfErrorView"));
    auto* column = new QVBoxLayout(m_error);
    column->setSpacing(16);
    column->addStretch(1);
    auto* icon = new PdfIcon(withOpacity(foreground, 0.5), m_error);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = new QLabel(message, m_error);
    text->setObjectName(QStringLiteral("PdfErrorText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: %1; font-size: 15px;").arg(foreground.name()));
    column->addWidget(text);
    auto* back = new QPushButton(QStringLiteral("返回书架"), m_error);
    back->setObjectName(QStringLiteral("PdfErrorBack"));
    back->setCursor(Qt::PointingHandCursor);
    // Keeps the keyboard focus on the page when the button is clicked, so keyPressEvent goes on
    // receiving the keys.
    back->setFocusPolicy(Qt::NoFocus);
    // The border and hover colours are written as HexArgb because plain name() leaves out the
    // alpha and would make them opaque.
    back->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2;"
                                       " border-radius: 18px; padding: 8px 22px; font-size: 14px; }"
                                       "QPushButton:hover { background: %3; }")
                            .arg(foreground.name(), withOpacity(foreground, 0.35).name(QColor::HexArgb),
                                withOpacity(foreground, 0.08).name(QColor::HexArgb)));
    connect(back, &QPushButton::clicked, this, [this] { m_state->_exitReader(); });
    column->addWidget(back, 0, Qt::AlignHCenter);
    column->addStretch(1);
    m_error->show();
}

// Places the children and fixes their order from bottom to top: view or error, page overlay,
// thought marker, selection capsule, bars, note panel. The order comes from the sequence of raise
// calls, so moving one changes what covers what.
void PdfReaderScreen::layoutChildren()
{
    const QRect area = rect();
    for (QWidget* w : { static_cast<QWidget*>(m_paged.data()), static_cast<QWidget*>(m_scroll.data()), m_error.data() })
        if (w)
            w->setGeometry(area);
    m_overlay->setGeometry(area);
    m_overlay->raise();
    if (m_marker) {
        const QSize size = m_marker->sizeHint();
        // QRect::right is the last pixel inside, one less than the width for an area starting at
        // 0. With an 800 wide page and a 40 wide marker, x is 799 - 40 - 20 = 739, which leaves 21
        // pixels free on the right.
        m_marker->setGeometry(area.right() - size.width() - 20, 16, size.width(), size.height());
        m_marker->raise();
    }
    if (m_capsule) {
        m_capsule->setGeometry(PdfSelectionCapsule::placement(area.size(), 0));
        m_capsule->raise();
    }
    m_chrome->raiseBars();
    if (m_notePanel) {
        m_notePanel->setGeometry(area);
        m_notePanel->raise();
    }
}

void PdfReaderScreen::resizeEvent(QResizeEvent*)
{
    m_chrome->relayout();
    layoutChildren();
}

void PdfReaderScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Fills the ground in the skin's colour, which shows wherever no child paints. The update at
    // the end of rebuild repaints it after a change of skin.
    p.fillRect(rect(), QColor::fromRgba(m_state->options().skin.background));
}

void PdfReaderScreen::keyPressEvent(QKeyEvent* event)
{
    // Ctrl+G: the page field, to type a page number.
    if (event->key() == Qt::Key_G && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier
        && m_state->pageCount() > 1) {
        if (!m_state->controlsShown())
            m_state->_toggleControls();
        // Once the bars are shown.
        QPointer<PdfBottomBar> bar(m_chrome->bottomBar());
        QTimer::singleShot(0, this, [bar] {
            if (bar)
                bar->focusPageEntry();
        });
        event->accept();
        return;
    }
    // The state is told whether a text field has the focus, so it can tell typing from page keys.
    // Keys it does not take go to QWidget, which ignores them, so that they reach the parent.
    if (m_state->handleKey(event->key(), event->modifiers(), _isPdfTextInputFocused()))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

bool PdfReaderScreen::isPagedAttached() const
{
    // The mode is checked as well because the paged view is deleted only in rebuild: after a
    // switch to scrolling it can still exist for a moment.
    return m_paged && !m_state->scrollMode();
}

// The index counts from 0. Without a paged view, as in scroll mode or on an error, the call is
// dropped and not remembered for later.
void PdfReaderScreen::jumpPaged(int index)
{
    if (m_paged)
        m_paged->jumpTo(index);
}

void PdfReaderScreen::animatePaged(int index)
{
    if (m_paged)
        m_paged->animateTo(index);
}

bool PdfReaderScreen::isScrollReady() const
{
    return m_scroll && m_scroll->isReady();
}

void PdfReaderScreen::scrollToPage(int page)
{
    if (m_scroll)
        m_scroll->goToPage(page);
}

} // namespace veskly
