/*
 * Builds the widgets around the desktop reading page and paints their backgrounds and hairlines by
 * hand. State flows one way: the owner pushes titles, flags, colours or highlights in through
 * setInputs (setForeground on the page-turn area), and clicks leave through the std::function
 * callbacks given at construction. The top bar ties its icon buttons together by object name,
 * which picks the icon, the accent rule and the lookup result. It skips a push that changes
 * nothing, while the notes drawer rebuilds its whole list on each push. Colours are mixed from the
 * given foreground and a shared accent, so a new theme takes effect with the next push.
 */
#include "DesktopReaderChrome.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QToolButton>

#include <cmath>

#include "ReaderGlyphs.h"
#include "kit/Icons.h"
#include "kit/PlainText.h"
#include "platform/StyleColor.h"
#include "reader/core/AppTheme.h"
#include "reader/features/library/ReadingOrder.h"

namespace veskly {

namespace {

// Maps a button's object name to its icon. The names must match those given to addIconButton in
// the constructor. The bookmark and focus mode icons also change shape with the state in the
// inputs, so a change of state needs a new icon and not just a new colour.
QIcon iconFor(const QString& name, const DesktopReaderTopBar::Inputs& in, const QColor& color)
{
    if (name == QLatin1String("back"))
        return readerGlyph(ReaderGlyph::arrowBack, color, 18);
    if (name == QLatin1String("contents"))
        return Icons::icon(IconName::bookOpen, color, 18);
    if (name == QLatin1String("search"))
        return Icons::icon(IconName::search, color, 18);
    if (name == QLatin1String("typography"))
        return readerGlyph(ReaderGlyph::textFields, color, 18);
    if (name == QLatin1String("bookmark"))
        return readerGlyph(in.bookmarked ? ReaderGlyph::bookmarkFilled : ReaderGlyph::bookmark, color, 18);
    if (name == QLatin1String("notes"))
        return Icons::icon(IconName::edit, color, 18);
    // There is no test for "focusMode": a name that matches nothing above ends here too, so a new
    // button needs its own case or it shows the fullscreen glyph.
    return readerGlyph(in.focusMode ? ReaderGlyph::fullscreenExit : ReaderGlyph::fullscreen, color, 18);
}

// One entry of the notes drawer: chapter, quote and thought on lines of their own, as tall as its
// layout needs at the drawer's width; a click anywhere on it opens the highlight.
class NoteEntry : public QFrame {
public:
    NoteEntry(std::function<void()> onClick, QWidget* parent)
        : QFrame(parent)
        , m_onClick(std::move(onClick))
    {
        // The style sheet set in the drawer's setInputs selects on this name. Labels inside the
        // entry therefore do not pick up its border and hover background.
        setObjectName(QStringLiteral("noteEntry"));
        // Makes Qt repaint the entry when the pointer enters or leaves, which the :hover rule
        // relies on.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // An ignored press would travel on to the parent widgets, so the entry keeps it for itself.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    // Acts as a button does: the click counts on release, with the left button, and while the
    // pointer is still inside. Pressing here and dragging out before letting go cancels it. The
    // callback comes last because it may lead to a rebuild of the list this entry belongs to.
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        e->accept();
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onClick)
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

// The buttons below are wired from m_actions and not from the parameter, which has been moved from
// by then. The order of the addWidget calls is the order on screen, left to right.
DesktopReaderTopBar::DesktopReaderTopBar(Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("desktopReaderTopBar"));
    setFixedHeight(44);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(0);
    row->addWidget(addIconButton(QStringLiteral("back"), QStringLiteral("返回书架 (Esc)"), m_actions.back));
    row->addSpacing(2);
    row->addWidget(
        addIconButton(QStringLiteral("contents"), QStringLiteral("目录与书签 (Ctrl+1)"), m_actions.contents));
    row->addWidget(addIconButton(QStringLiteral("search"), QStringLiteral("全文搜索 (Ctrl+F)"), m_actions.search));
    row->addSpacing(12);
    m_title = plainLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("desktopReaderTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(AppTextStyles::sized(13, QFont::Medium));
    m_title->setMinimumWidth(40);
    // With the Ignored policy the length of the title has no say in the layout. Together with
    // stretch 1 the label takes whatever width the buttons leave, down to 40, so a long title is
    // shortened instead of widening the bar.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_title, 1);
    row->addSpacing(12);
    m_width = new QPushButton(this);
    m_width->setObjectName(QStringLiteral("desktopReaderWidthSwitch"));
    m_width->setCursor(Qt::PointingHandCursor);
    // A click on the bar leaves the keyboard focus where it was. The icon buttons do the same.
    m_width->setFocusPolicy(Qt::NoFocus);
    connect(m_width, &QPushButton::clicked, this, [this] {
        if (m_actions.widthMode)
            m_actions.widthMode();
    });
    row->addWidget(m_width);
    row->addWidget(
        addIconButton(QStringLiteral("typography"), QStringLiteral("字体与排版 (Aa)"), m_actions.typography));
    row->addWidget(addIconButton(QStringLiteral("bookmark"), QStringLiteral("书签 (Ctrl+D)"), m_actions.bookmark));
    row->addWidget(addIconButton(QStringLiteral("notes"), QStringLiteral("本书笔记与释义 (Ctrl+2)"), m_actions.notes));
    row->addWidget(addIconButton(QStringLiteral("focusMode"), QStringLiteral("专注模式 (F)"), m_actions.focusMode));
    // Gives the buttons their icons and styles from the default inputs, so the bar is complete
    // before the owner's first push.
    setInputs(m_inputs);
}

// Makes one icon button and registers it in m_buttons, where setInputs and button() find it by
// name. The icon is left to setInputs, because it depends on state and colour.
QToolButton* DesktopReaderTopBar::addIconButton(
    const QString& name, const QString& tooltip, const std::function<void()>& action)
{
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setToolTip(tooltip);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setIconSize(QSize(18, 18));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The action is captured by value, since the reference may not outlive this call. An empty
    // action makes the click do nothing.
    connect(b, &QToolButton::clicked, this, [action] {
        if (action)
            action();
    });
    m_buttons.append(b);
    return b;
}

// Returns null for an unknown name. The width switch is not in m_buttons, so it is reached through
// widthSwitch() instead.
QToolButton* DesktopReaderTopBar::button(const QString& name) const
{
    for (QToolButton* b : m_buttons)
        if (b->objectName() == name)
            return b;
    return nullptr;
}

// For the book "A" and chapter "B" this gives "《A》 · B"; with an empty chapter it gives just
// "《A》", without a trailing separator.
QString DesktopReaderTopBar::titleText(const QString& bookTitle, const QString& chapterTitle)
{
    const QString book = QStringLiteral("《") + bookTitle + QStringLiteral("》");
    return chapterTitle.isEmpty() ? book : book + QStringLiteral(" · ") + chapterTitle;
}

void DesktopReaderTopBar::setInputs(const Inputs& in)
{
    // The page's state changes many times while a book opens; the bar's icons and styles are made
    // again only when something it shows has changed.
    if (m_hasInputs && in == m_inputs)
        return;
    // The constructor passes m_inputs itself, which would compare equal to itself. The flag lets
    // that first call through; without it the buttons would start with no icon and no style.
    m_hasInputs = true;
    m_inputs = in;
    const QColor muted = withOpacity(in.foreground, 0.65);
    const QColor hover = withOpacity(in.foreground, 0.06);
    for (QToolButton* b : m_buttons) {
        const QString name = b->objectName();
        bool accent = false;
        bool highlighted = false;
        // Contents and notes open panels, so they get a tinted background as well as the accent
        // colour while open. Bookmark and focus mode change colour alone.
        if (name == QLatin1String("contents"))
            accent = highlighted = in.contentsOpen;
        else if (name == QLatin1String("bookmark"))
            accent = in.bookmarked;
        else if (name == QLatin1String("notes"))
            accent = highlighted = in.notesOpen;
        else if (name == QLatin1String("focusMode"))
            accent = in.focusMode;
        const QColor color = accent ? desktopReaderAccent : muted;
        b->setIcon(iconFor(name, in, color));
        // The count stands beside the icon from 1 upwards. At 0 the text is cleared and the button
        // goes back to icon only, so no "0" appears.
        const bool badge = name == QLatin1String("notes") && in.notesCount >= 1;
        b->setText(badge ? QString::number(in.notesCount) : QString());
        b->setToolButtonStyle(badge ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
        // The text colour matches the icon, so the count is tinted along with it. A highlighted
        // button keeps its accent tint under the pointer, going from 0.12 to 0.18, where the
        // others go from transparent to a faint foreground tint.
        b->setStyleSheet(
            QStringLiteral("QToolButton { border: none; border-radius: 7px; padding: 6px 8px; color: %1;"
                           " background: %2; font-size: 11px; font-weight: 600; }"
                           "QToolButton:hover { background: %3; }")
                .arg(cssColor(color),
                    highlighted ? cssColor(withOpacity(desktopReaderAccent, 0.12)) : QStringLiteral("transparent"),
                    highlighted ? cssColor(withOpacity(desktopReaderAccent, 0.18)) : cssColor(hover)));
    }
    const QString full = titleText(in.bookTitle, in.chapterTitle);
    m_title->setToolTip(plainToolTip(full));
    // The label's own text may be cut short, so the whole title is kept in this property.
    // paintEvent elides from it again, which lets the title grow back when the window widens.
    m_title->setProperty("fullText", full);
    QPalette tp = m_title->palette();
    tp.setColor(QPalette::WindowText, withOpacity(in.foreground, 0.82));
    m_title->setPalette(tp);
    // The layout may not have placed the label yet, so this width can be provisional. The lower
    // bound of 40 matches the label's minimum width, and paintEvent corrects the result later.
    const int available = qMax(40, m_title->width());
    m_title->setText(m_title->fontMetrics().elidedText(full, Qt::ElideRight, available));

    const QString label = desktopWidthModeLabel(in.widthMode);
    m_width->setText(label);
    m_width->setToolTip(QStringLiteral("切换版心宽度（当前：") + label + QStringLiteral("）"));
    m_width->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 6px; padding: 4px 8px; color: %1;"
                                          " background: transparent; font-size: 11.5px; font-weight: 500; }"
                                          "QPushButton:hover { background: %2; }")
                               .arg(cssColor(muted), cssColor(hover)));
    update();
}

// Also brings the title up to date after a resize, since a resize repaints the bar but does not
// call setInputs.
void DesktopReaderTopBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_inputs.background);
    p.setPen(QPen(withOpacity(m_inputs.foreground, 0.10), 0.8));
    // The pen is 0.8 wide and centred on the line, so an offset of 0.4 keeps it inside the widget:
    // at height 44 it runs at 43.6 and covers 43.2 to 44.
    p.drawLine(QPointF(0, height() - 0.4), QPointF(width(), height() - 0.4));
    // The title elides to the width it was given by the layout.
    const QString full = m_title->property("fullText").toString();
    // Setting the text schedules more painting. The comparison below stops that from repeating,
    // because the next pass gets the same elided string and leaves the label alone.
    const QString shown = m_title->fontMetrics().elidedText(full, Qt::ElideRight, m_title->width());
    if (shown != m_title->text())
        m_title->setText(shown);
}

