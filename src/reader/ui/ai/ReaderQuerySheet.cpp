/*
 * Presents an AI query about a passage as a bottom sheet with a list of questions and answers and
 * a bar for follow-ups. The session holds the conversation: buttons and the bar pass input to it,
 * and its change signal, like that of the settings, makes rebuild() replace the whole list. The
 * sheet's height is a share of the host's; dragging, focus and the animation all change it through
 * setSheetSize(), which has the route lay out again and so ask the callback set in show(). The
 * first query starts one event loop turn after construction.
 */
#include "ReaderQuerySheet.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "kit/Icons.h"
#include "kit/ModalHost.h"
#include "kit/PlainText.h"
#include "kit/SnackBar.h"
#include "platform/StyleColor.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/ui/ai/AiSettingsBottomSheet.h"
#include "reader/ui/parts/Routes.h"

namespace veskly {

namespace {

const QColor kAccent(0xBC, 0x51, 0x3B);
// From this share of its range on the sheet counts as full height: square corners, clear of the top inset.
constexpr double kFullHeightSize = 0.95;
constexpr int kCornerRadius = 24;

QLabel* textLabel(const QString& text, const QColor& color, int px = 14, bool wrap = true)
{
    auto* label = plainLabel(text);
    label->setWordWrap(wrap);
    QFont font = label->font();
    font.setPixelSize(px);
    label->setFont(font);
    // QColor::name() writes only red, green and blue, so colours that may be translucent go
    // through cssColor() instead.
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
    return label;
}

QToolButton* iconButton(IconName icon, const QString& tip, const QColor& color)
{
    auto* button = new QToolButton;
    button->setIcon(Icons::icon(icon, color, 20));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}

} // namespace

// The bar knows nothing of the session. It reports focus and send requests by signal, and is told
// through setState() whether sending is possible.
ReaderFollowUpInputBar::ReaderFollowUpInputBar(QColor text, QColor hint, QColor fill, QColor border, QWidget* parent)
    : QFrame(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 12);
    m_field = new QPlainTextEdit;
    m_field->setObjectName(QStringLiteral("followUpField"));
    m_field->setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; background: %2; border: 1px solid %3; "
                                          "border-radius: 18px; padding: 6px 10px; }")
                               .arg(cssColor(text), cssColor(fill), cssColor(border)));
    QPalette palette = m_field->palette();
    // The hint has its own palette role, so its colour can differ from that of the typed text set
    // in the style sheet.
    palette.setColor(QPalette::PlaceholderText, hint);
    m_field->setPalette(palette);
    const int line = m_field->fontMetrics().lineSpacing();
    // Equal minimum and maximum fix the height: with a line spacing of 20 px, one line gives 44
    // px. The 24 px are the allowance for padding and border, and the textChanged handler must use
    // the same number or the field jumps at the first key.
    m_field->setMinimumHeight(line + 24);
    m_field->setMaximumHeight(line + 24);
    // Focus events go to the field, not to this frame, so the frame has to watch them through a
    // filter.
    m_field->installEventFilter(this);
    m_send = new QToolButton;
    m_send->setToolTip(QStringLiteral("发送追问"));
    m_send->setFixedSize(40, 40);
    m_send->setIcon(Icons::icon(IconName::chevronRight, Qt::white, 20));
    m_send->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 20px; } "
                                         "QToolButton:disabled { background: %2; }")
                              .arg(kAccent.name(), cssColor(withAlpha(kAccent, 0.35))));
    row->addWidget(m_field, 1);
    row->addWidget(m_send, 0, Qt::AlignBottom);
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        // Grows from one to four lines.
        const int lines = qBound(1, int(m_field->document()->size().height()), 4);
        // A plain text edit gives its document height in lines, not pixels, which is why it can be
        // multiplied by the line spacing. At 20 px, three lines make 84 px; six are clamped to
        // four and make 104 px, and the field scrolls from there.
        const int height = m_field->fontMetrics().lineSpacing() * lines + 24;
        m_field->setMinimumHeight(height);
        m_field->setMaximumHeight(height);
        update();
    });
    // The text goes out untrimmed and stays in the field. The sheet clears it only when the
    // session reports the follow-up as sent, so a question that was not taken is not lost.
    connect(m_send, &QToolButton::clicked, this, [this] { Q_EMIT send(m_field->toPlainText()); });
    update();
}

