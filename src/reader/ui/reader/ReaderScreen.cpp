/*
 * Connects a reader state object with the widgets of the reading page. Signals from the state run
 * refresh methods, which copy its values into the bars, panels, overlay and bubble; clicks, keys
 * and wheel turns on those widgets go back as calls on the state. Panels that come and go are
 * built in a refresh and dropped with deleteLater and a null pointer, and layoutDesktop reads
 * those pointers to divide the window. The constructor makes all widgets and connections before
 * initState, while the web view is taken in later, once its bridge is ready.
 */
#include "ReaderScreen.h"
#include "reader/data/SafeText.h"

#include "kit/TextInputFocus.h"
#include "platform/StyleColor.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "LinkPreviewPanel.h"
#include "ReaderChrome.h"
#include "ReaderNotePanel.h"
#include "ReaderNotesMarkdownDialog.h"
#include "ReaderPageOverlay.h"
#include "ReaderSearchSheet.h"
#include "ReaderSelectionBubble.h"
#include "kit/ConfirmSheet.h"
#include "kit/Icons.h"
#include "kit/ModalHost.h"
#include "platform/Clock.h"
#include "reader/core/AppTheme.h"
#include "reader/features/reader/ReaderNotesMarkdown.h"
#include "reader/ui/parts/DesktopModal.h"
#include "reader/ui/parts/DesktopReaderChrome.h"
#include "reader/ui/parts/NoteInputSheet.h"
#include "reader/ui/parts/ReaderGlyphs.h"
#include "reader/ui/parts/ThemeFollower.h"
#include "reader/ui/reader/quote/QuoteScreen.h"
#include <QAbstractSpinBox>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolButton>
#include "kit/PageStack.h"
#include "kit/PlainText.h"
#include "kit/SnackBar.h"
#include "ReaderWebEngineAccess.h"
#include "reader/ui/parts/Routes.h"

namespace veskly {

namespace {

// The tapped picture on black, fitted to the window; the wheel zooms up to six times, a click
// closes it.
class ReaderImageViewer : public QWidget {
public:
    // The viewer covers its parent without a layout, so it takes the parent's rectangle here and
    // follows later resizes through the event filter.
    ReaderImageViewer(const QPixmap& pixmap, QWidget* parent)
        : QWidget(parent)
        , m_pixmap(pixmap)
    {
        setObjectName(QStringLiteral("readerImageViewer"));
        setGeometry(parent->rect());
        setCursor(Qt::PointingHandCursor);
        parent->installEventFilter(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The scaled size is the largest of the same proportions that fits the widget, and the
        // zoom multiplies it. A 2000 x 1000 picture in an 800 x 600 window is 800 x 400 at zoom 1
        // and starts at (0, 100). At zoom 2 it is 1600 x 800 and starts at (-400, -100), so the
        // centre stays in place and the edges are cut off.
        QSizeF fitted = QSizeF(m_pixmap.size()).scaled(size(), Qt::KeepAspectRatio) * m_zoom;
        p.drawPixmap(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted),
            m_pixmap, QRectF(m_pixmap.rect()));
    }
    // deleteLater and not delete, because the widget is still inside its own event handler.
    void mouseReleaseEvent(QMouseEvent*) override { deleteLater(); }
    void wheelEvent(QWheelEvent* e) override
    {
        // One event is one step, however large its delta. The lower bound keeps the picture from
        // getting smaller than the fitted size; going up from 1, the thirteenth step would give
        // about 6.15 and is held at 6.
        m_zoom = std::clamp(m_zoom * (e->angleDelta().y() > 0 ? 1.15 : 1 / 1.15), 1.0, 6.0);
        update();
    }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == parent() && e->type() == QEvent::Resize)
            setGeometry(static_cast<QWidget*>(o)->rect());
        // The resize is only watched, so the parent still handles it itself.
        return false;
    }

private:
    QPixmap m_pixmap;
    // A factor on the fitted size, not on the picture's own pixels: 1 fits the window whatever the
    // picture measures.
    double m_zoom = 1;
};

} // namespace

void showReaderUndoSnackBar(
    QWidget* context, const QString& text, int ms, const QString& actionLabel, std::function<void()> action)
{
    SnackBarHost* bar = SnackBarHost::of(context);
    bar->showMessage(text, ms, SnackBarAction { actionLabel, std::move(action) });
    // The bar's own palette is copied and only the text role of the button is replaced, so its
    // other colours stay as they are.
    QPalette pal = bar->actionButton()->palette();
    pal.setColor(QPalette::ButtonText, desktopReaderAccent);
    bar->actionButton()->setPalette(pal);
}

// The strings come by value because the coroutine is suspended while the sheet is open, when
// references to the caller's arguments could already be dead. The context is used only before that
// wait. A null context, which the host callback passes once the screen is gone, gives nullopt at
// once.
QCoro::Task<std::optional<QString>> askNoteOver(
    QWidget* context, QString quote, QString initialText, QRgb background, QRgb foreground)
{
    if (!context)
        co_return std::nullopt;
    const QColor bg = QColor::fromRgba(background);
    const QColor fg = QColor::fromRgba(foreground);
    auto sheet = showNoteInputSheet(context, quote, bg, fg, initialText);
    const std::optional<QString> text = co_await sheet;
    co_return text;
}

