/*
 * Builds the controls and page scaffolding that the account screens share, and paints the spinner,
 * the filled button and the card by hand with QPainter. Colours come from two places:
 * accountTheme() gives the brand, border and secondary tones, while a widget's own palette decides
 * light or dark and the error colour. The text field funnels its state changes into one restyle(),
 * which reads the current state back, so a setter changes the state first and restyles last. Pages
 * are layered: buildFormPage() extends buildAccountPage(), which places bar and content through
 * centredColumnPage() and returns an empty column for the caller to fill. The controls only emit
 * signals; leaving a page is up to whoever connects them.
 */
#include "account/ui/AccountWidgets.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "account/lifecycle/OrvellAccount.h"
#include "account/providers/AccountContainer.h"
#include "account/utils/AccountErrors.h"
#include "platform/widgets/PageStack.h"
#include "platform/widgets/StyleColor.h"

namespace veskly {

namespace {

// Errors use the palette's BrightText role, so a theme that changes that role changes the error
// text and the error border together.
QColor errorColor(const QWidget* w)
{
    return w->palette().color(QPalette::BrightText);
}

} // namespace

// Turns a null container into an exception, so callers can use the reference without a check of
// their own.
AccountContainer& accountContainer()
{
    AccountContainer* container = OrvellAccount::container();
    if (!container)
        throw StateError(QStringLiteral("OrvellAccount 未初始化，请使用 runOrvellApp() 启动"));
    return *container;
}

OrvellAccountTheme accountTheme()
{
    // The configuration is read only once the layer is launched; before that a default-built theme
    // lets widgets be constructed anyway.
    return OrvellAccount::isLaunched() ? OrvellAccount::config().theme : OrvellAccountTheme {};
}

bool isDarkTheme(const QWidget* widget)
{
    // Lightness runs from 0 to 255 and the split is at the middle: a window colour of #202020
    // gives 32 and counts as dark, #F5F5F5 gives 245 and counts as light.
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

// Does nothing when no page stack is found for the page.
void popPage(QWidget* page)
{
    if (PageStack* stack = PageStack::of(page))
        stack->popPage(page);
}

QLabel* accountText(const QString& text, int pixelSize, QFont::Weight weight, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text keeps markup literal: a string holding "<b>" shows those characters instead of
    // turning bold.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    label->setFont(f);
    return label;
}

// Works on a copy of the widget's palette and sets two roles, because a QLabel draws with
// WindowText while input widgets draw with Text. The other roles stay as they were.
void setTextColor(QWidget* label, const QColor& color)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    label->setPalette(p);
}

// ProgressRing ---------------------------------------------------------------------------------------

ProgressRing::ProgressRing(int diameter, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_spin(new QVariantAnimation(this))
{
    setFixedSize(diameter, diameter);
    // Clicks pass through the ring to the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(900);
    // A loop count of -1 repeats without end, one turn every 900 ms; showEvent() and hideEvent()
    // are what start and stop it, so a hidden ring causes no repaints.
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ProgressRing::setColor(QColor color)
{
    m_color = color;
    update();
}

void ProgressRing::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_spin->start();
}

void ProgressRing::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_spin->stop();
}

void ProgressRing::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke grows with the ring but never falls below 2 px: a diameter of 20 gives about 2.2,
    // a diameter of 12 gives 2. Insetting the box by a full stroke keeps the round caps inside the
    // widget.
    const double stroke = qMax(2.0, width() / 9.0);
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    const QColor color = m_color.isValid() ? m_color : palette().color(QPalette::Highlight);
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // drawArc() counts in sixteenths of a degree, with positive angles running counter-clockwise,
    // so the minus sign makes the arc turn clockwise. At 90 degrees the start is -1440; the span
    // stays at 270 degrees, which leaves a quarter open.
    const int start = int(-m_spin->currentValue().toDouble() * 16);
    p.drawArc(box, start, 270 * 16);
}

// BusyButton -----------------------------------------------------------------------------------------