DesktopEdgeTurnButton::DesktopEdgeTurnButton(bool next, std::function<void()> action, QWidget* parent)
    : QWidget(parent)
    , m_next(next)
    , m_action(std::move(action))
{
    setObjectName(next ? QStringLiteral("edgeTurnNext") : QStringLiteral("edgeTurnPrevious"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    m_animation.setDuration(140);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    // The animation drives m_opacity, and paintEvent reads it; nothing else writes it after
    // construction.
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_opacity = v.toDouble();
        update();
    });
}

void DesktopEdgeTurnButton::setForeground(const QColor& color)
{
    m_foreground = color;
    update();
}

// Starts from the opacity reached so far and not from a fixed end, so leaving halfway through a
// fade at, say, 0.5 goes from 0.5 down to 0 without a jump. The full 140 ms is used whatever the
// distance.
void DesktopEdgeTurnButton::animateTo(double target)
{
    m_animation.stop();
    m_animation.setStartValue(m_opacity);
    m_animation.setEndValue(target);
    m_animation.start();
}

void DesktopEdgeTurnButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    animateTo(0.88);
}

void DesktopEdgeTurnButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    animateTo(0);
}

// The whole area is clickable, not just the circle, and it works whatever the current opacity. A
// release outside the area does nothing.
void DesktopEdgeTurnButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_action)
        m_action();
}