ReaderScreen::ReaderScreen(
    Book book, std::optional<QString> initialCfi, QWidget* parent, ReaderBridgeFactory bridgeFactory)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("readerScreen"));
    // Drawn in the reading skin's colours, not the theme's.
    setProperty(kOwnColours, true);
    setFocusPolicy(Qt::StrongFocus);
    // An empty factory stands for the web engine one. This has to be settled before the factory is
    // moved into the state below.
    if (!bridgeFactory)
        bridgeFactory = readerWebEngineBridgeFactory();

    ReaderScreenHost host;
    // The state calls back through the host, sometimes late, from a coroutine or after a sheet has
    // closed. The callbacks that need the screen therefore hold a QPointer and do nothing when it
    // has become null.
    QPointer<ReaderScreen> self(this);
    host.showSnackBar = [self](const QString& text, int ms) {
        if (self)
            SnackBarHost::of(self)->showMessage(text, ms);
    };
    // This lambda is not a coroutine itself but has to return a task in both cases. With the
    // screen gone, a small coroutine that ends at once answers no.
    host.confirm = [self](const QString& text) -> QCoro::Task<bool> {
        if (!self)
            return []() -> QCoro::Task<bool> { co_return false; }();
        return self->confirm(text);
    };
    host.showImage = [self](const QByteArray& bytes) {
        if (self)
            self->showImage(bytes);
    };
    host.showSnackBarWithAction
        = [self](const QString& text, int ms, const QString& label, std::function<void()> action) {
              if (self)
                  showReaderUndoSnackBar(self, text, ms, label, std::move(action));
          };
    host.hideSnackBar = [self] {
        if (self)
            SnackBarHost::of(self)->hideCurrent();
    };
    // No check is needed here: a screen that is gone gives null, and askNoteOver answers that with
    // nullopt.
    host.askNote = [self](QString quote, QString initialText, QRgb background, QRgb foreground) {
        return askNoteOver(self.data(), std::move(quote), std::move(initialText), background, foreground);
    };
    host.shareQuote = [self](QuoteShareRequest r) {
        if (self)
            showQuoteShareSheet(self, std::move(r));
    };
    host.openQuery = [self](ReaderQueryInputs inputs) {
        if (!self)
            return;
        // The query sheet can call this long after openQuery returned, so it checks the screen
        // again for itself.
        auto onSearch = [self](const QString& query) {
            if (self)
                self->openSearch(query);
        };
        showReaderQuerySheet(self, std::move(inputs), onSearch, self->m_state->options().skin);
    };
    // Works on whichever widget of the application has the focus, so it needs no pointer to the
    // screen.
    host.clearFocus = [] {
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
    };
    // Made before the child widgets, whose callbacks use m_state. Its initState waits until the
    // end of the constructor.
    m_state
        = std::make_unique<ReaderScreenState>(std::move(book), std::move(initialCfi), std::move(bridgeFactory), host);

    m_loadingView = new QWidget(this);
    m_loadingView->setObjectName(QStringLiteral("readerLoading"));
    // Mouse events pass through the loading text to the widgets beneath it.
    m_loadingView->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* loadingLayout = new QVBoxLayout(m_loadingView);
    m_loadingLabel = new QLabel(QStringLiteral("正在打开…"), m_loadingView);
    m_loadingLabel->setAlignment(Qt::AlignCenter);
    loadingLayout->addWidget(m_loadingLabel);

    m_errorView = new QWidget(this);
    m_errorView->setObjectName(QStringLiteral("readerError"));
    auto* errorLayout = new QVBoxLayout(m_errorView);
    errorLayout->setAlignment(Qt::AlignCenter);
    errorLayout->setSpacing(12);
    m_errorTitle = new QLabel(QStringLiteral("无法打开这本书"), m_errorView);
    m_errorTitle->setAlignment(Qt::AlignCenter);
    m_errorText = plainLabel(QString(), m_errorView);
    m_errorText->setObjectName(QStringLiteral("readerErrorText"));
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setWordWrap(true);
    // The two widths bound the wrapped message: a short one still gets 320 pixels, a long one
    // breaks into lines at 420 at the latest.
    m_errorText->setMinimumWidth(320);
    m_errorText->setMaximumWidth(420);
    m_errorBack = new QPushButton(QStringLiteral("返回书架"), m_errorView);
    m_errorBack->setObjectName(QStringLiteral("readerErrorBack"));
    m_errorBack->setCursor(Qt::PointingHandCursor);
    errorLayout->addWidget(m_errorTitle, 0, Qt::AlignHCenter);
    errorLayout->addWidget(m_errorText, 0, Qt::AlignHCenter);
    errorLayout->addSpacing(8);
    errorLayout->addWidget(m_errorBack, 0, Qt::AlignHCenter);
    m_errorView->hide();
    connect(m_errorBack, &QPushButton::clicked, this, [this] { m_state->handleBack(); });

    // Below the chrome's bars, which are created next.
    m_overlay = new ReaderPageOverlay(this);
    // The chrome and the desktop top bar offer some of the same actions with different targets.
    // Contents opens a sheet here but toggles the side panel from the bar, and typography goes
    // through toggleBottomPanel here and through toggleTypographyPanel there.
    ReaderChromeCallbacks callbacks;
    callbacks.back = [this] { m_state->handleBack(); };
    callbacks.background = [this] { m_state->toggleBottomPanel(ReaderBottomPanelMode::background); };
    callbacks.typography = [this] { m_state->toggleBottomPanel(ReaderBottomPanelMode::typography); };
    callbacks.optionsChanged = [this](const ReaderOptions& o) { m_state->_applyOptions(o); };
    callbacks.search = [this] { openSearch(); };
    callbacks.contents = [this] { openContentsSheet(); };
    callbacks.bookmark = [this] { m_state->toggleBookmark(); };
    m_chrome = new ReaderChrome(this, callbacks);

    // These lambdas hold a plain this, as the widgets that keep them have the screen as their
    // parent and are deleted with it.
    DesktopReaderTopBar::Actions actions;
    actions.back = [this] { m_state->handleBack(); };
    actions.contents = [this] { m_state->panels().toggleContentsPanel(); };
    actions.search = [this] { openSearch(); };
    actions.widthMode = [this] { m_state->panels().cycleWidthMode(); };
    actions.typography = [this] { m_state->toggleTypographyPanel(); };
    actions.bookmark = [this] { m_state->toggleBookmark(); };
    actions.notes = [this] { m_state->panels().toggleNotesPanel(); };
    actions.focusMode = [this] { m_state->panels().toggleFocusMode(); };
    m_topBar = new DesktopReaderTopBar(actions, this);

    // Where the two edge buttons lie and whether they show is decided in layoutDesktop, which
    // knows how much room is left beside the text.
    m_prevEdge = new DesktopEdgeTurnButton(
        false, [this] { m_state->prevPage(); }, this);
    m_nextEdge = new DesktopEdgeTurnButton(
        true, [this] { m_state->nextPage(); }, this);
    m_banner = new DesktopRemoteProgressBanner(
        [this] { m_state->takeRemoteUpdateAndJump(); }, [this] { m_state->dismissRemoteUpdate(); }, this);
    m_banner->hide();

    // The pill is built once without colours or text; refreshDesktop supplies both each time it
    // shows it. The object names are more than labels, because the style sheet selector and the
    // lookup of the divider go by them.
    m_anchorPill = new QWidget(this);
    m_anchorPill->setObjectName(QStringLiteral("jumpAnchorPill"));
    // Half of this height is the 19 pixel border radius in refreshDesktop, which makes the ends
    // fully round. Change the two together.
    m_anchorPill->setFixedHeight(38);
    auto* pillRow = new QHBoxLayout(m_anchorPill);
    pillRow->setContentsMargins(6, 0, 6, 0);
    pillRow->setSpacing(2);
    m_anchorReturn = new QPushButton(m_anchorPill);
    m_anchorReturn->setObjectName(QStringLiteral("jumpAnchorReturn"));
    m_anchorReturn->setCursor(Qt::PointingHandCursor);
    connect(m_anchorReturn, &QPushButton::clicked, this, [this] { m_state->returnToJumpAnchor(); });
    pillRow->addWidget(m_anchorReturn);
    auto* pillDivider = new QFrame(m_anchorPill);
    pillDivider->setObjectName(QStringLiteral("jumpAnchorDivider"));
    pillDivider->setFixedSize(1, 18);
    pillRow->addWidget(pillDivider);
    m_anchorClose = new QToolButton(m_anchorPill);
    m_anchorClose->setObjectName(QStringLiteral("jumpAnchorClose"));
    m_anchorClose->setToolTip(QStringLiteral("留在当前位置"));
    m_anchorClose->setAutoRaise(true);
    m_anchorClose->setCursor(Qt::PointingHandCursor);
    connect(m_anchorClose, &QToolButton::clicked, this, [this] { m_state->clearJumpAnchor(); });
    pillRow->addWidget(m_anchorClose);
    m_anchorPill->hide();

    // A filter on the application also sees events of the web view's inner widgets, which take the
    // focus and the wheel themselves and may be created later.
    qApp->installEventFilter(this);
    // Each part follows the aspects it shows; the lists rebuild only when what they list changed.
    const ReaderScreenState* s = m_state.get();
    // Qt runs slots in the order they were connected. A change of options thus runs refreshStatus,
    // refreshDesktop, refreshContentsPanel, refreshNotesDrawer and refreshNotePanel in turn, so a
    // side panel that refreshDesktop has just created exists before its own refresh runs.
    for (auto aspect : { &ReaderScreenState::statusChanged, &ReaderScreenState::optionsChanged })
        connect(s, aspect, this, &ReaderScreen::refreshStatus);
    for (auto aspect :
        { &ReaderScreenState::progressChanged, &ReaderScreenState::chromeChanged, &ReaderScreenState::contentsChanged,
            &ReaderScreenState::highlightsChanged, &ReaderScreenState::optionsChanged,
            &ReaderScreenState::statusChanged, &ReaderScreenState::remoteUpdateChanged })
        connect(s, aspect, this, &ReaderScreen::refreshDesktop);
    for (auto aspect : { &ReaderScreenState::contentsChanged, &ReaderScreenState::highlightsChanged,
             &ReaderScreenState::optionsChanged })
        connect(s, aspect, this, &ReaderScreen::refreshContentsPanel);
    for (auto aspect : { &ReaderScreenState::highlightsChanged, &ReaderScreenState::optionsChanged })
        connect(s, aspect, this, &ReaderScreen::refreshNotesDrawer);
    for (auto aspect : { &ReaderScreenState::selectionChanged, &ReaderScreenState::chromeChanged })
        connect(s, aspect, this, &ReaderScreen::refreshSelection);
    for (auto aspect : { &ReaderScreenState::chromeChanged, &ReaderScreenState::highlightsChanged,
             &ReaderScreenState::optionsChanged })
        connect(s, aspect, this, &ReaderScreen::refreshNotePanel);
    connect(s, &ReaderScreenState::linkPreviewChanged, this, &ReaderScreen::refreshLinkPreview);
    connect(m_state.get(), &ReaderScreenState::bridgeReady, this, &ReaderScreen::attachWebView);
    connect(m_state.get(), &ReaderScreenState::backRequested, this, &ReaderScreen::leave);
    // Comes after all the connections, so a signal sent during initState already finds its slot
    // and its widgets. The refresh that follows shows the starting values even if no signal was
    // sent.
    m_state->initState();
    refresh();
}