BusyButton::BusyButton(const QString& label, QWidget* parent)
    : QPushButton(label, parent)
    , m_ring(new ProgressRing(20, Qt::white, this))
{
    // The theme's style sheet gives buttons a height of its own.
    setStyleSheet(QStringLiteral("QPushButton { min-height: 50px; max-height: 50px; padding: 0; }"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // An explicit hide keeps the ring from appearing together with the button; from here on only
    // updateState() changes its visibility.
    m_ring->hide();
    m_color = accountTheme().primary;
    QFont f = font();
    f.setPixelSize(16);
    f.setWeight(QFont::DemiBold);
    setFont(f);
}

// Busy also means disabled, which blocks a second click or key press while work is running. Note
// that setBusy(false) enables the button whatever its state was before, so a caller that wants it
// disabled for another reason must call setEnabled(false) afterwards.
void BusyButton::setBusy(bool busy)
{
    m_busy = busy;
    updateState();
}

void BusyButton::setDisabledOpacity(double opacity)
{
    m_disabledOpacity = opacity;
    update();
}

void BusyButton::setColor(QColor color)
{
    m_color = color;
    update();
}

void BusyButton::setRadius(double radius)
{
    m_radius = radius;
    update();
}

void BusyButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    // The opacity depends on the enabled state, so a direct setEnabled() from outside needs a
    // repaint too.
    if (event->type() == QEvent::EnabledChange)
        update();
}

void BusyButton::updateState()
{
    setEnabled(!m_busy);
    m_ring->setVisible(m_busy);
    m_ring->move((width() - m_ring->width()) / 2, (height() - m_ring->height()) / 2);
    update();
}

// Replaces the style's drawing completely; the style sheet from the constructor matters only for
// the height.
void BusyButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(m_disabledOpacity);
    // Pressed wins over hovered, and a disabled button gets neither tint, only the reduced opacity
    // set above.
    QColor fill = m_color;
    if (isEnabled() && isDown())
        fill = fill.darker(112);
    else if (isEnabled() && underMouse())
        fill = fill.lighter(106);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    p.fillPath(path, fill);
    if (m_busy) {
        // The button may have been resized since updateState() placed the ring, so it is centred
        // again here: in a button 300 by 50 the ring of 20 sits at (140, 15). The label is
        // skipped, and the ring paints itself as a child widget, so the button's reduced opacity
        // does not dim it.
        m_ring->move((width() - m_ring->width()) / 2, (height() - m_ring->height()) / 2);
        return;
    }
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus() && isEnabled()) {
        p.setOpacity(0.5);
        p.setPen(QPen(Qt::white, 1.5));
        // The focus outline is inset by 3 and its radius shrinks by the same 3 (14 becomes 11),
        // which keeps it parallel to the button's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), m_radius - 3, m_radius - 3);
    }
}

// AccountTextField -----------------------------------------------------------------------------------