void DesktopEdgeTurnButton::paintEvent(QPaintEvent*)
{
    // At rest nothing is painted at all, so the page margin shows through.
    if (m_opacity <= 0.001)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The painter's opacity multiplies with the alpha of the colours: fully faded in, the fill has
    // 0.88 × 0.10 = 0.088.
    p.setOpacity(m_opacity);
    // A circle of 40 across in the middle of the area. In an area of 60 × 400 it spans 10 to 50
    // across and 180 to 220 down.
    const QRectF circle(width() / 2.0 - 20, height() / 2.0 - 20, 40, 40);
    p.setBrush(withOpacity(m_foreground, 0.10));
    p.setPen(QPen(withOpacity(m_foreground, 0.12), 0.8));
    p.drawEllipse(circle);
    Icons::paint(p, m_next ? IconName::chevronRight : IconName::chevronLeft,
        QRectF(circle.center() - QPointF(11, 11), QSizeF(22, 22)), withOpacity(m_foreground, 0.82));
}

// Both callbacks must be set: they are called without a check for empty. The text and the colours
// that depend on the page come later from setInputs, while the icon uses the fixed accent and is
// made here.
DesktopRemoteProgressBanner::DesktopRemoteProgressBanner(
    std::function<void()> jump, std::function<void()> ignore, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktopRemoteProgressBanner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 6, 6, 6);
    row->setSpacing(0);
    m_icon = new QLabel(this);
    m_icon->setPixmap(readerGlyph(ReaderGlyph::cloudSync, desktopReaderAccent, 15).pixmap(15, 15));
    row->addWidget(m_icon);
    row->addSpacing(8);
    m_label = new QLabel(this);
    row->addWidget(m_label);
    row->addSpacing(10);
    m_jump = new QPushButton(QStringLiteral("跳转过去"), this);
    m_jump->setObjectName(QStringLiteral("remoteJump"));
    m_jump->setCursor(Qt::PointingHandCursor);
    connect(m_jump, &QPushButton::clicked, this, [jump] { jump(); });
    row->addWidget(m_jump);
    m_ignore = new QToolButton(this);
    m_ignore->setObjectName(QStringLiteral("remoteIgnore"));
    m_ignore->setToolTip(QStringLiteral("忽略"));
    m_ignore->setAutoRaise(true);
    m_ignore->setMinimumSize(26, 26);
    m_ignore->setIconSize(QSize(15, 15));
    connect(m_ignore, &QToolButton::clicked, this, [ignore] { ignore(); });
    row->addWidget(m_ignore);
}

