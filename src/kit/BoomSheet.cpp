/*
 * Builds, measures and paints a modal sheet made of an optional title bar, the caller's content
 * and an optional action bar, and shows it through a modal route. Actions are first sorted by
 * style into slots, then turned into buttons whose callbacks receive the sheet. Closing the sheet
 * passes a value to its route, and the coroutine that showed it resumes with the route's result.
 * The insets chosen during construction are added again when the height is computed, so both
 * places must agree. A separate clickable row for menus draws its own hover and follows palette
 * changes.
 */
#include "kit/BoomSheet.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/FlowLayout.h"
#include "kit/ModalHost.h"
#include "kit/PlainText.h"

namespace veskly {

namespace {

QColor roleColor(const QWidget* w, QPalette::ColorRole role)
{
    return w->palette().color(role);
}

// The palette roles the frame draws with (the app theme maps its scheme onto them).
QColor onSurfaceVariant(const QWidget* w)
{
    return roleColor(w, QPalette::PlaceholderText);
}
QColor primaryColor(const QWidget* w)
{
    return roleColor(w, QPalette::Highlight);
}
QColor errorColor(const QWidget* w)
{
    return roleColor(w, QPalette::BrightText);
}

// minHeight 0: the theme's own.
QPushButton* makeButton(
    const BoomAction& action, const char* variant, bool filled, QWidget* parent, BoomSheet* sheet, int minHeight = 0)
{
    auto* button = new QPushButton(action.label, parent);
    // Style sheet selectors on a dynamic property are evaluated when the widget is polished, so
    // this has to be set before ensurePolished() below.
    button->setProperty("variant", QString::fromLatin1(variant));
    button->setCursor(Qt::PointingHandCursor);
    // The theme's style sheet sets a minimum height of its own; the frame's buttons are taller.
    button->setStyleSheet(minHeight > 0
            ? QStringLiteral("QPushButton { border-radius: 14px; min-height: %1px; }").arg(minHeight)
            : QStringLiteral("QPushButton { border-radius: 14px; }"));
    // Measured before the sheet is shown: take the style sheets' sizes now.
    button->ensurePolished();
    // Only filled buttons show the action's icon; an icon given to an outlined or text action is
    // ignored. The colour is baked into the icon, so it is picked here to contrast with the fill.
    if (filled && action.icon) {
        const QColor fg
            = qstrcmp(variant, "danger") == 0 ? QColor(Qt::white) : sheet->palette().color(QPalette::HighlightedText);
        button->setIcon(Icons::icon(*action.icon, fg, 18));
        button->setIconSize(QSize(18, 18));
    }
    // The callback is copied because the action belongs to the options passed to the constructor,
    // which are gone by the time of a click. The sheet is the connection's context object, so the
    // captured pointer is not used after the sheet is destroyed.
    auto callback = action.callback;
    QObject::connect(button, &QPushButton::clicked, sheet, [sheet, callback] {
        if (callback)
            callback(*sheet);
    });
    return button;
}

} // namespace

// Height a part wants at a given width. A null part counts as 0, which lets callers add up
// optional bars without checking, and a negative heightForWidth() falls back to the size hint.
int naturalHeight(const QWidget* w, int width)
{
    if (!w)
        return 0;
    if (w->hasHeightForWidth()) {
        const int h = w->heightForWidth(width);
        if (h >= 0)
            return h;
    }
    return w->sizeHint().height();
}

// The value is captured when the action is created, not when the button is clicked, so it cannot
// reflect later input; an action that needs current field contents must supply its own callback.
BoomAction BoomAction::closing(
    QString label, BoomActionStyle style, std::optional<QVariant> value, std::optional<IconName> icon)
{
    return BoomAction { std::move(label), [value](BoomSheet& sheet) { sheet.close(value); }, style, icon };
}

// Sorts actions into slots by storing their indices, so the result is only meaningful with the
// same, unchanged list. Primary and the two danger styles have one slot each and the first action
// wins. For outline, primary, primary, secondary the result is outlines {0}, primary 1 and
// secondaries {3}; index 2 gets no button.
BoomActionsArrangement arrangeBoomActions(const QList<BoomAction>& actions)
{
    BoomActionsArrangement a;
    for (int i = 0; i < actions.size(); ++i) {
        switch (actions[i].style) {
        case BoomActionStyle::primary:
            // This asks whether the slot is filled, not whether the index is nonzero, so an action
            // at index 0 keeps its place.
            if (!a.primary)
                a.primary = i;
            break;
        case BoomActionStyle::dangerOutline:
            if (!a.dangerOutline)
                a.dangerOutline = i;
            break;
        case BoomActionStyle::dangerFilled:
            if (!a.dangerFilled)
                a.dangerFilled = i;
            break;
        case BoomActionStyle::outline:
            a.outlines.append(i);
            break;
        case BoomActionStyle::secondary:
            a.secondaries.append(i);
            break;
        }
    }
    return a;
}

// Desktop platforms get the centered dialog at any size. The others need a shorter side of at
// least 600: 800 x 600 qualifies, 1000 x 500 does not.
bool boomUseCenteredDialogFor(BoomPlatform platform, QSizeF windowSize)
{
    switch (platform) {
    case BoomPlatform::linux_:
    case BoomPlatform::macOS:
    case BoomPlatform::windows:
        return true;
    case BoomPlatform::android:
    case BoomPlatform::fuchsia:
    case BoomPlatform::iOS:
        return qMin(windowSize.width(), windowSize.height()) >= 600;
    }
    // Reached only by a value outside the listed enumerators; the switch has no default.
    return true;
}

bool boomUseCenteredDialog(QWidget* context)
{
    // The platform is fixed to Linux here, so the window size does not affect the answer.
    return boomUseCenteredDialogFor(BoomPlatform::linux_, context ? QSizeF(context->window()->size()) : QSizeF());
}

// The parts are created from top to bottom. The builder runs when the title bar may already exist
// but the action bar does not, so it must not rely on the latter, and it must return a widget
// because the result is used at once.
BoomSheet::BoomSheet(BoomContentBuilder builder, BoomSheetOptions options)
    : m_closable(options.closable)
    , m_contentScrolls(options.contentScrolls)
    , m_actions(options.actions)
{
    setObjectName(QStringLiteral("BoomSheet"));
    setAttribute(Qt::WA_StyledBackground, false);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(36);
    shadow->setOffset(0, 10);
    shadow->setColor(QColor(0, 0, 0, 60));
    setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // A forced sheet gets no close button even if showClose is set.
    const bool wantClose = options.showClose && options.closable != BoomClosable::forced;
    // An icon alone does not create a title bar.
    const bool hasTitleBar = options.title || options.subtitle || !options.headerActions.isEmpty();
    if (hasTitleBar) {
        m_titleBar = buildTitleBar(options, wantClose);
        column->addWidget(m_titleBar);
    }

    // The insets are kept in members because heightForWidth() adds them again. They are smaller
    // next to a bar, which brings its own margin: 4 below the content plus the action bar's 12
    // makes 16, while a sheet without actions uses 20.
    m_contentTop = hasTitleBar ? 0 : 16;
    m_contentBottom = options.actions.isEmpty() ? 20 : 4;
    m_content = builder ? builder(*this) : new QWidget;
    // A name set by the builder is kept, so style sheets and lookups can still address the content
    // by it.
    m_content->setObjectName(
        m_content->objectName().isEmpty() ? QStringLiteral("BoomContent") : m_content->objectName());

    m_contentBox = new QWidget(this);
    m_contentBox->setObjectName(QStringLiteral("BoomContentBox"));
    auto* inset = new QVBoxLayout(m_contentBox);
    inset->setContentsMargins(20, m_contentTop, 20, m_contentBottom);
    inset->setSpacing(0);
    inset->addWidget(m_content);
    if (m_contentScrolls) {
        m_scroll = new QScrollArea(this);
        m_scroll->setObjectName(QStringLiteral("BoomScroll"));
        m_scroll->setWidgetResizable(true);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The panel paints the rounded surface; nothing inside may paint square over it.
        m_scroll->setStyleSheet(QStringLiteral("QScrollArea#BoomScroll, QScrollArea#BoomScroll > QWidget, "
                                               "QWidget#BoomContentBox { background: transparent; }"));
        m_scroll->viewport()->setAutoFillBackground(false);
        // The frame is as tall as its content wants; a scroll view's own minimum (room for its
        // scroll bars) would otherwise squeeze the action bar of a short prompt.
        m_scroll->setMinimumHeight(1);
        m_contentBox->setAutoFillBackground(false);
        m_scroll->setWidget(m_contentBox);
        // The stretch gives spare height to the content. When the route limits the height, the
        // scroll area can shrink and scroll while both bars stay in view.
        column->addWidget(m_scroll, 1);
    } else {
        column->addWidget(m_contentBox, 1);
    }

    if (!options.actions.isEmpty()) {
        m_actionsBar = buildActionsBar(options.actions);
        column->addWidget(m_actionsBar);
    }
    // A scroll view keeps its content's layout changes to itself: a part shown later, or a text
    // that wraps once the style sheet's font applies, would scroll inside a sheet of the old height.
    m_contentBox->installEventFilter(this);
}

// Watches the content box only. The event is passed on to the base class afterwards, so the box
// still performs its own layout.
bool BoomSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_contentBox && event->type() == QEvent::LayoutRequest && layout())
        layout()->invalidate(); // the route measures the sheet again
    return QFrame::eventFilter(watched, event);
}

