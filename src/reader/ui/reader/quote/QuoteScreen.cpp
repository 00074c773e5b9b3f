/*
 * Shows a quote card over a dimmed window, with buttons to save or share it and a panel to pick
 * layout, font and background. A click calls the state object, its changed signal calls refresh(),
 * and refresh() pushes the new values into the widgets and ends in relayout(). For the rendered
 * card, the file and share dialogs and messages, the state calls back through the host functions
 * set in the constructor. Escape, the back key and a press on the backdrop all go through
 * requestBack(), which asks the state before closePage() fades the screen out.
 * showQuoteShareSheet() pushes the screen as a modal route and waits for its result.
 */
#include "QuoteScreen.h"

#include <QApplication>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "QuoteCardView.h"
#include "QuoteScreenControls.h"
#include "kit/ModalHost.h"
#include "kit/ShareService.h"
#include "kit/SnackBar.h"
#include "platform/StyleColor.h"
#include "platform/widgets/FilePicker.h"
#include "reader/core/AppTheme.h"
#include "reader/features/reader/quote/VectorIcons.h"

namespace veskly {

namespace {

const QColor kAccent = accentColor();

constexpr int kBarMaxWidth = 520;
constexpr int kPanelMaxWidth = 600;
constexpr int kCrossFadeMs = 280;

// The parent is a guarded pointer because the screen may be gone when this runs. A missing parent
// and an empty path both give no value, so the caller has one case to test for "nowhere to save".
QCoro::Task<std::optional<QString>> askSavePath(QPointer<QWidget> parent, QString proposedName)
{
    if (!parent)
        co_return std::nullopt;
    const QString path
        = FilePicker::current().saveFile(parent, QStringLiteral("保存书摘图片"), proposedName, QString());
    if (path.isEmpty())
        co_return std::nullopt;
    co_return path;
}

// Ends quietly when the screen is gone; otherwise it finishes only when the share service's own
// task does.
QCoro::Task<> shareThroughPanel(QPointer<QWidget> context, ShareFileRequest request)
{
    if (!context)
        co_return;
    QCoro::Task<> shared = ShareService::current().shareFile(context, std::move(request));
    co_await std::move(shared);
}

QLabel* sectionHeader(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(AppTextStyles::sized(13, QFont::DemiBold));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(0xFF666666));
    label->setPalette(pal);
    return label;
}

// A row of choices that scrolls sideways when the panel is narrower than the row.
QScrollArea* choiceRow(const QList<QuoteChoice*>& choices, int spacing, QWidget* parent)
{
    // Created without a parent: the scroll area takes ownership in setWidget(). That call also
    // turns on background filling, which is why it is turned off again after it and not before.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(spacing);
    for (QuoteChoice* choice : choices)
        layout->addWidget(choice);
    layout->addStretch(1);
    auto* scroll = new QScrollArea(parent);
    scroll->setWidget(row);
    scroll->setWidgetResizable(true);
    row->setAutoFillBackground(false);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: transparent; }"
                       "QScrollBar:horizontal { height: 4px; background: transparent; }"
                       "QScrollBar::handle:horizontal { background: rgba(0,0,0,40); border-radius: 2px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { width: 0; }"));
    // The 6 extra pixels hold the 4 pixel scroll bar under the row, so a row 60 high gets an area
    // of 66 and its buttons are not cut off when the bar appears.
    scroll->setFixedHeight(row->sizeHint().height() + 6);
    return scroll;
}

QuoteGlyph glyphOf(QuoteCardLayout layout)
{
    switch (layout) {
    case QuoteCardLayout::classic:
        return QuoteGlyph::article;
    case QuoteCardLayout::inkWhite:
        return QuoteGlyph::openBook;
    case QuoteCardLayout::pure:
        return QuoteGlyph::portrait;
    }
    // Reached only by a value outside the cases above. With no default label in the switch, a
    // compiler can still warn when a layout is added without a glyph.
    return QuoteGlyph::article;
}

} // namespace