// The two flags are separate: canSend gates the button, while isBusy only changes the hint. The
// reader can go on typing during an answer.
void ReaderFollowUpInputBar::setState(bool canSend, bool isBusy)
{
    m_canSend = canSend;
    m_busy = isBusy;
    update();
}

// Hides QWidget::update() for calls inside this class: it sets the hint and the button state
// rather than asking for a repaint.
void ReaderFollowUpInputBar::update()
{
    m_field->setPlaceholderText(
        m_busy ? QStringLiteral("伴读回复中，可先想好下一问...") : QStringLiteral("继续追问..."));
    m_send->setEnabled(m_canSend && !m_field->toPlainText().trimmed().isEmpty());
}

bool ReaderFollowUpInputBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::FocusIn) {
        // Focus coming back with the window or out of a menu is not the reader reaching for the field.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            Q_EMIT focused();
    }
    // The event is passed on and not consumed, so the field still takes the focus as usual.
    return QFrame::eventFilter(watched, event);
}

// Builds the fixed parts once: handle, header, passage card, scroll area and bar. Only the list
// inside the scroll area is rebuilt later, so the bar keeps its half-typed text through every
// change of the session.
ReaderQuerySheet::ReaderQuerySheet(ReaderQueryInputs inputs, std::function<void(const QString&)> onSearch,
    ReaderSkin skin, SettingsController& settings, QWidget* parent)
    : QFrame(parent)
    , m_session(std::make_unique<ReaderQuerySession>(std::move(inputs), settings))
    , m_onSearch(std::move(onSearch))
    , m_skin(std::move(skin))
    , m_settings(settings)
{
    const QColor fg = QColor::fromRgb(m_skin.foreground);
    const QColor secondary = withAlpha(fg, 0.6);
    // The fourth number is alpha out of 255, so this is a faint wash: about 8 % white on a dark
    // skin, 4 % black on a light one. buildLine() repeats the pair for the question bubbles;
    // change both together.
    const QColor fill = m_skin.isDark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 10);
    const QColor border = withAlpha(fg, 0.1);
    setObjectName(QStringLiteral("readerQuerySheet"));
    // paintEvent() draws the ground itself. An automatic fill would also colour the area outside
    // the rounded corners.
    setAutoFillBackground(false);

    auto* column = m_column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    m_handle = new QWidget;
    m_handle->setObjectName(QStringLiteral("sheetDragHandle"));
    m_handle->setFixedHeight(18);
    m_handle->setCursor(Qt::SizeVerCursor);
    auto* handleRow = new QHBoxLayout(m_handle);
    handleRow->setContentsMargins(0, 8, 0, 6);
    auto* pill = new QFrame;
    pill->setFixedSize(36, 4);
    // Lets presses on the pill fall through to the handle, whose event filter runs the drag.
    pill->setAttribute(Qt::WA_TransparentForMouseEvents);
    pill->setStyleSheet(
        QStringLiteral("QFrame { background: %1; border-radius: 2px; }").arg(cssColor(withAlpha(fg, 0.25))));
    handleRow->addWidget(pill, 0, Qt::AlignCenter);
    m_handle->installEventFilter(this);
    column->addWidget(m_handle);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 0, 12, 0);
    auto* spark = new QLabel;
    spark->setPixmap(Icons::pixmap(IconName::sparkle, kAccent, 20));
    m_modeChip = new QPushButton;
    m_modeChip->setToolTip(QStringLiteral("切换查询模式"));
    m_modeChip->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; "
                                             "border-radius: 12px; padding: 3px 10px; }")
                                  .arg(cssColor(fg), cssColor(fill), cssColor(border)));
    auto* search = iconButton(IconName::search, QStringLiteral("搜全书"), fg);
    auto* close = iconButton(IconName::close, QStringLiteral("关闭"), fg);
    header->addWidget(spark);
    header->addWidget(m_modeChip);
    header->addStretch(1);
    header->addWidget(search);
    header->addWidget(close);
    column->addLayout(header);

    auto* card = new QFrame;
    card->setStyleSheet(QStringLiteral("QFrame { background: %1; border-radius: 12px; }").arg(cssColor(fill)));
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(14, 10, 14, 10);
    // Read from the session because the constructor's own argument was moved into it in the
    // initialiser list.
    const QString passage = QStringLiteral("“") + m_session->inputs().text + QStringLiteral("”");
    auto* passageLabel = textLabel(passage, fg, 15);
    // Shows two lines at most: with a spacing of 20 px the limit is 42 px. This cuts only the
    // display; the session keeps the full text, and the book search uses that.
    passageLabel->setMaximumHeight(passageLabel->fontMetrics().lineSpacing() * 2 + 2);
    cardColumn->addWidget(passageLabel);
    if (!m_session->inputs().chapterTitle.isEmpty())
        cardColumn->addWidget(textLabel(m_session->inputs().chapterTitle, secondary, 12, false));
    auto* cardBox = new QHBoxLayout;
    cardBox->setContentsMargins(16, 0, 16, 0);
    cardBox->addWidget(card);
    column->addLayout(cardBox);

    m_scroll = new QScrollArea;
    // Lets the list follow the width of the viewport, which the wrapping labels need to break
    // their lines.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scroll->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 6px; margin: 2px 2px 2px 0; } "
                       "QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 32px; } "
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; } "
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(cssColor(withAlpha(fg, 0.2))));
    m_list = new QWidget;
    m_list->setStyleSheet(QStringLiteral("background: transparent;"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(16, 8, 16, 8);
    m_listLayout->setSpacing(12);
    m_scroll->setWidget(m_list);
    column->addWidget(m_scroll, 1);

    m_bar = new ReaderFollowUpInputBar(fg, secondary, fill, border);
    column->addWidget(m_bar);

    // Stopping this animation midway does not emit finished(), so a drag that interrupts it keeps
    // the height reached and does not jump to the end value.
    m_sizeAnimation = new QVariantAnimation(this);
    m_sizeAnimation->setDuration(250);
    m_sizeAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_sizeAnimation, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { setSheetSize(value.toDouble()); });
    // Interpolation may stop a hair short of the end; the sheet rests exactly on it.
    connect(m_sizeAnimation, &QVariantAnimation::finished, this,
        [this] { setSheetSize(m_sizeAnimation->endValue().toDouble()); });
    // Runs from where the list stood to its end as it is now, so the end is reached also while
    // the sheet grows under it.
    m_scrollAnimation = new QVariantAnimation(this);
    m_scrollAnimation->setDuration(250);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutQuad);
    m_scrollAnimation->setStartValue(0.0);
    m_scrollAnimation->setEndValue(1.0);
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        QScrollBar* bar = m_scroll->verticalScrollBar();
        // The target is worked out anew at each step. From 100 with a maximum of 500, half way
        // gives 300; if the maximum has grown to 700 by the last step, the bar still ends on 700.
        bar->setValue(m_scrollStart + int(std::lround((bar->maximum() - m_scrollStart) * value.toDouble())));
    });
    connect(m_bar, &ReaderFollowUpInputBar::focused, this, &ReaderQuerySheet::onFocusChanged);

    connect(m_session.get(), &ReaderQuerySession::changed, this, &ReaderQuerySheet::rebuild);
    connect(m_session.get(), &ReaderQuerySession::scrollToBottomRequested, this, &ReaderQuerySheet::scrollToBottom);
    connect(m_session.get(), &ReaderQuerySession::followUpSent, this, [this] {
        m_bar->field()->clear();
        // With the focus dropped, the next click into the field is a new FocusIn, so the bar emits
        // focused() again and the sheet grows and scrolls for it.
        m_bar->field()->clearFocus();
    });
    connect(m_session.get(), &ReaderQuerySession::persistFailed, this,
        [this](const QString& message) { showSnackBar(this, message); });
    // A key saved in the settings form or a newly chosen mode shows up through this, with no call
    // from the code that changed it.
    connect(&m_settings, &SettingsController::changed, this, &ReaderQuerySheet::rebuild);
    connect(m_bar, &ReaderFollowUpInputBar::send, this, [this](const QString& text) { m_session->sendFollowUp(text); });
    connect(m_modeChip, &QPushButton::clicked, this, [this] { showModePicker(); });
    connect(close, &QToolButton::clicked, this, [this] {
        if (ModalRoute* route = ModalRoute::of(this))
            route->close();
    });
    connect(search, &QToolButton::clicked, this, [this] {
        // Callback and text are copied to locals before the route closes, because closing may take
        // the sheet and its members with it. The search then starts after the close.
        const auto onSearch = m_onSearch;
        const QString text = m_session->inputs().text;
        if (ModalRoute* route = ModalRoute::of(this))
            route->close();
        if (onSearch)
            onSearch(text);
    });
    rebuild();
    // Waits one turn of the event loop so that the caller can put the new sheet into its route
    // first. With the sheet as context, the call is dropped if the sheet is deleted before then.
    QTimer::singleShot(0, this, [this] { m_session->startQueryIfConfigured(); });
}