// The child widgets are still alive in this body; QWidget deletes them after it, when m_state is
// already null. Callbacks that fetch the state through m_state.get() then get null and stop.
ReaderScreen::~ReaderScreen()
{
    // Closing the web view sends key and focus events of its own inner windows while they are
    // being torn down; the page no longer looks at any of them.
    qApp->removeEventFilter(this);
    // The state goes first: it saves, closes the tracker and takes the web view with its bridge.
    m_state.reset();
}

// Runs when the state reports its bridge ready; without a bridge or a view the screen stays as it
// is. Until then m_webView is null and the layout and status code pass over it, so the full
// refresh at the end is what gives the view its place and visibility.
void ReaderScreen::attachWebView()
{
    ReaderWebViewBridge* bridge = m_state->bridge();
    if (!bridge || !bridge->view())
        return;
    m_webView = bridge->view();
    // setParent hides a widget, so show has to follow it. A child added this late would lie on top
    // of its siblings, hence the lower.
    m_webView->setParent(this);
    m_webView->show();
    m_webView->lower();
    refresh();
}

// The contents panel and the notes drawer have no call of their own here: refreshDesktop fills
// them when it creates them, and later changes arrive through their own signals.
void ReaderScreen::refresh()
{
    refreshStatus();
    refreshDesktop();
    refreshLinkPreview();
    refreshSelection();
    refreshNotePanel();
}

void ReaderScreen::refreshStatus()
{
    const ReaderScreenState& s = *m_state;
    const ReaderSkin& skin = s.options().skin;
    const QColor text = QColor::fromRgba(skin.foreground);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(skin.background));
    pal.setColor(QPalette::WindowText, text);
    m_loadingLabel->setPalette(pal);
    m_errorTitle->setPalette(pal);
    // The skin's text colour with 65 % opacity rather than a fixed grey, so the message suits
    // light and dark skins alike.
    QColor mutedText = text;
    mutedText.setAlphaF(0.65);
    QPalette mutedPal = pal;
    mutedPal.setColor(QPalette::WindowText, mutedText);
    m_errorText->setPalette(mutedPal);
    QFont titleFont = font();
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::DemiBold);
    m_errorTitle->setFont(titleFont);
    m_errorBack->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2;"
                                              " border-radius: 8px; padding: 7px 20px; font-size: 14px; }"
                                              "QPushButton:hover { background: rgba(127,127,127,0.12); }")
                                   .arg(chrome::selectionColor.name(), chrome::selectionColor.name()));

    // An error outweighs loading: with an error text the error view shows even if isLoading is
    // still true, and the web view is hidden behind it. Without an error the web view stays
    // visible under the loading text.
    const bool failed = s.errorText().has_value();
    m_errorText->setText(s.errorText().value_or(QString()));
    m_errorView->setVisible(failed);
    m_loadingView->setVisible(!failed && s.isLoading());
    if (m_webView)
        m_webView->setVisible(!failed);
    // The error view was created before the overlay and the bars and so starts beneath them.
    // Raising it lets clicks reach its back button.
    m_errorView->raise();
    updateBackdrop();
}