AccountTextField::AccountTextField(const QString& label, IconName icon, QWidget* parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_caption(new QLabel(label, this))
    , m_edit(new QLineEdit(this))
    , m_error(new QLabel(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QFont captionFont = m_caption->font();
    captionFont.setPixelSize(13);
    captionFont.setWeight(QFont::Medium);
    m_caption->setFont(captionFont);
    column->addWidget(m_caption);
    m_edit->setMinimumHeight(46);
    // The caption is a separate label, so the input is given the name itself for screen readers.
    m_edit->setAccessibleName(label);
    QFont editFont = m_edit->font();
    editFont.setPixelSize(15);
    m_edit->setFont(editFont);
    // The filter lets eventFilter() see the input's own resizes, which the layout causes and which
    // move the trailing widget.
    m_edit->installEventFilter(this);
    column->addWidget(m_edit);
    m_error->setWordWrap(true);
    QFont errorFont = m_error->font();
    errorFont.setPixelSize(12);
    m_error->setFont(errorFont);
    m_error->hide();
    column->addWidget(m_error);
    restyle();
}

QString AccountTextField::text() const
{
    return m_edit->text();
}

void AccountTextField::setText(const QString& text)
{
    m_edit->setText(text);
}

// The error label's text is the error state itself: restyle() tests it for emptiness to pick the
// border, so the text must be set before restyling.
void AccountTextField::setError(const QString& error)
{
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
    restyle();
}

QString AccountTextField::error() const
{
    return m_error->text();
}

void AccountTextField::setEditable(bool editable)
{
    m_edit->setReadOnly(!editable);
    // Without focus, a fixed value is skipped by Tab and cannot be clicked into. The restyle that
    // follows picks the fill from the read-only flag.
    m_edit->setFocusPolicy(editable ? Qt::StrongFocus : Qt::NoFocus);
    restyle();
}

void AccountTextField::makePassword()
{
    m_edit->setEchoMode(QLineEdit::Password);
    m_eye = new QToolButton(m_edit);
    m_eye->setObjectName(QStringLiteral("PasswordEye"));
    m_eye->setCursor(Qt::PointingHandCursor);
    m_eye->setToolTip(QStringLiteral("显示密码"));
    m_eye->setFocusPolicy(Qt::NoFocus);
    m_eye->setIconSize(QSize(20, 20));
    connect(m_eye, &QToolButton::clicked, this, [this] {
        // Read before the switch, so `hidden` describes the old mode: when it was true the text is
        // now visible and the tooltip offers to hide it.
        const bool hidden = m_edit->echoMode() == QLineEdit::Password;
        m_edit->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
        m_eye->setToolTip(hidden ? QStringLiteral("隐藏密码") : QStringLiteral("显示密码"));
        restyle();
    });
    // The eye takes the field's single trailing slot, so a later setTrailing() puts another widget
    // in charge of that slot. The restyle after it gives the eye its first icon.
    setTrailing(m_eye);
    restyle();
}

bool AccountTextField::isTextHidden() const
{
    return m_edit->echoMode() == QLineEdit::Password;
}

void AccountTextField::setTrailing(QWidget* trailing)
{
    m_trailing = trailing;
    trailing->setParent(m_edit);
    // setParent() hides a widget, so it has to be shown again.
    trailing->show();
    placeTrailing();
}

void AccountTextField::placeTrailing()
{
    if (!m_trailing)
        return;
    // The trailing widget gets its size hint but at least 32 by 32. With a hint of 32 in an input
    // 300 by 46 it lands at (262, 7), and the right text margin becomes 36 so that typed text
    // stops short of it.
    const QSize hint = m_trailing->sizeHint().expandedTo(QSize(32, 32));
    m_trailing->resize(hint);
    m_trailing->move(m_edit->width() - hint.width() - 6, (m_edit->height() - hint.height()) / 2);
    m_edit->setTextMargins(0, 0, hint.width() + 4, 0);
}

bool AccountTextField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && event->type() == QEvent::Resize)
        placeTrailing();
    // The resize is only observed; the event still reaches the input.
    return QWidget::eventFilter(watched, event);
}