// This runs while the members still exist. The animations are child objects, which QObject deletes
// only after the members are gone, so they are halted here before their slots could reach a
// destroyed part.
ReaderQuerySheet::~ReaderQuerySheet()
{
    m_sizeAnimation->stop();
    m_scrollAnimation->stop();
    m_session->close();
}

// The pixels that a size of 1.0 stands for when a drag is converted: the route's height, else the
// parent's, else the sheet's own.
int ReaderQuerySheet::availableHeight() const
{
    if (const ModalRoute* route = ModalRoute::of(this))
        return route->height();
    return parentWidget() ? parentWidget()->height() : height();
}

int ReaderQuerySheet::topInset() const
{
    // A desktop window keeps no strip of its client area for system bars: nothing to stay below.
    return 0;
}

// Drag and animation both end here, so the limits are kept in one place. An unchanged size returns
// early and spares a layout pass, for instance while the pointer moves on beyond a limit.
void ReaderQuerySheet::setSheetSize(double size)
{
    size = std::clamp(size, kMinSheetSize, kMaxSheetSize);
    if (size == m_sheetSize)
        return;
    // Stored before relayout(), because the route's height callback reads the size back through
    // sheetSize().
    m_sheetSize = size;
    if (ModalRoute* route = ModalRoute::of(this))
        route->relayout();
    onSheetSizeChanged();
}