// The screen has no QLayout of its own, so its children have to be placed by hand on each resize.
void ReaderScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutDesktop();
    m_chrome->relayout();
}

void ReaderScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(m_state->options().skin.background));
    if (m_contentsPanel) {
        p.setPen(QPen(withOpacity(QColor::fromRgba(m_state->options().skin.foreground), 0.10), 1));
        // The contents panel takes the columns 0 to 283 and the page starts at 285, which leaves
        // column 284 for this line. The half pixel puts the pen on the middle of that column, so
        // it fills exactly one.
        p.drawLine(QPointF(284.5, m_pageArea.top()), QPointF(284.5, height()));
    }
}

void ReaderScreen::keyPressEvent(QKeyEvent* event)
{
    if (handleDesktopKey(event))
        return;
    QWidget::keyPressEvent(event);
}

// Bytes that Qt cannot decode as a picture are ignored without a message. The viewer becomes a
// child of the whole window, so it also covers what lies outside this screen, and it deletes
// itself on a click.
void ReaderScreen::showImage(const QByteArray& bytes)
{
    QPixmap pixmap;
    if (!pixmap.loadFromData(bytes))
        return;
    QWidget* host = window() ? window() : this;
    auto* viewer = new ReaderImageViewer(pixmap, host);
    viewer->show();
    viewer->raise();
}

// The text is a value because the coroutine outlives the call. The skin reference is read only
// before the wait, and its colours are copied into the request.
QCoro::Task<bool> ReaderScreen::confirm(QString text)
{
    // A card in the page's own skin, like the thoughts panel's questions.
    const ReaderSkin& skin = m_state->options().skin;
    ConfirmRequest request;
    request.text = text;
    // The button says "open", so this helper suits questions about opening something and no
    // others.
    request.confirmLabel = QStringLiteral("打开");
    request.card = ConfirmCardLook { QColor::fromRgba(skin.background), QColor::fromRgba(skin.foreground),
        accentColor(), AppTextStyles::sized(17, QFont::DemiBold), AppTextStyles::sized(14),
        QStringLiteral("readerConfirmDialog") };
    co_return co_await askToConfirm(this, std::move(request));
}

// Works once: m_leaving is not reset here, so repeated back requests send one signal and pop one
// page. On a screen outside a PageStack only the signal is sent.
void ReaderScreen::leave()
{
    if (m_leaving)
        return;
    m_leaving = true;
    emit backRequested();
    if (PageStack* stack = PageStack::of(this)) {
        QPointer<QWidget> page(this);
        // The pop waits for the next turn of the event loop. This method runs inside a signal of
        // the state, which the screen owns, and removing the page at once could destroy the sender
        // while it is still sending. With the stack as context the call is dropped if the stack
        // goes first, and the QPointer covers the page.
        QTimer::singleShot(0, stack, [stack, page] {
            if (page)
                stack->popPage(page);
        });
    }
}

// Returns true when the key is used up; keyPressEvent and eventFilter both rely on that. The order
// of the checks matters: Esc and the Ctrl shortcuts come before the check for text input and so
// work while typing, while plain letters, arrows and Space come after it.
bool ReaderScreen::handleDesktopKey(QKeyEvent* event)
{
    // Keypad keys, and on macOS the arrow keys too, carry KeypadModifier. Left in, it would make
    // the comparisons with NoModifier below fail.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    // A sheet or dialog open over the page (the AI companion, search) has the keys, also when the
    // focus stayed on the page behind it: Esc closes that sheet, and nothing reaches the page.
    if (ModalRoute* top = ModalHost::of(this)->top(); top && !top->isClosed()) {
        // A sheet that does not allow Esc stays open, yet the key still counts as handled.
        if (key == Qt::Key_Escape && mods == Qt::NoModifier && top->options().escCloses)
            top->close();
        return true;
    }
    if (key == Qt::Key_Escape && mods == Qt::NoModifier) {
        m_state->handleDesktopEscape();
        return true;
    }
    if (mods == Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_1:
            m_state->panels().toggleContentsPanel(true);
            return true;
        case Qt::Key_2:
            m_state->panels().toggleNotesPanel(true);
            return true;
        case Qt::Key_F:
            openSearch();
            return true;
        case Qt::Key_D:
            m_state->toggleBookmark();
            return true;
        default:
            // Other Ctrl combinations go on to the focused widget.
            return false;
        }
    }
    // When this holds, Space, F and the arrows belong to the text being typed and must not turn
    // pages or switch the focus mode.
    if (_isPdfTextInputFocused())
        return false;
    if (mods == Qt::NoModifier) {
        switch (key) {
        case Qt::Key_Left:
        case Qt::Key_PageUp:
            m_state->prevPage();
            return true;
        case Qt::Key_Right:
        case Qt::Key_PageDown:
        case Qt::Key_Space:
            m_state->nextPage();
            return true;
        case Qt::Key_F:
            m_state->panels().toggleFocusMode();
            return true;
        default:
            return false;
        }
    }
    // Modifiers are compared exactly, so Shift with any other key falls through and is left to the
    // focused widget.
    if (mods == Qt::ShiftModifier && key == Qt::Key_Space) {
        m_state->prevPage();
        return true;
    }
    return false;
}