// Takes a fraction, not a percentage, and rounds it to a whole number: 0.426 reads as 43%. The
// last percent sign has no digit after it, so arg() leaves it in the text.
QString DesktopRemoteProgressBanner::text(double fraction)
{
    return QStringLiteral("其他设备已读至 %1%").arg(qRound(fraction * 100));
}

void DesktopRemoteProgressBanner::setInputs(double fraction, const QColor& background, const QColor& foreground)
{
    m_background = background;
    m_foreground = foreground;
    m_label->setText(text(fraction));
    m_label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12.5px;").arg(cssColor(withOpacity(foreground, 0.88))));
    m_jump->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; padding: 4px 10px; color: %1;"
                       " font-size: 12.5px; font-weight: 600; }")
            .arg(desktopReaderAccent.name()));
    m_ignore->setIcon(Icons::icon(IconName::close, withOpacity(foreground, 0.55), 15));
    // Comes after the text and styles, because the size depends on them: going from 9% to 10%
    // needs a wider banner.
    adjustSize();
    update();
}

void DesktopRemoteProgressBanner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Leaves room for the outline and the shadow. With a height of 40 the panel ends at 38, and
    // the shadow, moved down by 1.5, ends at 39.5, still inside the widget.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 28));
    p.drawRoundedRect(r.translated(0, 1.5), 20, 20);
    // The shadow was drawn without a pen and lies underneath. The panel goes over it, so just the
    // lower rim of the shadow stays visible.
    p.setBrush(m_background);
    p.setPen(QPen(withOpacity(m_foreground, 0.14), 0.8));
    p.drawRoundedRect(r, 20, 20);
}