// Starts from the size the sheet has now, so a new target given midway continues without a jump.
// If the sheet already has that size, nothing runs.
void ReaderQuerySheet::animateSheetSize(double size)
{
    m_sizeAnimation->stop();
    if (size == m_sheetSize)
        return;
    m_sizeAnimation->setStartValue(m_sheetSize);
    m_sizeAnimation->setEndValue(size);
    m_sizeAnimation->start();
}

void ReaderQuerySheet::onSheetSizeChanged()
{
    const bool fullHeight = m_sheetSize >= kFullHeightSize;
    if (fullHeight == m_fullHeight)
        return;
    m_fullHeight = fullHeight;
    m_column->setContentsMargins(0, fullHeight ? topInset() : 0, 0, 0);
    // The corner radius depends on m_fullHeight, so the background has to be painted again.
    update();
    Q_EMIT fullHeightChanged(fullHeight);
}

void ReaderQuerySheet::onFocusChanged()
{
    if (!ModalRoute::of(this))
        return;
    animateSheetSize(kMaxSheetSize);
    // Forced, because a reader who reaches for the field wants the end of the talk even after
    // scrolling far up.
    scrollToBottom(true);
}

// Turns presses, moves and releases on the handle into a drag. Handled events return true and stop
// there; everything else goes on to the base class.
bool ReaderQuerySheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_handle)
        return QFrame::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton)
            break;
        // A running animation would go on setting sizes of its own and pull against the drag.
        m_sizeAnimation->stop();
        m_dragging = true;
        m_dragStartSize = m_sheetSize;
        // Global coordinates are needed: the handle moves along with the sheet, so a position
        // relative to it would shift under the pointer.
        m_dragStartY = press->globalPosition().y();
        return true;
    }
    case QEvent::MouseMove: {
        const int available = availableHeight();
        if (!m_dragging || available <= 0)
            break;
        // The screen's y grows downwards, so taking the current position from the start makes an
        // upward drag positive.
        const double dy = m_dragStartY - static_cast<QMouseEvent*>(event)->globalPosition().y();
        // With 800 px available, a start size of 0.6 and 80 px upwards, the result is 0.7, subject
        // to the clamp. Counting from the start of the drag, not from the last move, keeps edge
        // and pointer together after an overshoot beyond a limit.
        setSheetSize(m_dragStartSize + dy / available);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        // Letting go of another button does not end the drag; only the left one that began it
        // does.
        if (!m_dragging || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            break;
        m_dragging = false;
        // Comes to rest on the nearer of the two heights; never smaller, and never closes.
        const double middle = (kMinSheetSize + kMaxSheetSize) / 2;
        // Exactly on the middle counts as the larger height. If the sheet already rests on its
        // target, animateSheetSize() does nothing.
        animateSheetSize(m_sheetSize >= middle ? kMaxSheetSize : kMinSheetSize);
        return true;
    }
    default:
        break;
    }
    return QFrame::eventFilter(watched, event);
}

void ReaderQuerySheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor bg = QColor::fromRgb(m_skin.background);
    const int radius = m_fullHeight ? 0 : kCornerRadius;
    if (radius == 0) {
        painter.fillRect(rect(), bg);
        return;
    }
    // Rounded on top only: the rounded rectangle runs on below the bottom edge.
    QPainterPath path;
    // For a sheet 400 px high the shape is 424 px tall, so its lower curves begin just at the
    // bottom edge and the clip cuts them off.
    path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, radius), radius, radius);
    painter.setClipRect(rect());
    painter.fillPath(path, bg);
}

// Replaces the whole list from the session and the settings rather than patching single rows. It
// runs on each change either reports, also while an answer grows, so no state may be kept in the
// list's widgets.
void ReaderQuerySheet::rebuild()
{
    const QColor fg = QColor::fromRgb(m_skin.foreground);
    m_modeChip->setText(m_settings.value().aiQueryMode.label());
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        // A rebuild can be set off by a click on a button in this very list, so the widget is
        // deleted later, once its signal has returned. The layout item goes at once; the closing
        // stretch is an item without a widget.
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    const bool hasKey = m_session->hasKey();
    if (!hasKey) {
        m_listLayout->addWidget(buildNoKeyGuide());
    } else {
        for (int i = 0; i < m_session->lines().size(); ++i)
            m_listLayout->addWidget(buildLine(i));
        if (m_session->showsSuggestions()) {
            m_listLayout->addWidget(textLabel(QStringLiteral("猜你想问"), withAlpha(fg, 0.6), 12));
            for (const QString& suggestion : m_session->suggestions()) {
                // A button reads "&" as its shortcut mark.
                auto* chip = new QPushButton(QString(suggestion).replace(QLatin1Char('&'), QStringLiteral("&&")));
                chip->setStyleSheet(
                    QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: 14px; "
                                   "padding: 5px 12px; text-align: left; background: transparent; }")
                        .arg(kAccent.name(), cssColor(withAlpha(kAccent, 0.4))));
                // The text is captured by value, as the list it came from may have changed by the
                // time of the click.
                connect(chip, &QPushButton::clicked, this, [this, suggestion] { m_session->sendFollowUp(suggestion); });
                m_listLayout->addWidget(chip, 0, Qt::AlignLeft);
            }
        }
    }
    // Takes up the spare height, so a short talk stays at the top and is not spread over the view.
    m_listLayout->addStretch(1);
    // Without a key or before the first line there is nothing to follow up, so the bar is hidden
    // whatever barShown() says.
    m_bar->setVisible(hasKey && !m_session->lines().isEmpty() && m_session->barShown());
    m_bar->setState(m_session->canSend(), m_session->isBusy());
}