void AccountTextField::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Colours follow a change of theme; restyling touches only the children.
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void AccountTextField::restyle()
{
    const bool dark = isDarkTheme(this);
    const OrvellAccountTheme theme = accountTheme();
    const QColor secondary = theme.textSecondary(dark);
    m_caption->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(secondary)));
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(errorColor(this))));
    const bool hasError = !m_error->text().isEmpty();
    // darker() with a factor under 100 lightens: on a dark theme 60 raises a brightness of 60 to
    // about 100, and on a light one 130 lowers 234 to 180. Either way the border stands out more
    // than the theme's soft one.
    const QColor border = hasError ? errorColor(this) : theme.softBorder(dark).darker(dark ? 60 : 130);
    // The focus border keeps the error colour too, so focusing a faulty input does not hide its
    // state.
    const QColor focus = hasError ? errorColor(this) : theme.primary;
    // A fixed value sits on a neutral tint.
    const QColor fill = m_edit->isReadOnly() ? (dark ? withOpacity(Qt::white, 0.06) : withOpacity(Qt::black, 0.035))
                                             : palette().color(QPalette::Base);
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 12px; padding: 0 10px;"
                                         " background: %2; }"
                                         "QLineEdit:focus { border: 1.5px solid %3; }")
                              .arg(cssColor(border), cssColor(fill), cssColor(focus)));
    // The leading icon, in the secondary text colour.
    for (QAction* action : m_edit->actions())
        m_edit->removeAction(action);
    // restyle() runs many times, so the old actions are removed first; otherwise each run would
    // add one more icon. That also drops any action a caller has added through edit(). The
    // trailing widget is a child, not an action, and stays.
    m_edit->addAction(Icons::icon(m_icon, secondary, 20), QLineEdit::LeadingPosition);
    if (m_eye)
        m_eye->setIcon(Icons::icon(isTextHidden() ? IconName::eyeOff : IconName::eye, secondary, 20));
}

// AccountPageBar -------------------------------------------------------------------------------------

AccountPageBar::AccountPageBar(const QString& title, bool withBack, QWidget* parent)
    : QWidget(parent)
    , m_title(new QLabel(title, this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(6);
    const QColor fg = palette().color(QPalette::WindowText);
    if (withBack) {
        m_back = new QToolButton(this);
        m_back->setObjectName(QStringLiteral("AccountPageBack"));
        m_back->setIcon(Icons::icon(IconName::chevronLeft, fg, 22));
        m_back->setIconSize(QSize(22, 22));
        m_back->setToolTip(QStringLiteral("返回 (Esc)"));
        m_back->setCursor(Qt::PointingHandCursor);
        row->addWidget(m_back);
        connect(m_back, &QToolButton::clicked, this, &AccountPageBar::backPressed);
    } else {
        row->addSpacing(8);
    }
    m_title->setObjectName(QStringLiteral("AccountPageTitle"));
    QFont f = m_title->font();
    f.setPixelSize(17);
    f.setWeight(QFont::DemiBold);
    m_title->setFont(f);
    // The title takes all the spare width, which pushes widgets from addTrailing() to the right
    // end.
    row->addWidget(m_title, 1);
    setMinimumHeight(52);
}

void AccountPageBar::addTrailing(QWidget* widget)
{
    widget->setParent(this);
    layout()->addWidget(widget);
}

// LinkLabel ------------------------------------------------------------------------------------------

LinkLabel::LinkLabel(const QString& text, QColor color, int pixelSize, QWidget* parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setPixelSize(pixelSize);
    setFont(f);
    setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // The click counts on release and only inside the label, so a user can press, drag off and let
    // go without opening anything.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

// RoundedCard ----------------------------------------------------------------------------------------

RoundedCard::RoundedCard(QWidget* parent)
    : QFrame(parent)
{
}

// Switches back to a flat fill; whichever of setColors() and setGradient() ran last decides the
// look.
void RoundedCard::setColors(QColor fill, QColor border, double radius)
{
    m_fill = fill;
    m_border = border;
    m_radius = radius;
    m_gradient = false;
    update();
}

// Clears the border but keeps the radius, so call setColors() first when a gradient card needs a
// radius other than the default.
void RoundedCard::setGradient(QColor from, QColor to)
{
    m_fill = from;
    m_gradientTo = to;
    m_gradient = true;
    m_border = QColor();
    update();
}

void RoundedCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px border on pixel centres, where it is drawn sharp and is
    // not clipped at the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, m_radius, m_radius);
    if (m_gradient) {
        QLinearGradient gradient(box.topLeft(), box.bottomRight());
        gradient.setColorAt(0, m_fill);
        gradient.setColorAt(1, m_gradientTo);
        p.fillPath(path, gradient);
    } else if (m_fill.isValid()) {
        p.fillPath(path, m_fill);
    }
    if (m_border.isValid() && m_border.alpha() > 0) {
        p.setPen(QPen(m_border, 1));
        p.drawPath(path);
    }
}

void RoundedCard::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

// Page layout ----------------------------------------------------------------------------------------

QWidget* centredColumnPage(QWidget* page, QWidget* content, int maxWidth, bool scrolls)
{
    auto* holder = new QWidget(page);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    content->setParent(holder);
    content->setMaximumWidth(maxWidth);
    // The factors 1:100:1 give the content nearly all the width until it reaches maxWidth, and
    // then the side stretches share the rest. With a limit of 440, a page 400 wide leaves about 4
    // px on each side and one 1040 wide leaves 300.
    row->addWidget(content, 100);
    row->addStretch(1);
    if (!scrolls)
        return holder;
    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(holder);
    // Must come after setWidget(), which turns the widget's background filling on. With it off
    // here and on the viewport, the page's own background shows through.
    holder->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

AccountPageFrame buildAccountPage(QWidget* page, const QString& title, int maxWidth, QMargins margins)
{
    page->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The bar keeps to the content's column, so the title stands over what it names.
    auto* bar = new AccountPageBar(title, true, page);
    layout->addWidget(centredColumnPage(page, bar, maxWidth, false));
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), page);
    // Limits Esc to the page that holds the keyboard focus, so other pages in the same window do
    // not react to it.
    esc->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(esc, &QShortcut::activated, bar, [bar] {
        if (bar->backButton() && bar->backButton()->isVisible())
            Q_EMIT bar->backPressed();
    });
    // Created without a parent; centredColumnPage() gives it one. The bar above is placed outside
    // the scroll area and so stays put while the content scrolls.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(margins);
    column->setSpacing(0);
    layout->addWidget(centredColumnPage(page, content, maxWidth), 1);
    return { bar, column };
}