QWidget* BoomSheet::buildTitleBar(const BoomSheetOptions& options, bool wantClose)
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("BoomTitleBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 16, 8, 12);
    row->setSpacing(0);
    if (options.titleIcon) {
        auto* icon = new QLabel(bar);
        icon->setObjectName(QStringLiteral("BoomTitleIcon"));
        // The pixmap is rendered for the current device pixel ratio, so it stays sharp on scaled
        // screens while occupying 24 logical pixels.
        icon->setPixmap(Icons::pixmap(*options.titleIcon, primaryColor(this), 24, devicePixelRatioF()));
        icon->setFixedSize(24, 24);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addSpacing(10);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    if (options.title) {
        auto* title = plainLabel(*options.title, bar);
        title->setObjectName(QStringLiteral("BoomTitle"));
        title->setWordWrap(true);
        QFont f = title->font();
        f.setPixelSize(20);
        f.setWeight(QFont::DemiBold);
        title->setFont(f);
        texts->addWidget(title);
    }
    if (options.subtitle) {
        auto* subtitle = plainLabel(*options.subtitle, bar);
        subtitle->setObjectName(QStringLiteral("BoomSubtitle"));
        subtitle->setWordWrap(true);
        QFont f = subtitle->font();
        f.setPixelSize(12);
        subtitle->setFont(f);
        QPalette p = subtitle->palette();
        p.setColor(QPalette::WindowText, onSurfaceVariant(this));
        subtitle->setPalette(p);
        texts->addWidget(subtitle);
    }
    row->addLayout(texts, 1);
    // Reparenting hands the caller's widgets to the title bar, which deletes them together with
    // the sheet; callers must not delete or reuse them after that.
    for (QWidget* header : options.headerActions) {
        header->setParent(bar);
        row->addSpacing(8);
        row->addWidget(header, 0, Qt::AlignTop);
    }
    // The close button also needs a title: a bar with only a subtitle or header widgets does not
    // get one.
    if (wantClose && options.title) {
        m_closeButton = new QToolButton(bar);
        m_closeButton->setObjectName(QStringLiteral("BoomCloseButton"));
        m_closeButton->setIcon(Icons::icon(IconName::close, onSurfaceVariant(this), 20));
        m_closeButton->setIconSize(QSize(20, 20));
        m_closeButton->setFixedSize(36, 36);
        m_closeButton->setToolTip(QStringLiteral("关闭"));
        m_closeButton->setCursor(Qt::PointingHandCursor);
        connect(m_closeButton, &QToolButton::clicked, this, [this] { close(); });
        row->addSpacing(4);
        row->addWidget(m_closeButton, 0, Qt::AlignTop);
    } else {
        // Without the button, this 12 plus the right margin of 8 gives 20, matching the left
        // margin.
        row->addSpacing(12);
    }
    return bar;
}

// Lays the buttons out in up to three levels: a main row with the outlined danger button, the
// outlines and the primary; a full-width filled danger button; and a centered flow of text buttons
// that wraps when the width runs out.
QWidget* BoomSheet::buildActionsBar(const QList<BoomAction>& actions)
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("BoomActionsBar"));
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(20, 12, 20, 16);
    column->setSpacing(0);

    const BoomActionsArrangement a = arrangeBoomActions(actions);
    if (a.hasMainRow()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        if (a.dangerOutline) {
            QPushButton* b = makeButton(actions[*a.dangerOutline], "dangerOutlined", false, bar, this, 48);
            b->setObjectName(QStringLiteral("BoomDangerOutline"));
            b->setMinimumSize(88, 48);
            // The fixed policy keeps this button at its hinted width, while the outlines and the
            // primary share the rest of the row through their equal stretch.
            b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            row->addWidget(b);
            row->addSpacing(12);
        }
        // Gaps are added before each outline except the first, because the danger button already
        // added its own. Danger, two outlines and a primary give danger, 12, outline, 12, outline,
        // 12, primary.
        bool first = true;
        for (int index : a.outlines) {
            if (!first)
                row->addSpacing(12);
            first = false;
            QPushButton* b = makeButton(actions[index], "outlined", false, bar, this, 50);
            b->setObjectName(QStringLiteral("BoomOutline"));
            b->setMinimumHeight(50);
            row->addWidget(b, 1);
        }
        if (a.primary) {
            // With only a danger button before it, the gap is already there; adding another would
            // double it to 24.
            if (!a.outlines.isEmpty())
                row->addSpacing(12);
            QPushButton* b = makeButton(actions[*a.primary], "filled", true, bar, this, 50);
            b->setObjectName(QStringLiteral("BoomPrimary"));
            b->setMinimumHeight(50);
            row->addWidget(b, 1);
        }
        column->addLayout(row);
    }
    if (a.dangerFilled) {
        // The gap separates this button from the main row, so it is left out when this button
        // comes first.
        if (a.hasMainRow())
            column->addSpacing(8);
        QPushButton* b = makeButton(actions[*a.dangerFilled], "danger", true, bar, this, 50);
        b->setObjectName(QStringLiteral("BoomDangerFilled"));
        b->setMinimumHeight(50);
        column->addWidget(b);
    }
    if (!a.secondaries.isEmpty()) {
        column->addSpacing(4);
        auto* wrap = new QWidget(bar);
        auto* flow = new FlowLayout(wrap, 0, 8, 0);
        flow->setAlignment(Qt::AlignHCenter);
        for (int index : a.secondaries) {
            // No height is passed, so these buttons keep the theme's own minimum instead of the 50
            // of the main ones.
            QPushButton* b = makeButton(actions[index], "text", false, wrap, this);
            b->setObjectName(QStringLiteral("BoomSecondary"));
            flow->addWidget(b);
        }
        column->addWidget(wrap);
    }
    return bar;
}