QWidget* ReaderQuerySheet::buildNoKeyGuide()
{
    const QColor fg = QColor::fromRgb(m_skin.foreground);
    auto* guide = new QWidget;
    auto* column = new QVBoxLayout(guide);
    column->setAlignment(Qt::AlignHCenter);
    auto* icon = new QLabel;
    icon->setPixmap(Icons::pixmap(IconName::lightbulb, kAccent, 40));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* title = textLabel(QStringLiteral("尚未配置 AI 密钥"), fg, 17);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* text = textLabel(QStringLiteral("配置一个 API Key（默认兼容 DeepSeek / OpenAI "
                                          "协议），即可随时一键解析字词拼音、典故出处与长句白话解读，并支持伴读追问。"),
        withAlpha(fg, 0.6), 13);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    auto* button = new QPushButton(QStringLiteral("立即配置 AI Key"));
    button->setObjectName(QStringLiteral("configureAiKey"));
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 18px; padding: 8px 20px; }")
            .arg(kAccent.name()));
    // Opens the settings form and, if a key is there afterwards, starts the first round.
    connect(button, &QPushButton::clicked, this, [this] { openSettingsAndRetry(); });
    column->addWidget(button, 0, Qt::AlignHCenter);
    return guide;
}

// Builds one row in one of three shapes: a bubble for a question, a placeholder for an answer
// without text, or the answer with its buttons. The lambdas take the index or a copy of the text,
// never the line reference, which is good only during this call.
QWidget* ReaderQuerySheet::buildLine(int index)
{
    const QColor fg = QColor::fromRgb(m_skin.foreground);
    const QColor secondary = withAlpha(fg, 0.6);
    const QColor fill = m_skin.isDark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 10);
    const QueryLine& line = m_session->lines()[index];
    // Being the last line while the session is busy marks the answer still on its way.
    const bool last = index == m_session->lines().size() - 1;
    const bool busy = m_session->isBusy();

    if (line.role == AiRole::user) {
        auto* bubble = new QFrame;
        bubble->setStyleSheet(QStringLiteral("QFrame { background: %1; border-radius: 12px; }").arg(cssColor(fill)));
        auto* row = new QHBoxLayout(bubble);
        row->setContentsMargins(12, 8, 12, 8);
        auto* icon = new QLabel;
        icon->setPixmap(Icons::pixmap(IconName::chatBubble, secondary, 16));
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(textLabel(line.content, fg, 14), 1);
        return bubble;
    }

    // Taken from the line, not from the current setting, so older answers keep their look after
    // the mode is switched.
    const bool explore = line.mode == QLatin1String("explore");
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("answer"));
    // The selector names the box by its object name. A plain QFrame rule would also put the border
    // on the labels inside, since QLabel derives from QFrame.
    if (explore)
        box->setStyleSheet(QStringLiteral("#answer { border-left: 3px solid %1; }").arg(kAccent.name()));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(explore ? 12 : 0, 0, 0, 0);
    if (explore)
        column->addWidget(textLabel(QStringLiteral("伴读探讨"), kAccent, 11));
    // While the answer is awaited a waiting text stands here; otherwise an error, if the session
    // has one, appears with a retry button. With neither, the row stays empty apart from the
    // heading of the explore mode.
    if (line.content.trimmed().isEmpty()) {
        if (last && busy) {
            column->addWidget(textLabel(QStringLiteral("伴读思索中..."), secondary, 13));
        } else if (m_session->errorText()) {
            auto* error
                = textLabel(QStringLiteral("请求失败：") + *m_session->errorText(), QColor(0xC6, 0x28, 0x28), 13);
            column->addWidget(error);
            auto* retry = new QPushButton(QStringLiteral("重试"));
            retry->setEnabled(!busy);
            connect(retry, &QPushButton::clicked, this, [this, index] { m_session->retry(index); });
            column->addWidget(retry, 0, Qt::AlignLeft);
        }
        return box;
    }
    auto* answer = textLabel(line.content, fg, 15);
    answer->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(answer);
    // A growing answer gets no buttons yet; a rebuild after the session has stopped being busy
    // adds them. Copy is offered on each finished answer, retry only on the last.
    if (!(last && busy)) {
        auto* actions = new QHBoxLayout;
        const QString actionStyle = QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                                   "padding: 2px 8px; }")
                                        .arg(cssColor(secondary));
        auto* copy = new QPushButton(QStringLiteral("复制"));
        copy->setStyleSheet(actionStyle);
        // Copied out because the click comes later, when the session's line may have changed or
        // gone.
        const QString content = line.content;
        connect(copy, &QPushButton::clicked, this, [this, content] { copySingleContent(content); });
        actions->addWidget(copy);
        if (last) {
            auto* retry = new QPushButton(QStringLiteral("重试"));
            retry->setStyleSheet(actionStyle);
            connect(retry, &QPushButton::clicked, this, [this, index] { m_session->retry(index); });
            actions->addWidget(retry);
        }
        actions->addStretch(1);
        column->addLayout(actions);
    }
    return box;
}