QuoteScreen::QuoteScreen(QuoteShareRequest input, AppDatabase* database, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("quoteScreen"));
    setFocusPolicy(Qt::StrongFocus);

    // The host functions are stored in the state and may run from a task that outlives this
    // screen, so they hold a guarded pointer and test it instead of capturing this.
    QPointer<QuoteScreen> self(this);
    QuoteScreenHost host;
    host.renderedCard = [self]() -> const QuoteShareCard* { return self ? self->m_cardView->card() : nullptr; };
    host.openShareSheet = [self](ShareFileRequest request) {
        return shareThroughPanel(QPointer<QWidget>(self.data()), std::move(request));
    };
    host.chooseSavePath
        = [self](QString proposedName) { return askSavePath(QPointer<QWidget>(self.data()), std::move(proposedName)); };
    host.showSnackBar = [self](const QString& text, int ms) {
        if (self)
            showSnackBar(self, text, ms);
    };
    // The card view is created further down, so the state must not ask for the rendered card while
    // it is being constructed.
    m_state = std::make_unique<QuoteScreenState>(std::move(input), std::move(host), database);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("quoteScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: transparent; }"
                       "QScrollBar:vertical { width: 6px; background: transparent; margin: 4px 2px; }"
                       "QScrollBar::handle:vertical { background: rgba(255,255,255,70);"
                       " border-radius: 3px; min-height: 32px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->viewport()->installEventFilter(this);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("quoteBackdrop"));
    m_content->installEventFilter(this);
    m_cardView = new QuoteCardView(m_content);
    m_scroll->setWidget(m_content);
    m_scroll->setWidgetResizable(true);
    m_content->setAutoFillBackground(false); // setWidget() turned it on; the window must show through

    // Siblings stack in creation order: the controls come after the scroll area to lie above it,
    // and the busy overlay comes last to cover them all.
    m_thoughtToggle = buildThoughtToggle();
    m_actionBar = buildActionBar();
    m_templatePanel = buildTemplatePanel();
    m_templatePanel->hide();
    m_busyOverlay = buildBusyOverlay();
    m_busyOverlay->hide();

    connect(m_state.get(), &QuoteScreenState::changed, this, &QuoteScreen::refresh);
    // The signal reports later changes only, so the first fill is done by hand. It touches the
    // card view, the toggle, the choices, the panel and the overlay, and so has to follow their
    // creation.
    refresh();
    // On the application object the filter also sees keys sent to widgets outside this screen. Qt
    // drops the filter by itself when the screen is destroyed.
    qApp->installEventFilter(this);
}

QuoteScreen::~QuoteScreen() = default;