bool ReaderScreen::eventFilter(QObject* watched, QEvent* event)
{
    // The wheel over the page turns pages in the paged mode; in the scroll mode the page scrolls.
    if (event->type() == QEvent::Wheel && m_webView && !m_state->options().isScroll()) {
        auto* w = qobject_cast<QWidget*>(watched);
        // The wheel event usually goes to a widget inside the web view and not to the view itself,
        // so descendants count as well.
        if (w && (w == m_webView || m_webView->isAncestorOf(w))) {
            const auto* wheel = static_cast<QWheelEvent*>(event);
            // A purely horizontal wheel or swipe has no vertical delta and turns pages by its
            // horizontal one.
            const int delta = wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->angleDelta().x();
            // The delta and the time go in, and only the sign of the result counts, so one event
            // turns at most one page. With zero nothing turns.
            const int turn = m_wheelTurns.feed(delta, Clock::current().nowMs());
            if (turn > 0)
                m_state->nextPage();
            else if (turn < 0)
                m_state->prevPage();
            // The event is taken even when no page turned; otherwise the web page would receive
            // the wheel as well.
            return true;
        }
    }
    // Keys reach the page also while the web view inside it has the focus; not those meant for a
    // sheet or dialog opened over the page (the AI companion, search), which closes on its own Esc.
    if (event->type() == QEvent::KeyPress && watched != this && isVisible()) {
        // Qt first delivers a key press to the QWindow and then to the focused widget. The cast
        // drops the first of the two, and the test for watched != this leaves keys sent to the
        // screen itself to keyPressEvent, so they are not handled twice.
        auto* w = qobject_cast<QWidget*>(watched);
        const ModalRoute* route = w ? ModalRoute::of(w) : nullptr;
        if (w && isAncestorOf(w) && w->window() == window() && !(route && isAncestorOf(route))) {
            if (handleDesktopKey(static_cast<QKeyEvent*>(event)))
                return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ReaderScreen::openSearch(const std::optional<QString>& query)
{
    QPointer<ReaderScreen> self(this);
    // The sheet's callback has to close the route, but the route exists only after
    // openDesktopModal has taken the sheet. The shared slot is captured empty and filled on the
    // last line; the QPointer in it turns null when the route is deleted.
    auto routeRef = std::make_shared<QPointer<ModalRoute>>();
    auto* sheet = new ReaderSearchSheet(
        [self](const QString& q) {
            if (self)
                self->m_state->searchBook(q);
        },
        [self, routeRef](const QString& cfi) {
            if (*routeRef)
                (*routeRef)->close();
            if (self)
                self->m_state->jumpToSearchHit(cfi);
        },
        query, true);
    // Connected before the sheet opens, so results published from its first moment reach it. Qt
    // drops the connection when the sheet is deleted.
    connect(m_state.get(), &ReaderScreenState::searchResultsPublished, sheet, &ReaderSearchSheet::receiveResults);
    *routeRef = openDesktopModal(this, sheet, QStringLiteral("全文搜索"), 560, 600);
}

ReaderTocSheet::Inputs ReaderScreen::tocInputs(bool embedded) const
{
    const ReaderScreenState& s = *m_state;
    ReaderTocSheet::Inputs in;
    in.contents = s.toc();
    in.bookmarks = s.bookmarks();
    in.highlights = s.highlights();
    in.currentChapter = s.chapterTitle();
    in.embedded = embedded;
    // The embedded panel lies beside the page and takes the skin's colours; the sheet keeps the
    // defaults of Inputs.
    if (embedded) {
        in.surfaceColor = QColor::fromRgba(s.options().skin.background);
        in.textColor = QColor::fromRgba(s.options().skin.foreground);
    }
    return in;
}

ReaderTocSheet::Callbacks ReaderScreen::tocCallbacks()
{
    QPointer<ReaderScreen> self(this);
    ReaderTocSheet::Callbacks cb;
    // All three kinds of entry jump in the same way, through the call that takes an anchor, which
    // the return pill relies on.
    auto jump = [self](const QString& target) {
        if (self)
            self->m_state->jumpToLocationWithAnchor(target);
    };
    cb.contentsChosen = jump;
    cb.bookmarkChosen = jump;
    cb.highlightChosen = jump;
    cb.bookmarkRemoved = [self](const QString& id) {
        if (self)
            self->m_state->removeBookmarkById(id);
    };
    cb.highlightRemoved = [self](const QString& id) {
        if (!self)
            return;
        // The highlight is looked up by id in the current list, so an entry that has gone
        // meanwhile does nothing. The loop ends right after the deletion, because that may change
        // the list h refers into.
        for (const Highlight& h : self->m_state->highlights()) {
            if (h.id == id) {
                self->m_state->editor().deleteWithUndo(h);
                return;
            }
        }
    };
    cb.share = [self](const Highlight& h) {
        if (!self)
            return;
        const ReaderScreenState& s = *self->m_state;
        // A highlight without a chapter title of its own gets the title of the chapter being read
        // now.
        const std::optional<QString> chapter
            = h.chapterTitle.isEmpty() ? s.chapterTitle() : std::optional<QString>(h.chapterTitle);
        showQuoteShareSheet(self, h.text, s.book().title, s.book().author, chapter, h.updatedAt.value_or(h.createdAt),
            h.noteContents(), s.book().id);
    };
    cb.exportNotes = [self] {
        if (self)
            self->_exportHighlightsMarkdown();
    };
    return cb;
}

void ReaderScreen::_exportHighlightsMarkdown()
{
    const ReaderScreenState& s = *m_state;
    const QString markdown
        = buildReaderNotesMarkdown(s.book().title, s.book().author, s.highlights(), Clock::current().now());
    // With nothing to export no dialog opens.
    if (markdown.isEmpty())
        return;
    showReaderNotesMarkdownDialog(this, markdown);
}

// The sheet is not kept in a member, so refreshContentsPanel updates only the side panel and not
// this one.
void ReaderScreen::openContentsSheet()
{
    showReaderTocSheet(this, tocInputs(false), tocCallbacks());
}

void ReaderScreen::refreshDesktop()
{
    const ReaderScreenState& s = *m_state;
    const QColor background = QColor::fromRgba(s.options().skin.background);
    const QColor foreground = QColor::fromRgba(s.options().skin.foreground);

    ReaderChromeInputs in;
    // An error hides the chrome even while the controls are on. The overlay further down asks for
    // the opposite of controlsVisible, so the two are never requested together.
    in.visible = s.controlsVisible() && !s.errorText();
    in.options = s.options();
    in.bookTitle = displayLine(s.book().title);
    in.chapterTitle = s.chapterTitle();
    in.bookmarked = s.isBookmarked();
    in.bottomPanel = s.bottomPanel();
    in.safeTop = s.safeTop();
    in.safeBottom = s.safeBottom();
    m_chrome->setInputs(in);

    DesktopReaderTopBar::Inputs bar;
    bar.bookTitle = displayLine(s.book().title);
    bar.chapterTitle = s.chapterTitle().value_or(QString());
    bar.background = background;
    bar.foreground = foreground;
    bar.contentsOpen = s.panels().contentsPanelOpen();
    bar.notesOpen = s.panels().notesPanelOpen();
    bar.focusMode = s.panels().focusMode();
    bar.bookmarked = s.isBookmarked();
    bar.notesCount = int(s.highlights().size());
    bar.widthMode = s.panels().widthMode();
    m_topBar->setInputs(bar);
    m_topBar->setVisible(!s.panels().focusMode());

    // Focus mode overrides the open flag here without changing it, so a panel whose flag is still
    // set comes back when focus mode ends.
    const bool contentsShown = s.panels().contentsPanelOpen() && !s.panels().focusMode();
    if (contentsShown) {
        if (!m_contentsPanel) {
            // Filled here only on creation. Page turns also run this method, and passing the
            // inputs each time would rebuild the lists for nothing.
            m_contentsPanel = new ReaderTocSheet(tocInputs(true), tocCallbacks(), this);
            m_contentsPanel->setFixedWidth(284);
        }
        m_contentsPanel->show();
    } else if (m_contentsPanel) {
        // A closed panel starts again on its first tab next time.
        m_contentsPanel->deleteLater();
        // deleteLater leaves the widget alive until the event loop runs again. The pointer is
        // cleared now so that layoutDesktop below already gives its space to the page.
        m_contentsPanel = nullptr;
    }

    if (s.panels().notesPanelOpen() && !s.panels().focusMode()) {
        if (!m_notesDrawer) {
            QPointer<ReaderScreen> self(this);
            m_notesDrawer = new DesktopBookNotesDrawer(
                [self](const QString& id) {
                    if (!self)
                        return;
                    // The panel opens only for an id that is still in the list. The loop stops
                    // after the call, as opening may change what is being walked.
                    for (const Highlight& h : self->m_state->highlights())
                        if (h.id == id) {
                            self->m_state->openNotePanel(id);
                            break;
                        }
                },
                [self](const Highlight& h) {
                    // A highlight without a range has no place to jump to.
                    if (self && !h.cfiRange.isEmpty())
                        self->m_state->jumpToLocationWithAnchor(h.cfiRange);
                },
                [self] {
                    // Only the flag changes here. The drawer is dropped by a following
                    // refreshDesktop, with deleteLater, so this callback can still finish inside
                    // it.
                    if (self)
                        self->m_state->panels().setNotesPanelOpen(false);
                },
                this);
            m_notesDrawer->setInputs(s.highlights(), background, foreground);
        }
        m_notesDrawer->show();
    } else if (m_notesDrawer) {
        m_notesDrawer->deleteLater();
        m_notesDrawer = nullptr;
    }

    ReaderPageOverlay::Inputs overlay;
    // A book that could not be opened has no running title or page counter, only its error.
    overlay.visible = !s.controlsVisible() && !s.isLoading() && !s.errorText();
    overlay.bookTitle = displayLine(s.book().title);
    overlay.chapterTitle = s.chapterTitle().value_or(QString());
    overlay.globalPage = s.bookPage();
    overlay.globalCount = s.bookPages();
    overlay.pagePadding = s.options().pagePadding;
    overlay.safeTop = s.safeTop();
    overlay.safeBottom = s.safeBottom();
    overlay.foreground = foreground;
    m_overlay->setInputs(overlay);

    m_prevEdge->setForeground(foreground);
    m_nextEdge->setForeground(foreground);

    // An update that arrives while the book is loading stays hidden until a refresh finds the
    // loading finished.
    if (s.remoteUpdate() && !s.isLoading()) {
        m_banner->setInputs(s.remoteUpdate()->lastPercentage, background, foreground);
        m_banner->show();
    } else {
        m_banner->hide();
    }

    const auto& anchor = s.jumpAnchor();
    // The pill needs an anchor, a loaded book and hidden controls; bringing up the chrome hides it
    // but leaves the anchor set.
    if (anchor && !s.controlsVisible() && !s.isLoading()) {
        const QColor muted = withOpacity(foreground, 0.75);
        m_anchorReturn->setText(jumpAnchorPillText(*anchor));
        m_anchorReturn->setIcon(readerGlyph(ReaderGlyph::undo, desktopReaderAccent, 16));
        m_anchorReturn->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1;"
                                                     " font-size: 13px; font-weight: 500; padding: 0 8px; }")
                                          .arg(cssColor(foreground)));
        // The divider has no member of its own, so the name here must match the one given in the
        // constructor.
        m_anchorPill->findChild<QFrame*>(QStringLiteral("jumpAnchorDivider"))
            ->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(withOpacity(foreground, 0.15))));
        m_anchorClose->setIcon(Icons::icon(IconName::close, muted, 15));
        // The selector limits the box to the pill. A rule without one would also apply to the
        // buttons inside it and give each its own border.
        m_anchorPill->setStyleSheet(
            QStringLiteral("#jumpAnchorPill { background: %1; border: 1px solid %2; border-radius: 19px; }")
                .arg(cssColor(background), cssColor(withOpacity(foreground, 0.16))));
        m_anchorPill->setAttribute(Qt::WA_StyledBackground);
        // The text and its width change with the anchor. The size has to be settled before
        // layoutDesktop centres the pill by its width.
        m_anchorPill->adjustSize();
        m_anchorPill->show();
    } else {
        m_anchorPill->hide();
    }

    // Comes after the panels, the banner and the pill, because it reads which of them exist or are
    // visible.
    layoutDesktop();
    m_errorView->raise();
    updateBackdrop();
}