DesktopBookNotesDrawer::DesktopBookNotesDrawer(std::function<void(const QString&)> onOpen,
    std::function<void(const Highlight&)> onLocate, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , m_onOpen(std::move(onOpen))
    , m_onLocate(std::move(onLocate))
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("desktopBookNotesDrawer"));
    setFixedWidth(340);
    auto* column = new QVBoxLayout(this);
    // One pixel on the left stays free of children, so the edge line drawn in paintEvent is not
    // covered.
    column->setContentsMargins(1, 0, 0, 0);
    column->setSpacing(0);
    auto* headerRow = new QWidget(this);
    headerRow->setFixedHeight(40);
    auto* h = new QHBoxLayout(headerRow);
    h->setContentsMargins(14, 0, 14, 0);
    m_header = new QLabel(headerRow);
    m_header->setFont(AppTextStyles::sized(13, QFont::DemiBold));
    h->addWidget(m_header, 1);
    m_close = new QToolButton(headerRow);
    m_close->setToolTip(QStringLiteral("关闭面板"));
    m_close->setAutoRaise(true);
    m_close->setMinimumSize(28, 28);
    m_close->setIconSize(QSize(17, 17));
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    h->addWidget(m_close);
    column->addWidget(headerRow);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the width of the viewport, so quotes and thoughts wrap to the drawer and
    // the list scrolls vertically only.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it. Its layout is installed before that call, as QScrollArea requires.
    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("notesBody"));
    m_body->setStyleSheet(QStringLiteral("#notesBody { background: transparent; }"));
    m_bodyLayout = new QVBoxLayout(m_body);
    scroll->setWidget(m_body);
    // The viewport and the body stay unfilled, so the background painted by the drawer itself
    // shows behind the list.
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
}

// Takes the list by value, so the ordering works on a copy, and leaves the order itself to
// inReadingOrder.
QList<Highlight> DesktopBookNotesDrawer::sortedByPosition(QList<Highlight> highlights)
{
    return inReadingOrder(std::move(highlights));
}