// Both labels start empty and the caller sets their texts. The gaps are explicit because the
// columns from buildAccountPage() have no spacing of their own.
FormHeading addFormHeading(QVBoxLayout* column, QWidget* parent)
{
    const bool dark = isDarkTheme(parent);
    QLabel* title = accountText(QString(), 26, QFont::Bold, parent);
    title->setObjectName(QStringLiteral("FormTitle"));
    column->addWidget(title);
    column->addSpacing(8);
    QLabel* subtitle = accountText(QString(), 14, QFont::Normal, parent);
    subtitle->setObjectName(QStringLiteral("FormSubtitle"));
    setTextColor(subtitle, accountTheme().textSecondary(dark));
    column->addWidget(subtitle);
    column->addSpacing(28);
    return { title, subtitle };
}

FormPageFrame buildFormPage(QWidget* page)
{
    // The bar's title stays empty since the form's large heading takes its place. The margins lie
    // inside the 440 limit, so the fields get at most 440 - 24 - 24 = 392.
    const AccountPageFrame frame = buildAccountPage(page, QString(), 440, QMargins(24, 12, 24, 24));
    QWidget* form = frame.column->parentWidget();
    const FormHeading heading = addFormHeading(frame.column, form);
    return { frame.bar, frame.column, form, heading.title, heading.subtitle };
}

// Only the returned copy is trimmed: " a@b " yields "a@b" while the field keeps its spaces. The
// test is just for an "@", so "a@" passes as well, and blank input fails.
std::optional<QString> takeEmail(AccountTextField* field)
{
    const QString email = field->text().trimmed();
    if (email.isEmpty() || !email.contains(QLatin1Char('@'))) {
        field->setError(QStringLiteral("请输入有效邮箱"));
        return std::nullopt;
    }
    field->setError({});
    return email;
}

AccountTextField* makeEmailField(QWidget* parent)
{
    auto* field = new AccountTextField(QStringLiteral("邮箱"), IconName::mail, parent);
    // These are hints for input methods such as on-screen keyboards and do not validate what is
    // typed; takeEmail() does the checking.
    field->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    return field;
}

} // namespace veskly