void ReaderScreen::updateBackdrop()
{
    // The page's state changes many times while a book opens; a repaint of the whole page for each
    // would redraw every bar and panel over it.
    const ReaderSkin& skin = m_state->options().skin;
    // Holds what paintEvent draws from: two colours, whether the divider is there, and its top
    // end. Anything new that paintEvent uses must be added here, or a change of it will not be
    // repainted. The size is left out since Qt repaints a resized widget by itself.
    const Backdrop now { skin.background, skin.foreground, m_contentsPanel != nullptr, m_pageArea.top() };
    if (m_backdrop == now)
        return;
    m_backdrop = now;
    update();
}

void ReaderScreen::refreshContentsPanel()
{
    if (m_contentsPanel)
        m_contentsPanel->setInputs(tocInputs(true));
}

// Does nothing while the drawer is closed. The colours go along with the list, so a change of skin
// recolours an open drawer.
void ReaderScreen::refreshNotesDrawer()
{
    if (!m_notesDrawer)
        return;
    const ReaderSkin& skin = m_state->options().skin;
    m_notesDrawer->setInputs(
        m_state->highlights(), QColor::fromRgba(skin.background), QColor::fromRgba(skin.foreground));
}

// The panel is not updated in place: each change drops the old one and, if there is a preview,
// builds a new one from it.
void ReaderScreen::refreshLinkPreview()
{
    if (m_linkPanel) {
        m_linkPanel->deleteLater();
        m_linkPanel = nullptr;
    }
    const auto& preview = m_state->linkPreview();
    if (!preview)
        return;
    const ReaderSkin& skin = m_state->options().skin;
    m_linkPanel = new LinkPreviewPanel(
        *preview, QColor::fromRgba(skin.background), QColor::fromRgba(skin.foreground), skin.isDark,
        [this] { m_state->closeLinkPreview(); }, [this] { m_state->jumpToPreviewTarget(); }, this);
    // The full rectangle and not the page area, so the panel also covers the top bar and the side
    // panels.
    m_linkPanel->setGeometry(rect());
    m_linkPanel->show();
    m_linkPanel->raise();
}