ModalRoute* BoomSheet::route() const
{
    return ModalRoute::of(this);
}

// Does nothing when the sheet is not inside a route, for example before it has been pushed.
void BoomSheet::close(std::optional<QVariant> value)
{
    if (ModalRoute* r = route())
        r->close(std::move(value));
}

// Finds the enclosing sheet by walking up the parents, starting with the widget itself; null gives
// null. Content still being built has no path to the sheet unless it was parented to it, so a
// builder should use the reference it receives.
BoomSheet* BoomSheet::of(const QWidget* widget)
{
    for (QObject* o = const_cast<QWidget*>(widget); o; o = o->parent()) {
        if (auto* sheet = qobject_cast<BoomSheet*>(o))
            return sheet;
    }
    return nullptr;
}

// Adds up the bars, the insets and the content at the width each really gets. With no bars, insets
// of 16 and 20 and content 100 high, the result is 136.
int BoomSheet::heightForWidth(int width) const
{
    int h = 0;
    h += naturalHeight(m_titleBar, width);
    // Measured as if the scroll bar took its room: a text that just fits the full width would
    // otherwise need a pixel more, bring the bar, wrap narrower and lose its last line.
    const int bar = m_scroll ? m_scroll->verticalScrollBar()->sizeHint().width() : 0;
    // The 40 is the left and right inset of 20 each set on the content box; changing those margins
    // means changing this too. At width 480 with a 14 wide scroll bar, the content is measured at
    // 426.
    h += m_contentTop + m_contentBottom + naturalHeight(m_content, width - 40 - bar);
    h += naturalHeight(m_actionsBar, width);
    return h;
}