void ReaderQuerySheet::copySingleContent(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    QApplication::clipboard()->setText(trimmed);
    showSnackBar(this, QStringLiteral("已复制内容到剪贴板"), 1000);
}

// Waits one turn so that the bar's range can take in rows just added. Forced, it glides to the end
// from wherever the list stands. Unforced, it jumps only if the end is within 120 px: with a
// maximum of 1000, a value of 900 jumps and 800 stays.
void ReaderQuerySheet::scrollToBottom(bool force)
{
    QPointer<ReaderQuerySheet> self(this);
    QTimer::singleShot(0, this, [self, force] {
        if (!self)
            return;
        QScrollBar* bar = self->m_scroll->verticalScrollBar();
        if (force) {
            self->m_scrollAnimation->stop();
            // The old run is stopped first and the start taken afresh, so a second request goes on
            // from the present position.
            self->m_scrollStart = bar->value();
            self->m_scrollAnimation->start();
            return;
        }
        // A reader who scrolled up to read stays put while the answer grows.
        if (self->m_scrollAnimation->state() != QAbstractAnimation::Running && bar->maximum() - bar->value() <= 120)
            bar->setValue(bar->maximum());
    });
}

// The form reports no outcome, so the session is asked for a key afterwards. If the form was
// closed without one, no query starts and the guide stays in place.
QCoro::Task<> ReaderQuerySheet::openSettingsAndRetry()
{
    QPointer<ReaderQuerySheet> self(this);
    QWidget* context = window();
    co_await AiSettingsBottomSheet::show(context);
    if (self && self->m_session->hasKey())
        self->m_session->executeFirstRound();
}