QWidget* QuoteScreen::buildActionBar()
{
    auto* bar = new QuoteSurface(Qt::white, 20, false, this);
    bar->setObjectName(QStringLiteral("quoteActionBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 14, 8, 10);
    row->setSpacing(0);
    // The click handlers keep this bare pointer, so m_state must remain the same object for as
    // long as the buttons exist.
    QuoteScreenState* state = m_state.get();
    // Each action gets the same stretch, so the buttons share the bar's width in equal columns
    // whatever their labels.
    auto add = [&](const QString& label, QuoteCircleAction::PaintIcon icon, std::function<void()> run) {
        auto* action = new QuoteCircleAction(label, std::move(icon), bar);
        connect(action, &QAbstractButton::clicked, this, std::move(run));
        row->addWidget(action, 1, Qt::AlignHCenter);
    };
    // Gives a square of the given size around the circle's centre: with the centre at (24, 24) and
    // size 22 it starts at (13, 13).
    auto centred = [](const QRectF& circle, double size) {
        return QRectF(circle.center() - QPointF(size / 2, size / 2), QSizeF(size, size));
    };
    add(
        QStringLiteral("更换模板"),
        [](QPainter& p, const QRectF& c) { paintTriColorDots(p, c.center() - QPointF(12, 12)); },
        [state] { state->_openTemplatePanel(); });
    add(
        QStringLiteral("保存到相册"),
        [centred](QPainter& p, const QRectF& c) { paintQuoteGlyph(p, QuoteGlyph::arrowDown, centred(c, 22), kAccent); },
        [state] { state->_handleSaveLocal(); });
    add(
        QStringLiteral("分享给朋友"),
        [centred](QPainter& p, const QRectF& c) {
            // This icon paints from the painter's origin and takes no rectangle, so the origin is
            // moved to the icon's corner and restored for whatever the button draws next.
            const QRectF area = centred(c, WeChatLineIcon::kSize);
            p.save();
            p.translate(area.topLeft());
            WeChatLineIcon::paint(p);
            p.restore();
        },
        [state] { state->_handleShareWeChat(); });
    add(
        QStringLiteral("分享到朋友圈"),
        [centred](QPainter& p, const QRectF& c) {
            const QRectF area = centred(c, MomentsApertureIcon::kSize);
            p.save();
            p.translate(area.topLeft());
            MomentsApertureIcon::paint(p);
            p.restore();
        },
        [state] { state->_handleShareMoments(); });
    add(
        QStringLiteral("更多"),
        [centred](QPainter& p, const QRectF& c) { paintQuoteGlyph(p, QuoteGlyph::more, centred(c, 22), kAccent); },
        [state] { state->_handleShareOther(); });
    return bar;
}

QWidget* QuoteScreen::buildTemplatePanel()
{
    auto* panel = new QuoteSurface(QColor::fromRgba(0xFFF9F9F9), 24, true, this);
    panel->setObjectName(QStringLiteral("quoteTemplatePanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(20, 16, 20, 6);
    column->setSpacing(6);
    QuoteScreenState* state = m_state.get();

    QList<QuoteChoice*> layouts;
    for (QuoteCardLayout layout : quoteCardLayouts()) {
        // The choices start without a parent and get one when choiceRow() adds them to its layout.
        // Their "choice" property carries the value's text, by which refresh() finds the chosen
        // ones.
        auto* choice = new QuoteChoice(QuoteChoice::Kind::layout, labelOf(layout));
        choice->setGlyph(glyphOf(layout));
        choice->setProperty("choice", textOf(layout));
        connect(choice, &QAbstractButton::clicked, this, [state, layout] { state->chooseLayout(layout); });
        layouts << choice;
    }
    QList<QuoteChoice*> fonts;
    for (QuoteCardFont font : quoteCardFonts()) {
        auto* choice = new QuoteChoice(QuoteChoice::Kind::font, labelOf(font));
        choice->setProperty("choice", textOf(font));
        connect(choice, &QAbstractButton::clicked, this, [state, font] { state->chooseFont(font); });
        fonts << choice;
    }
    QList<QuoteChoice*> backgrounds;
    for (QuoteCardBgColor color : quoteCardBgColors()) {
        const QuoteBgConfig& config = QuoteCardStyle { .bgColor = color }.bgConfig();
        auto* choice = new QuoteChoice(QuoteChoice::Kind::background, config.label);
        choice->setSwatch(config.background, config.dark);
        choice->setProperty("choice", textOf(color));
        connect(choice, &QAbstractButton::clicked, this, [state, color] { state->chooseBackground(color); });
        backgrounds << choice;
    }
    // One flat list lets refresh() update the three groups in a single loop; the rows themselves
    // own the buttons.
    m_choices.clear();
    for (const QList<QuoteChoice*>* group : { &layouts, &fonts, &backgrounds })
        for (QuoteChoice* c : *group)
            m_choices << c;

    column->addWidget(sectionHeader(QStringLiteral("主题"), panel));
    column->addWidget(choiceRow(layouts, 10, panel));
    column->addSpacing(4);
    column->addWidget(sectionHeader(QStringLiteral("字体"), panel));
    column->addWidget(choiceRow(fonts, 10, panel));
    column->addSpacing(4);
    column->addWidget(sectionHeader(QStringLiteral("背景"), panel));
    column->addWidget(choiceRow(backgrounds, 8, panel));

    auto* confirm = new QPushButton(QStringLiteral("确定"), panel);
    confirm->setObjectName(QStringLiteral("quoteTemplateConfirm"));
    confirm->setCursor(Qt::PointingHandCursor);
    confirm->setFocusPolicy(Qt::NoFocus);
    confirm->setFixedHeight(40);
    confirm->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1;"
                                          " font-size: 15px; font-weight: 600; padding: 0 28px; border-radius: 8px; }"
                                          "QPushButton:hover { background: %2; }")
                               .arg(cssColor(kAccent), cssColor(withAlpha(kAccent, 20 / 255.0))));
    // Nothing is hidden here: the panel leaves when the state reports a change and refresh() sees
    // that panelOpen() differs.
    connect(confirm, &QPushButton::clicked, this, [state] { state->_closeTemplatePanel(true); });
    column->addWidget(confirm, 0, Qt::AlignHCenter);
    return panel;
}

QWidget* QuoteScreen::buildThoughtToggle()
{
    auto* toggle = new QuoteThoughtToggle(this);
    QuoteScreenState* state = m_state.get();
    connect(toggle, &QAbstractButton::clicked, this, [state] { state->toggleThoughts(); });
    return toggle;
}

QWidget* QuoteScreen::buildBusyOverlay()
{
    return new QuoteBusyOverlay(this);
}

void QuoteScreen::refresh()
{
    const QuoteScreenState& s = *m_state;
    // Cheap to call on every change, since setCard() returns at once when neither style nor
    // thoughts differ.
    m_cardView->setCard(s.cardContent(), s.cardStyle());
    static_cast<QuoteThoughtToggle*>(m_thoughtToggle)->setOn(s.includeThoughts());
    m_thoughtToggle->setVisible(s.showsThoughtToggle());
    // The marks follow the draft style, while the card above is drawn from cardStyle().
    const QuoteCardStyle draft = s._draftStyle();
    for (QAbstractButton* button : std::as_const(m_choices)) {
        const QString choice = button->property("choice").toString();
        // A button is compared with all three draft values without regard to its group. This works
        // as long as no layout, font and background share a text; two that did would be checked
        // together.
        button->setChecked(
            choice == textOf(draft.layout) || choice == textOf(draft.font) || choice == textOf(draft.bgColor));
        button->update();
    }
    // The state signals other changes too, so the fade starts only when the panel's state differs
    // from the one last shown. Without this test each choice made in the open panel would restart
    // it.
    if (s.panelOpen() != m_shownPanel) {
        m_shownPanel = s.panelOpen();
        crossFade(m_shownPanel);
    }
    m_busyOverlay->setVisible(s.showsBusyOverlay());
    // crossFade() raises the incoming widget, which would otherwise end up above the overlay and
    // take clicks while the state is busy.
    if (m_busyOverlay->isVisible())
        m_busyOverlay->raise();
    relayout();
}

// Places everything from the bottom up: the bar or panel first, then the toggle above the bar,
// then the card in the space left. The scroll area is sized first because its viewport is measured
// below.
void QuoteScreen::relayout()
{
    m_scroll->setGeometry(rect());
    m_busyOverlay->setGeometry(rect());

    // Keeps at least 16 pixels free on both sides: a width of 360 gives a bar of 328 at x = 16,
    // and a width of 800 gives the full 520 at x = 140.
    const int barWidth = std::min(kBarMaxWidth, width() - 32);
    const int barHeight = m_actionBar->sizeHint().height();
    const QRect bar((width() - barWidth) / 2, height() - 20 - barHeight, barWidth, barHeight);
    m_actionBar->setGeometry(bar);
    const int panelWidth = std::min(kPanelMaxWidth, width());
    const int panelHeight = m_templatePanel->sizeHint().height();
    m_templatePanel->setGeometry((width() - panelWidth) / 2, height() - panelHeight, panelWidth, panelHeight);
    const QSize toggle = m_thoughtToggle->sizeHint();
    m_thoughtToggle->setGeometry(bar.left(), bar.top() - 12 - toggle.height(), toggle.width(), toggle.height());

    // The card, centred in what the bottom controls leave free; the area scrolls when it is taller.
    // Never less than the controls themselves take, so the card's end can always be scrolled clear.
    const int controls = m_state->panelOpen() ? panelHeight : height() - m_thoughtToggle->geometry().top();
    // With a height of 800, a bar of 90 and a toggle of 32, the toggle's top is at 646, so the
    // controls take 154 and the padding is 170, not 120. The toggle's place counts even while it
    // is hidden, so switching its visibility does not move the card.
    const int bottomPadding = std::max(m_state->panelOpen() ? 320 : 120, controls + 16);
    const QRect card = m_cardView->cardRect();
    const int viewport = m_scroll->viewport()->height();
    // Continuing with a viewport of 800 and padding of 170: a card 400 high leaves inner at 606
    // and starts at 24 + 103 = 127, with nothing to scroll. A card 900 high makes inner 900 and
    // the content 1094, so it starts at 24 and scrolls by 294.
    const int inner = std::max(viewport - 24 - bottomPadding, card.height());
    m_content->setMinimumHeight(24 + inner + bottomPadding);
    const int contentWidth = m_scroll->viewport()->width();
    const int cardLeft = (contentWidth - card.width()) / 2;
    const int cardTop = 24 + (inner - card.height()) / 2;
    // The view is larger than the card by its shadow margin. Subtracting the card's offset inside
    // the view puts the card itself, not the shadow, at the computed point.
    m_cardView->setGeometry(QRect(QPoint(cardLeft, cardTop) - card.topLeft(), m_cardView->sizeHint()));
}

void QuoteScreen::crossFade(bool panelOpen)
{
    // An unfinished fade must stop before new effects are set, because setting them deletes the
    // old ones it still points to. stop() does not emit finished, so the old clean-up cannot hide
    // the widget that is now coming in.
    if (m_panelFade)
        m_panelFade->stop();
    QWidget* incoming = panelOpen ? m_templatePanel : m_actionBar;
    QWidget* outgoing = panelOpen ? m_actionBar : m_templatePanel;
    // The leaving widget is still visible during the fade but must not take clicks. The incoming
    // one needs the flag cleared, since it was set when that widget last left.
    incoming->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    outgoing->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    auto* inEffect = new QGraphicsOpacityEffect(incoming);
    auto* outEffect = new QGraphicsOpacityEffect(outgoing);
    incoming->setGraphicsEffect(inEffect);
    outgoing->setGraphicsEffect(outEffect);
    // Set before show(), or the widget could flash at full strength before the first animation
    // step.
    inEffect->setOpacity(0);
    incoming->show();
    incoming->raise();
    if (m_busyOverlay->isVisible())
        m_busyOverlay->raise();

    // The panel comes and goes on an ease-out curve, the bar on an ease-in one.
    const QEasingCurve panelCurve(QEasingCurve::OutCubic);
    const QEasingCurve barCurve(QEasingCurve::InCubic);
    auto* animation = new QVariantAnimation(this);
    m_panelFade = animation;
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(kCrossFadeMs);
    // The curve belongs to the widget, not to the direction. Halfway through opening, the panel is
    // at 0.875 and the bar at 1 - 0.125 = 0.875; halfway through closing, both are at 0.125.
    connect(animation, &QVariantAnimation::valueChanged, this, [=](const QVariant& v) {
        const double t = v.toDouble();
        const QEasingCurve& inCurve = panelOpen ? panelCurve : barCurve;
        const QEasingCurve& outCurve = panelOpen ? barCurve : panelCurve;
        inEffect->setOpacity(inCurve.valueForProgress(t));
        outEffect->setOpacity(1 - outCurve.valueForProgress(t));
    });
    connect(animation, &QVariantAnimation::finished, this, [this, incoming, outgoing] {
        // Hidden before its effect goes, so the outgoing widget does not reappear at full opacity.
        // Clearing the effects deletes them and lets both widgets paint directly again.
        outgoing->hide();
        incoming->setGraphicsEffect(nullptr);
        outgoing->setGraphicsEffect(nullptr);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Animates the opacity of the whole screen, backdrop included, and then calls done, which may be
// empty.
void QuoteScreen::fade(double from, double to, std::function<void()> done)
{
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(from);
    setGraphicsEffect(effect);
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(kFadeMs);
    // The effect is the connection's context, so these updates end by themselves if another effect
    // replaces and deletes it.
    connect(animation, &QVariantAnimation::valueChanged, effect,
        [effect](const QVariant& v) { effect->setOpacity(v.toDouble()); });
    connect(animation, &QVariantAnimation::finished, this, [this, done = std::move(done)] {
        // The effect is removed before done runs, because done may close the page and nothing here
        // should touch the screen after that.
        setGraphicsEffect(nullptr);
        if (done)
            done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void QuoteScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show fades in; hiding and showing the window again leaves the screen at full
    // opacity.
    if (!m_faded) {
        m_faded = true;
        fade(0, 1, {});
    }
}

// The flag is set before the fade starts, so repeated requests cannot start a second one, and
// mouse input is turned off while the screen disappears.
void QuoteScreen::closePage()
{
    if (m_closing)
        return;
    m_closing = true;
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QPointer<QuoteScreen> self(this);
    fade(1, 0, [self] {
        if (!self)
            return;
        // Closing the route is what ends the wait in showQuoteShareSheet(). A screen used without
        // a route has nobody to close it and deletes itself.
        if (ModalRoute* route = ModalRoute::of(self))
            route->close();
        else
            self->deleteLater();
    });
}

void QuoteScreen::requestBack()
{
    if (m_closing)
        return;
    // The state has the first say: when dismiss() returns false, the request ends there and the
    // page stays open.
    if (m_state->dismiss())
        closePage();
}

void QuoteScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // An alpha of 148 out of 255 darkens the window by about 58 per cent.
    p.fillRect(rect(), QColor(0, 0, 0, 148));
}

void QuoteScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void QuoteScreen::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        event->accept();
        requestBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

// False as well when the screen has no route or its route is not inside a ModalHost, so the key
// filter then leaves other widgets' keys alone.
bool QuoteScreen::isTopRoute() const
{
    ModalRoute* route = ModalRoute::of(this);
    auto* host = route ? qobject_cast<ModalHost*>(route->parentWidget()) : nullptr;
    return host && host->top() == route;
}

bool QuoteScreen::eventFilter(QObject* watched, QEvent* event)
{
    // Keys meant for the page underneath (the reader's web view keeps the focus) stop here: Esc
    // goes back, and nothing below turns pages or fires shortcuts while the card is up.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) && watched->isWidgetType()) {
        auto* target = static_cast<QWidget*>(watched);
        // Takes keys only from widgets of the same window that lie outside this screen, and only
        // while it is visible and on top. Its own children, other windows and a modal opened above
        // it keep their keys.
        if (target != this && !isAncestorOf(target) && target->window() == window() && isVisible() && isTopRoute()) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Accepting a ShortcutOverride tells Qt not to fire a shortcut for that key; it then
            // arrives as an ordinary key press, which is swallowed here too.
            event->accept();
            // One press of Escape can arrive as an override and then as a key press. Acting on the
            // second alone keeps it from going back twice.
            if (event->type() == QEvent::KeyPress && key->key() == Qt::Key_Escape)
                requestBack();
            return true;
        }
    }
    // The card view ignores presses on its shadow margin, so these climb to the content widget and
    // count as the backdrop.
    if ((watched == m_content || watched == m_scroll->viewport()) && event->type() == QEvent::MouseButtonPress) {
        // Whatever reaches the backdrop was not taken by the card or the controls.
        requestBack();
        return true;
    }
    // A scroll bar that appears or goes changes the viewport's width, and the card must be centred
    // again. The call is queued because relayout() sets the content's height and could resize the
    // viewport again in the middle of this event.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(this, &QuoteScreen::relayout, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

// Everything before the wait runs during the call itself, and context is not used after it, so
// that widget need not outlive the sheet. With no context nothing is shown and the task ends at
// once.
QCoro::Task<> showQuoteShareSheet(QWidget* context, QuoteShareRequest request)
{
    if (!context)
        co_return;
    auto* page = new QuoteScreen(std::move(request));
    ModalRoute::Options options;
    options.barrierColor = Qt::transparent; // the page dims the window itself, fading in with it
    // The route's own ways of closing are off so that Escape and outside presses reach
    // requestBack(), where the state can refuse and the fade can run.
    options.barrierDismissible = false;
    options.escCloses = false;
    options.maxWidth = QWIDGETSIZE_MAX;
    options.edgeMargin = 0;
    options.fillHeight = true;
    options.maxHeight = [](QSize host) { return host.height(); };
    ModalRoute* route = ModalHost::of(context)->push(page, std::move(options));
    // Only after the push is the page in the window, where it can take the key focus from the
    // widget below.
    page->setFocus(Qt::PopupFocusReason);
    QCoro::Task<std::optional<QVariant>> closed = route->result();
    co_await std::move(closed);
}

QCoro::Task<> showQuoteShareSheet(QWidget* context, QString text, QString bookTitle, QString author,
    std::optional<QString> chapterTitle, QDateTime time, QStringList thoughts, std::optional<QString> bookId)
{
    // The values fill the request by position, and several neighbours are plain strings, so
    // swapping two of them would still compile. The order here has to follow the struct's fields.
    QuoteShareRequest request { std::move(text), std::move(bookTitle), std::move(author), std::move(chapterTitle),
        std::move(time), std::move(thoughts), std::move(bookId) };
    QCoro::Task<> shown = showQuoteShareSheet(context, std::move(request));
    co_await std::move(shown);
}

} // namespace veskly