QSize BoomSheet::sizeHint() const
{
    return QSize(kMaxWidth, heightForWidth(kMaxWidth));
}

void BoomSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Moving the edge in by half a pixel centers the 1 pixel pen on the outermost pixels, so the
    // border is neither clipped by the widget nor blurred across two.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    p.fillPath(path, palette().color(QPalette::Window));
    QColor border = palette().color(QPalette::Midlight);
    p.setPen(QPen(border, 1));
    p.drawPath(path);
}

// Shows a sheet and suspends until its route delivers a result. Everything the route needs from
// the options is read first, because they are moved into the sheet further down.
QCoro::Task<std::optional<QVariant>> showBoomSheet(
    QWidget* context, BoomContentBuilder builder, BoomSheetOptions options)
{
    ModalRoute::Options route;
    // A dismissible sheet closes on a click outside or on Esc, a prompted one on Esc only, and
    // other modes on neither.
    route.barrierDismissible = options.closable == BoomClosable::dismissible;
    route.escCloses = options.closable == BoomClosable::dismissible || options.closable == BoomClosable::prompted;
    route.maxWidth = BoomSheet::kMaxWidth;
    route.edgeMargin = 24;
    // Copied out so that the lambda does not refer to the options, which are moved from before the
    // route asks for a height. The product is truncated: a ratio of 0.5 and a host height of 801
    // give 400.
    const double ratio = options.maxHeightRatio;
    route.maxHeight = [ratio](QSize host) { return int(host.height() * ratio); };
    // The caller's window colour decides the theme: lightness below 128 counts as dark and gets a
    // denser barrier. A null context counts as light.
    const bool dark = context && context->palette().color(QPalette::Window).lightness() < 128;
    route.barrierColor = QColor(0, 0, 0, dark ? 140 : 87);

    auto* sheet = new BoomSheet(std::move(builder), std::move(options));
    ModalRoute* r = ModalHost::of(context)->push(sheet, route);
    // A form opens with the keyboard in its first field.
    QPointer<BoomSheet> shown(sheet);
    // The zero delay runs this on a later pass of the event loop, after push() has returned, so
    // the focus check sees what the host has already done.
    QTimer::singleShot(0, sheet, [shown] {
        if (!shown)
            return;
        // The host hands the keys to the sheet's first button (for Esc); only a field the sheet
        // chose itself keeps them.
        auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        if (focused && shown->isAncestorOf(focused))
            return;
        for (QLineEdit* field : shown->findChildren<QLineEdit*>()) {
            // Hidden, disabled and read-only fields are skipped because they cannot take typing;
            // if none qualifies, the focus stays where the host put it.
            if (field->isVisible() && field->isEnabled() && !field->isReadOnly()) {
                field->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    });
    co_return co_await r->result();
}

// The icon label is created empty and the text colours are left at their defaults; restyle() fills
// both in at the end, once all labels exist.
BoomMenuRow::BoomMenuRow(
    IconName icon, const QString& title, const QString& subtitle, bool danger, QWidget* trailing, QWidget* parent)
    : QFrame(parent)
    , m_icon(icon)
    , m_title(title)
    , m_danger(danger)
    , m_iconLabel(new QLabel(this))
    , m_titleLabel(plainLabel(title, this))
{
    setObjectName(QStringLiteral("BoomMenuRow"));
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 12, 8, 12);
    row->setSpacing(14);
    m_iconLabel->setFixedSize(22, 22);
    row->addWidget(m_iconLabel, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    QFont tf = m_titleLabel->font();
    tf.setPixelSize(16);
    m_titleLabel->setFont(tf);
    texts->addWidget(m_titleLabel);
    if (!subtitle.isEmpty()) {
        m_subtitleLabel = new QLabel(this);
        QFont sf = m_subtitleLabel->font();
        sf.setPixelSize(12);
        m_subtitleLabel->setFont(sf);
        m_subtitleLabel->setText(subtitle);
        m_subtitleLabel->setProperty("muted", true);
        // Plain text keeps markup characters in a subtitle from being interpreted as rich text.
        m_subtitleLabel->setTextFormat(Qt::PlainText);
        m_subtitleLabel->setMinimumWidth(10);
        // The ignored width policy stops a long subtitle from widening the row; it is cut off at
        // the space available.
        m_subtitleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(m_subtitleLabel);
    }
    row->addLayout(texts, 1);
    if (trailing) {
        // The row takes ownership of the trailing widget. The stretch on the texts pushes it to
        // the right edge.
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    restyle();
}

// An invalid colour removes the override and brings back the row's default icon colour.
void BoomMenuRow::setIconColor(QColor color)
{
    m_iconColor = color;
    restyle();
}

// Recomputes every colour from the current palette and the danger flag, so it can be called
// repeatedly. An icon colour override affects the icon alone; the title of a danger row keeps the
// error colour.
void BoomMenuRow::restyle()
{
    const QColor fg = m_danger ? errorColor(this) : palette().color(QPalette::WindowText);
    m_iconLabel->setPixmap(Icons::pixmap(m_icon, m_iconColor.isValid() ? m_iconColor : fg, 22, devicePixelRatioF()));
    QPalette p = m_titleLabel->palette();
    p.setColor(QPalette::WindowText, fg);
    m_titleLabel->setPalette(p);
    if (m_subtitleLabel) {
        QPalette sp = m_subtitleLabel->palette();
        sp.setColor(QPalette::WindowText, onSurfaceVariant(this));
        m_subtitleLabel->setPalette(sp);
    }
}

// The icon's colour is baked into its pixmap and the labels hold their own palettes, so a theme
// switch would leave them stale without this. restyle() changes only the children's palettes, so
// it does not trigger this event again.
void BoomMenuRow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QFrame::changeEvent(event);
}

void BoomMenuRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Dragging off the row before releasing cancels the tap, and other mouse buttons are ignored.
    if (rect().contains(event->position().toPoint()) && event->button() == Qt::LeftButton)
        emit tapped();
}

void BoomMenuRow::enterEvent(QEnterEvent*)
{
    m_hover = true;
    update();
}

void BoomMenuRow::leaveEvent(QEvent*)
{
    m_hover = false;
    update();
}

void BoomMenuRow::paintEvent(QPaintEvent*)
{
    // Without hover nothing is painted, so the surface behind the row shows through.
    if (!m_hover)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = palette().color(QPalette::WindowText);
    // A 5 percent tint of the text colour darkens a light theme and lightens a dark one, so no
    // separate hover colour is needed.
    c.setAlphaF(0.05f);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(path, c);
}

} // namespace veskly