// The rectangle of the web view: the page area, narrowed to the width mode's maximum and centred.
// With a page area 1000 wide at x 285 and a maximum of 720, the column starts at 285 + 140 = 425.
// A mode without a maximum takes the whole width.
QRect ReaderScreen::textColumn() const
{
    const std::optional<double> maxWidth = desktopWidthModeMaxWidth(m_state->panels().widthMode());
    const int columnWidth = maxWidth ? qMin(m_pageArea.width(), int(*maxWidth)) : m_pageArea.width();
    return QRect(
        m_pageArea.x() + (m_pageArea.width() - columnWidth) / 2, m_pageArea.y(), columnWidth, m_pageArea.height());
}

void ReaderScreen::refreshSelection()
{
    const std::optional<SelectionData>& selection = m_state->selection();
    if (!selection) {
        if (m_bubble) {
            // A handle may still be held when the selection goes away, so the drag is cancelled
            // while the bubble is alive.
            m_bubble->cancelDrag();
            m_bubble->deleteLater();
            m_bubble->hide();
            m_bubble = nullptr;
        }
        return;
    }
    if (m_bubble) {
        // An existing bubble gets the new data and is not replaced. Dragging a handle can change
        // the selection, and a new bubble would cut that drag off.
        m_bubble->setInsets(m_state->safeTop(), m_state->safeBottom());
        m_bubble->setData(*selection);
        return;
    }
    QPointer<ReaderScreen> self(this);
    // Null when the screen is gone and also when its destructor has already released the state, so
    // each callback tests the result.
    auto state = [self]() -> ReaderScreenState* { return self ? self->m_state.get() : nullptr; };
    // The handles report window positions; the kernel wants them in the reading stack's.
    auto toLocal = [self](QPointF windowPoint) {
        if (!self || !self->m_bubble || !self->window())
            return windowPoint;
        // The bubble has the same rectangle as the web view, so its coordinates are also the
        // view's. With the bubble at (425, 44) in the window, the point (500, 100) becomes (75,
        // 56).
        return QPointF(self->m_bubble->mapFrom(self->window(), windowPoint));
    };
    ReaderSelectionBubbleCallbacks cb;
    cb.onApplyHighlight = [state](HighlightType type, HighlightColor color, bool closeMenu) {
        // The state's last argument is the opposite of the bubble's closeMenu, hence the negation.
        if (auto* s = state())
            s->_applyHighlightFromSelection(type, color, !closeMenu);
    };
    cb.onOpenNotes = [state] {
        auto* s = state();
        // A fresh selection that is not a saved highlight has no id, and then there are no notes
        // to open.
        if (!s || !s->selection() || !s->selection()->highlightId)
            return;
        for (const Highlight& h : s->highlights())
            if (h.id == *s->selection()->highlightId) {
                s->_openNotePanel(h);
                return;
            }
    };
    cb.onDelete = [state] {
        if (auto* s = state())
            s->_deleteCurrentHighlight();
    };
    cb.onWriteNote = [state] {
        if (auto* s = state())
            s->_startWriteNoteFromSelection();
    };
    cb.onShareQuote = [state] {
        if (auto* s = state())
            s->_shareQuoteForSelection();
    };
    cb.onCopy = [state] {
        if (auto* s = state())
            s->_copySelectedText();
    };
    cb.onQuery = [state] {
        if (auto* s = state())
            s->_startQueryFromSelection();
    };
    cb.onDismiss = [state] {
        if (auto* s = state())
            s->_dismissSelection();
    };
    cb.onHandleDragStart = [state](const QString& which) {
        if (auto* s = state())
            s->_onHandleDragStart(which);
    };
    cb.onHandleDragUpdate = [state, toLocal](QPointF p) {
        if (auto* s = state())
            s->_onHandleDragUpdate(toLocal(p));
    };
    cb.onHandleDragEnd = [state, toLocal](QPointF p) {
        if (auto* s = state())
            s->_onHandleDragEnd(toLocal(p));
    };
    cb.onHandleDragCancel = [state] {
        if (auto* s = state())
            s->_onHandleDragCancel();
    };
    m_bubble = new ReaderSelectionBubble(*selection, m_state->safeTop(), m_state->safeBottom(), cb, this);
    // layoutDesktop places the bubble only on its next run, so a new one needs its geometry here.
    m_bubble->setGeometry(textColumn());
    // Over the text, under the page's own overlays and bars.
    m_bubble->stackUnder(m_overlay);
    // The first call puts the bubble directly under the overlay; this one then moves the overlay
    // directly under the bubble. The bubble ends up just above the overlay, and both stay below
    // the top bar.
    m_overlay->stackUnder(m_bubble);
    m_bubble->show();
}