QCoro::Task<> ReaderQuerySheet::showModePicker()
{
    QPointer<ReaderQuerySheet> self(this);
    // A copy from before the picker opens; it marks the chosen card now and shows after the await
    // whether anything changed.
    const AiQueryModePreference current = m_settings.value().aiQueryMode;
    auto* picker = new QFrame;
    picker->setStyleSheet(QStringLiteral("QFrame { background: %1; border-radius: 16px; }")
                              .arg(QColor::fromRgb(m_skin.background).name()));
    auto* column = new QVBoxLayout(picker);
    const QColor fg = QColor::fromRgb(m_skin.foreground);
    auto* head = new QHBoxLayout;
    head->addWidget(textLabel(QStringLiteral("查询模式"), fg, 16));
    head->addStretch(1);
    auto* close = iconButton(IconName::close, QStringLiteral("关闭"), fg);
    head->addWidget(close);
    column->addLayout(head);
    const QList<QPair<AiQueryModePreference, QString>> cards {
        { AiQueryModePreference::explain,
            QStringLiteral("查证与解读——字词拼音、出处典故、白话翻译、史实求证，像一本随翻随查的参考书。") },
        { AiQueryModePreference::explore,
            QStringLiteral("观点与启发——伴读给出自己的理解和角度，可赞同可反驳，陪你把一段话想深。") },
    };
    for (const auto& [mode, text] : cards) {
        const bool chosen = mode == current;
        auto* card
            = new QPushButton((chosen ? QStringLiteral("✓ ") : QString()) + mode.label() + QStringLiteral("\n") + text);
        card->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; text-align: left; padding: 10px; border-radius: 12px; "
                           "border: 1px solid %2; background: transparent; }")
                .arg(chosen ? kAccent.name() : cssColor(fg), chosen ? kAccent.name() : cssColor(withAlpha(fg, 0.1))));
        // The mode travels through the route's result as an integer and is turned back into a
        // preference after the await.
        const int code = int(AiQueryModePreference::Value(mode));
        // Looks up the route from the picker, not from the sheet, so only the picker closes. The
        // picker is also the connection's context, and the link ends with it.
        connect(card, &QPushButton::clicked, picker, [picker, code] {
            if (ModalRoute* route = ModalRoute::of(picker))
                route->close(code);
        });
        column->addWidget(card);
    }
    connect(close, &QToolButton::clicked, picker, [picker] {
        if (ModalRoute* route = ModalRoute::of(picker))
            route->close();
    });
    QWidget* context = window();
    const std::optional<QVariant> picked = co_await showModal(context, picker);
    // No result means the picker was left without a choice, so the stored mode stays. The sheet is
    // checked too, as it may have gone while the picker was open.
    if (!self || !picked)
        co_return;
    const AiQueryModePreference mode(AiQueryModePreference::Value(picked->toInt()));
    // Choosing the card already marked writes nothing.
    if (mode == current)
        co_return;
    // Bound before the last await. Nothing after that await touches the sheet, so no further check
    // of the pointer is needed.
    SettingsController& settings = self->m_settings;
    auto storing = settings.setAiQueryMode(mode);
    co_await std::move(storing);
}

// Arguments come by value because the coroutine keeps them in its frame; references could dangle
// once it suspends. The task stays suspended while the modal is open.
QCoro::Task<> ReaderQuerySheet::show(
    QWidget* context, ReaderQueryInputs inputs, std::function<void(const QString&)> onSearch, ReaderSkin skin)
{
    auto* sheet
        = new ReaderQuerySheet(std::move(inputs), std::move(onSearch), std::move(skin), settingsControllerProvider());
    ModalRoute::Options options;
    options.maxWidth = 760;
    options.edgeMargin = 0;
    // The sheet decides its own height: a share of the host's, changed by dragging and focus.
    options.maxHeight = [sheet = QPointer<ReaderQuerySheet>(sheet)](QSize host) {
        // The guarded pointer lets the callback outlive the sheet, falling back to the smallest
        // size. With a host 800 px high and a size of 0.6 it returns 480.
        const double size = sheet ? sheet->sheetSize() : kMinSheetSize;
        return int(std::lround(host.height() * size));
    };
    options.fillHeight = true;
    options.alignBottom = true;
    co_await showModal(context, sheet, options);
}

QCoro::Task<> showReaderQuerySheet(
    QWidget* context, ReaderQueryInputs inputs, std::function<void(const QString&)> onSearch, ReaderSkin skin)
{
    return ReaderQuerySheet::show(context, std::move(inputs), std::move(onSearch), skin);
}

} // namespace veskly