// Throws away the old rows and builds new ones on each call, with no check for unchanged input.
// The colours are written into each row's style sheet, so a theme change needs the rebuild as much
// as a new highlight does.
void DesktopBookNotesDrawer::setInputs(
    const QList<Highlight>& highlights, const QColor& background, const QColor& foreground)
{
    m_background = background;
    m_foreground = foreground;
    const QColor muted = withOpacity(foreground, 0.58);
    m_header->setText(QStringLiteral("本书笔记 (%1)").arg(highlights.size()));
    m_header->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(foreground)));
    m_close->setIcon(Icons::icon(IconName::close, muted, 17));
    // Later, not now: the entry whose click led here may still be on the stack.
    while (QLayoutItem* item = m_bodyLayout->takeAt(0)) {
        // takeAt hands over the layout item but not its widget, so each is disposed of separately.
        // The closing stretch has no widget. Hiding comes first because deleteLater keeps the old
        // row alive until the event loop runs, and it would otherwise show among the new ones.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (highlights.isEmpty()) {
        // The margins belong to the layout, which outlives the rows, so both branches set their
        // own: 24 here for the hint, 12 for a list.
        m_bodyLayout->setContentsMargins(24, 24, 24, 24);
        auto* empty = new QLabel(QStringLiteral("鼠标拖选正文即可划线、写想法或查 AI 释义"), m_body);
        empty->setObjectName(QStringLiteral("notesEmpty"));
        empty->setWordWrap(true);
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(cssColor(muted)));
        m_bodyLayout->addWidget(empty);
        m_bodyLayout->addStretch(1);
        update();
        return;
    }
    m_bodyLayout->setContentsMargins(12, 12, 12, 12);
    m_bodyLayout->setSpacing(0);
    bool first = true;
    for (const Highlight& hl : sortedByPosition(highlights)) {
        if (!first) {
            auto* divider = new QFrame(m_body);
            divider->setFixedHeight(18);
            divider->setStyleSheet(QStringLiteral("background: transparent;"));
            auto* line = new QFrame(divider);
            // The divider has no layout, so the line is placed by hand in the middle of its 18
            // pixels. It is 400 long, more than the drawer's 340, and the divider clips it to the
            // real width.
            line->setGeometry(0, 9, 400, 1);
            line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(withOpacity(foreground, 0.10))));
            m_bodyLayout->addWidget(divider);
        }
        first = false;
        // The loop runs over a temporary sorted list, so the click handler keeps its own copy of
        // the id.
        const QString id = hl.id;
        auto* entry = new NoteEntry(
            [this, id] {
                if (m_onOpen)
                    m_onOpen(id);
            },
            m_body);
        entry->setStyleSheet(QStringLiteral("#noteEntry { border: none; border-radius: 8px; background: transparent; }"
                                            "#noteEntry:hover { background: %1; }")
                                 .arg(cssColor(withOpacity(foreground, 0.05))));
        auto* v = new QVBoxLayout(entry);
        v->setContentsMargins(6, 6, 6, 6);
        v->setSpacing(6);
        auto* top = new QHBoxLayout;
        auto* chapter = plainLabel(hl.chapterTitle.isEmpty() ? QStringLiteral("正文") : hl.chapterTitle, entry);
        chapter->setObjectName(QStringLiteral("noteChapter"));
        // A long chapter name is cut off instead of pushing the locate button out of the row.
        chapter->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        chapter->setStyleSheet(QStringLiteral("color: %1; font-size: 11.5px;").arg(cssColor(muted)));
        // Lets the mouse through to the entry underneath, so a click on the text counts as a click
        // on the entry. The quote and the thought below do the same.
        chapter->setAttribute(Qt::WA_TransparentForMouseEvents);
        top->addWidget(chapter, 1);
        if (hl.hasExplanation()) {
            auto* sparkle = new QLabel(entry);
            sparkle->setPixmap(Icons::pixmap(IconName::sparkle, desktopReaderAccent, 13));
            top->addWidget(sparkle);
            top->addSpacing(6);
        }
        // A real button inside the clickable entry: it takes its own left clicks, so locating a
        // passage does not also open the highlight.
        auto* locate = new QPushButton(QStringLiteral("定位"), entry);
        locate->setObjectName(QStringLiteral("noteLocate"));
        locate->setCursor(Qt::PointingHandCursor);
        locate->setStyleSheet(
            QStringLiteral("QPushButton { border: none; border-radius: 4px; padding: 2px 4px; color: %1;"
                           " font-size: 11px; font-weight: 600; background: transparent; }"
                           "QPushButton:hover { background: %2; }")
                .arg(desktopReaderAccent.name(), cssColor(withOpacity(desktopReaderAccent, 0.10))));
        // The callback wants the whole highlight, and the list is gone by the time of the click,
        // so the handler holds a copy.
        const Highlight copy = hl;
        connect(locate, &QPushButton::clicked, this, [this, copy] {
            if (m_onLocate)
                m_onLocate(copy);
        });
        top->addWidget(locate);
        v->addLayout(top);
        if (!hl.text.isEmpty()) {
            auto* text = plainLabel(hl.text, entry);
            text->setObjectName(QStringLiteral("noteQuote"));
            text->setWordWrap(true);
            // Caps the quote at 3 × 19 + 4 = 61 pixels, so one long highlight cannot fill the
            // drawer; text beyond that is cut off.
            text->setMaximumHeight(3 * 19 + 4);
            text->setAttribute(Qt::WA_TransparentForMouseEvents);
            text->setStyleSheet(
                QStringLiteral("color: %1; font-size: 12.5px; border-left: 2.5px solid %2; padding-left: 8px;")
                    .arg(cssColor(withOpacity(foreground, 0.86)), cssColor(withOpacity(desktopReaderAccent, 0.65))));
            v->addWidget(text);
        }
        // Shows the first thought and no later ones. The check for an empty list must come first,
        // since first() needs at least one element.
        if (!hl.notes.isEmpty() && !hl.notes.first().content.isEmpty()) {
            auto* note = plainLabel(hl.notes.first().content, entry);
            note->setObjectName(QStringLiteral("noteThought"));
            note->setWordWrap(true);
            note->setMaximumHeight(3 * 19 + 4);
            note->setAttribute(Qt::WA_TransparentForMouseEvents);
            note->setStyleSheet(QStringLiteral("color: %1; font-size: 12.5px;").arg(cssColor(foreground)));
            v->addWidget(note);
        }
        m_bodyLayout->addWidget(entry);
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading over the
    // drawer.
    m_bodyLayout->addStretch(1);
    update();
}

void DesktopBookNotesDrawer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_background);
    p.setPen(QPen(withOpacity(m_foreground, 0.10), 0.8));
    p.drawLine(QPointF(0.4, 0), QPointF(0.4, height()));
    // Separates the header, which is 40 high, from the list: the 0.8 wide line at 40.4 covers 40
    // to 40.8, just below it. The line above marks the drawer's left edge in the same way.
    p.drawLine(QPointF(0, 40.4), QPointF(width(), 40.4));
}

} // namespace veskly