// The state holds only an id, which is looked up among the highlights each time. Three cases
// follow: no such highlight closes the panel, the same highlight updates it in place, and a
// different one replaces it.
void ReaderScreen::refreshNotePanel()
{
    const std::optional<QString>& id = m_state->panels().notePanelHighlightId();
    std::optional<Highlight> highlight;
    if (id)
        for (const Highlight& h : m_state->highlights())
            if (h.id == *id)
                highlight = h;
    if (!highlight) {
        if (m_notePanel) {
            m_notePanel->hide();
            m_notePanel->deleteLater();
            m_notePanel = nullptr;
        }
        // Its highlight went away (deleted meanwhile): the panel closes after this frame.
        if (id) {
            QPointer<ReaderScreen> self(this);
            // Put off because this method runs inside a signal of the state, and clearing the id
            // may send another one.
            QTimer::singleShot(0, this, [self] {
                if (self && self->isVisible())
                    self->m_state->clearStaleNotePanel();
            });
        }
        return;
    }
    // Keeping the widget for the same highlight preserves what the panel holds itself while its
    // data changes around it.
    if (m_notePanel && m_notePanel->highlight().id == highlight->id) {
        m_notePanel->setHighlight(*highlight);
        m_notePanel->setOptions(m_state->options());
        m_notePanel->setBottomInset(m_state->safeBottom());
        m_notePanel->setClosing(m_state->panels().notePanelClosing());
        return;
    }
    // The callbacks below are bound to one highlight's id, so a panel cannot be switched to
    // another highlight and a new one is built.
    if (m_notePanel) {
        m_notePanel->hide();
        m_notePanel->deleteLater();
        m_notePanel = nullptr;
    }
    QPointer<ReaderScreen> self(this);
    auto state = [self]() -> ReaderScreenState* { return self ? self->m_state.get() : nullptr; };
    // A task that is already finished, for callbacks that must return one although the state is
    // gone.
    auto done = []() -> QCoro::Task<> { co_return; };
    // Fetches the highlight by id at the moment of use, so copying or sharing takes its present
    // text and not the one from when the panel opened. A deleted highlight gives nullopt and the
    // action does nothing.
    auto current = [state](const QString& highlightId) -> std::optional<Highlight> {
        if (auto* s = state())
            for (const Highlight& h : s->highlights())
                if (h.id == highlightId)
                    return h;
        return std::nullopt;
    };
    const QString panelId = highlight->id;
    // Takes a function and not an editor pointer, so the editor is asked for anew at each use and
    // is null once the state is gone.
    ReaderNotePanelCallbacks cb = noteEditingCallbacks([state]() -> HighlightEditor* {
        auto* s = state();
        return s ? &s->editor() : nullptr;
    });
    cb.onCopy = [state, current, panelId] {
        // A highlight was found, so the state was there as well and needs no second test.
        if (const auto h = current(panelId))
            state()->_copyQuoteText(h->text);
    };
    cb.onShareQuote = [state, current, panelId] {
        if (const auto h = current(panelId))
            state()->_shareQuoteHighlight(*h);
    };
    cb.onDeleteHighlight = [state, done](const QString& hid) -> QCoro::Task<> {
        if (auto* s = state())
            return s->_deleteHighlightFromPanel(hid);
        return done();
    };
    cb.onQuery = [state, panelId] {
        if (auto* s = state())
            s->_queryHighlightFromPanel(panelId);
    };
    cb.onDeleteAiThread = [state, done](const QString& hid, const AiThread& thread) -> QCoro::Task<> {
        if (auto* s = state())
            return s->_deleteAiThreadFromPanel(hid, thread);
        return done();
    };
    cb.onClose = [state] {
        if (auto* s = state())
            s->closeNotePanel();
    };
    m_notePanel = new ReaderNotePanel(*highlight, m_state->options(), m_state->safeBottom(), cb, this);
    m_notePanel->setObjectName(QStringLiteral("readerNotePanel"));
    m_notePanel->setGeometry(m_pageArea);
    m_notePanel->setClosing(m_state->panels().notePanelClosing());
    m_notePanel->show();
    m_notePanel->raise();
}

// Divides the window from the outside in: top bar, side panels, page area, then the text column
// inside it. It has to run again whenever a panel appears or goes, the mode changes or the window
// is resized.
void ReaderScreen::layoutDesktop()
{
    const ReaderScreenState& s = *m_state;
    const int top = s.panels().focusMode() ? 0 : 44;
    m_topBar->setGeometry(0, 0, width(), 44);
    const int left = m_contentsPanel ? 285 : 0;
    const int right = m_notesDrawer ? 340 : 0;
    // With both panels open in a window of 1400 x 900, the page area starts at (285, 44) and
    // measures 1400 - 285 - 340 = 775 by 856. A window 600 wide would give -25, which is held at
    // 0.
    m_pageArea = QRect(left, top, qMax(0, width() - left - right), qMax(0, height() - top));
    if (m_contentsPanel)
        m_contentsPanel->setGeometry(0, top, 284, m_pageArea.height());
    if (m_notesDrawer)
        m_notesDrawer->setGeometry(width() - 340, top, 340, m_pageArea.height());

    const std::optional<double> maxWidth = desktopWidthModeMaxWidth(s.panels().widthMode());
    const int columnWidth = maxWidth ? qMin(m_pageArea.width(), int(*maxWidth)) : m_pageArea.width();
    // The same sum as in textColumn. The two must stay equal, or a new bubble would lie beside the
    // text until the next layout.
    const QRect column(
        m_pageArea.x() + (m_pageArea.width() - columnWidth) / 2, m_pageArea.y(), columnWidth, m_pageArea.height());
    if (m_webView)
        m_webView->setGeometry(column);
    // Told to the state even before there is a web view, so the size is known when the bridge
    // arrives.
    m_state->setReadingAreaSize(QSizeF(column.size()));
    if (m_bubble)
        m_bubble->setGeometry(column);
    m_loadingView->setGeometry(m_pageArea);
    m_overlay->setGeometry(m_pageArea);
    m_errorView->setGeometry(m_pageArea);

    const int gutter = int(desktopEdgeTurnGutter(m_pageArea.width(), maxWidth));
    // Edge buttons belong to the paged mode and need at least 48 pixels beside the text; the
    // gutter is cut to a whole number first, so 47.9 is too narrow.
    const bool edges = !s.options().isScroll() && !s.isLoading() && gutter >= 48 && !s.errorText();
    m_prevEdge->setGeometry(m_pageArea.x(), m_pageArea.y(), gutter, m_pageArea.height());
    // QRect::right() is the last pixel inside, so one is added to get the true edge. For x 285 and
    // width 775 it is 1059 + 1 = 1060, and a gutter of 100 starts at 960.
    m_nextEdge->setGeometry(m_pageArea.right() + 1 - gutter, m_pageArea.y(), gutter, m_pageArea.height());
    m_prevEdge->setVisible(edges);
    m_nextEdge->setVisible(edges);

    if (m_banner->isVisible()) {
        m_banner->adjustSize();
        m_banner->move(m_pageArea.x() + (m_pageArea.width() - m_banner->width()) / 2, m_pageArea.y() + 12);
        m_banner->raise();
    }
    if (m_anchorPill->isVisible()) {
        // The pill keeps 28 pixels above the safe area and at least 44 from the bottom: a safe
        // area of 0 gives 44, one of 34 gives 62. With the page ending at 900 and 44 to keep, the
        // 38 pixel pill starts at 818.
        const int bottom = int(std::max(s.safeBottom() + 28, 44.0));
        m_anchorPill->move(m_pageArea.x() + (m_pageArea.width() - m_anchorPill->width()) / 2,
            m_pageArea.bottom() + 1 - bottom - m_anchorPill->height());
        m_anchorPill->raise();
    }
    // Whatever is raised later lies higher. From here up the order is top bar, note panel, link
    // panel, so an open preview covers everything raised before it.
    m_topBar->raise();
    if (m_notePanel) {
        m_notePanel->setGeometry(m_pageArea);
        m_notePanel->raise();
    }
    if (m_linkPanel) {
        m_linkPanel->setGeometry(rect());
        m_linkPanel->raise();
    }
}

} // namespace veskly
