/*
 * Shows a page in a framed dialog above the window. openDesktopModal() wraps the child in a
 * DesktopModalFrame, pushes that on the modal host and ties the frame's close callback to the
 * route; showDesktopModal() also awaits the route's result. The child is the root of the frame's
 * own PageStack, so Esc goes back one page at a time, while the close button leaves the whole
 * dialog. Both ways ask before typed input is dropped, and they share m_asking so that one
 * question is up at a time.
 */
#include "DesktopModal.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "kit/ConfirmSheet.h"
#include "kit/Icons.h"
#include "kit/ModalHost.h"
#include "kit/PageStack.h"
#include "kit/PlainText.h"
#include "kit/TextInputFocus.h"
#include "reader/core/AppTheme.h"

namespace veskly {

namespace {

constexpr int radius = 14;

QColor frameBackground(bool dark)
{
    return dark ? QColor(0xFF1A1917) : QColor(0xFFF7F7F8);
}

QColor borderColor(const AppColorScheme& c)
{
    return withOpacity(c.outlineVariant.isValid() ? c.outlineVariant : c.onSurface, 0.75);
}

QColor titleColor(const AppColorScheme& c)
{
    return c.onSurfaceVariant.isValid() ? c.onSurfaceVariant : c.onSurface;
}

} // namespace

QSize desktopModalSize(QSize window, double requestedWidth, double requestedHeight)
{
    // The upper limits never fall below 360, because std::clamp needs its low bound not to exceed
    // the high one; in a smaller window the dialog therefore stays at 360. For a window of 1280 x
    // 860 the limits are 980 and 756.8, so a request for 1100 x 800 becomes 980 x 756.
    const double maxW = std::clamp(window.width() - 48.0, 360.0, 980.0);
    const double maxH = std::clamp(window.height() * 0.88, 360.0, 860.0);
    return QSize(int(std::clamp(requestedWidth, 360.0, maxW)), int(std::clamp(requestedHeight, 360.0, maxH)));
}

DesktopModalFrame::DesktopModalFrame(
    QWidget* child, const QString& title, double width, double height, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , m_width(width)
    , m_height(height)
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("desktopModalFrame"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground, false);

    auto* column = new QVBoxLayout(this);
    // One pixel stays free all round, so the children do not cover the border that paintEvent()
    // draws.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    m_titleBar = new QWidget(this);
    m_titleBar->setObjectName(QStringLiteral("desktopModalTitleBar"));
    m_titleBar->setFixedHeight(40);
    auto* bar = new QHBoxLayout(m_titleBar);
    bar->setContentsMargins(16, 0, 8, 0);
    bar->setSpacing(8);
    m_title = plainLabel(title, m_titleBar);
    m_title->setObjectName(QStringLiteral("desktopModalTitle"));
    m_title->setVisible(!title.isEmpty());
    m_title->setFont(AppTextStyles::sized(13, QFont::DemiBold));
    bar->addWidget(m_title);
    bar->addStretch(1);
    m_close = new QToolButton(m_titleBar);
    m_close->setObjectName(QStringLiteral("desktop_modal_close_button"));
    m_close->setToolTip(QStringLiteral("关闭 (Esc)"));
    m_close->setAutoRaise(true);
    m_close->setMinimumSize(28, 28);
    m_close->setIconSize(QSize(18, 18));
    m_close->setCursor(Qt::PointingHandCursor);
    // A click on the button leaves the focus where it was, so a field keeps it if the user decides
    // to go on typing.
    m_close->setFocusPolicy(Qt::NoFocus);
    bar->addWidget(m_close);
    connect(m_close, &QToolButton::clicked, this, [this] { closeAsked(); });
    column->addWidget(m_titleBar);

    m_navigator = new PageStack(this);
    m_navigator->setObjectName(QStringLiteral("desktopModalNavigator"));
    m_navigator->setRootPage(child);
    column->addWidget(m_navigator, 1);

    // Needs m_title and m_close, so it runs after both have been created.
    applyTheme();
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, &DesktopModalFrame::applyTheme);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(0, 12);
    shadow->setBlurRadius(32);
    shadow->setColor(QColor(0, 0, 0, ActiveTheme::current().isDark() ? 122 : 41));
    setGraphicsEffect(shadow);
}

QSize DesktopModalFrame::requestedSize() const
{
    return QSize(int(m_width), int(m_height));
}

QSize DesktopModalFrame::sizeHint() const
{
    // The limits follow the parent's present size; the fixed size stands in while the frame has no
    // parent.
    const QSize window = parentWidget() ? parentWidget()->size() : QSize(1280, 860);
    return desktopModalSize(window, m_width, m_height);
}

void DesktopModalFrame::applyTheme()
{
    const auto& c = ActiveTheme::colors();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, frameBackground(ActiveTheme::current().isDark()));
    pal.setColor(QPalette::WindowText, c.onSurface);
    setPalette(pal);
    QPalette tp = m_title->palette();
    tp.setColor(QPalette::WindowText, titleColor(c));
    m_title->setPalette(tp);
    // The icon gets its colour when it is made, so a palette change alone would not reach it.
    m_close->setIcon(Icons::icon(IconName::close, titleColor(c), 18));
    update();
}

void DesktopModalFrame::paintEvent(QPaintEvent*)
{
    const auto& c = ActiveTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, radius, radius);
    p.fillPath(shape, frameBackground(ActiveTheme::current().isDark()));
    // The title bar's bottom line.
    QColor line = borderColor(c);
    line.setAlphaF(line.alphaF() * 0.65);
    p.setPen(QPen(line, 1));
    const double y = m_titleBar->geometry().bottom() + 0.5;
    p.drawLine(QPointF(1, y), QPointF(width() - 1, y));
    p.setPen(QPen(borderColor(c), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

void DesktopModalFrame::keyPressEvent(QKeyEvent* event)
{
    // Esc together with a modifier is left to the default handling.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        leaveOnePage();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Finds the stack that Esc should step back in: of those that have a page to return to, the one
// nested deepest below the frame. m_navigator is a direct child and counts 1, so a stack inside
// one of its pages wins over it. Null means there is nothing to go back to.
PageStack* DesktopModalFrame::innermostBackStack() const
{
    PageStack* deepest = nullptr;
    int deepestNesting = -1;
    for (PageStack* stack : findChildren<PageStack*>()) {
        // A depth of 1 is just the root page. Stacks in hidden parts are passed over, so Esc does
        // not change something the user cannot see.
        if (stack->depth() < 2 || !stack->isVisibleTo(this))
            continue;
        int nesting = 0;
        for (const QWidget* w = stack; w && w != this; w = w->parentWidget())
            ++nesting;
        if (nesting > deepestNesting) {
            deepest = stack;
            deepestNesting = nesting;
        }
    }
    return deepest;
}

namespace {

QCoro::Task<bool> mayDropTypedInput(QWidget* context, const QWidget* page)
{
    // With nothing typed the answer is yes without a question.
    if (!holdsTypedInput(page))
        co_return true;
    ConfirmRequest request;
    request.title = QStringLiteral("放弃填写的内容？");
    request.text = QStringLiteral("这一页填写的内容还没有保存，离开后不会保留。");
    request.confirmLabel = QStringLiteral("放弃");
    request.cancelLabel = QStringLiteral("继续填写");
    request.closable = BoomClosable::dismissible;
    co_return co_await askToConfirm(context, std::move(request));
}

} // namespace

QCoro::Task<> DesktopModalFrame::leaveOnePage()
{
    PageStack* stack = innermostBackStack();
    // m_asking must not be set yet at this point, or closeAsked() would return at once and Esc
    // would do nothing.
    if (!stack) {
        co_await closeAsked();
        co_return;
    }
    if (m_asking)
        co_return; // Esc held down while the question is up
    m_asking = true;
    // The frame, the stack and the page can each disappear while the question is open, so all
    // three are held by guarded pointers.
    QPointer<DesktopModalFrame> self(this);
    QPointer<PageStack> target(stack);
    QPointer<QWidget> page(stack->topPage());
    const bool go = co_await mayDropTypedInput(this, page);
    // Tested before m_asking is touched, as that flag goes with the frame.
    if (!self)
        co_return;
    m_asking = false;
    // Pops only if the page the user was asked about is still on top; otherwise another page would
    // be dropped without a question.
    if (go && target && page && target->topPage() == page)
        target->pop();
}

QCoro::Task<> DesktopModalFrame::closeAsked()
{
    if (m_asking)
        co_return;
    m_asking = true;
    QPointer<DesktopModalFrame> self(this);
    // Checks the whole frame and not just the top page, because closing takes all its pages with
    // it.
    const bool go = co_await mayDropTypedInput(this, this);
    if (!self)
        co_return;
    m_asking = false;
    // The last step, since closing may take the frame away; m_asking is reset before it for that
    // reason.
    if (go && m_onClose)
        m_onClose();
}

bool DesktopModalFrame::event(QEvent* event)
{
    // Esc reaches the frame also when a field inside it has the focus (line edits ignore it).
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            // Accepting the override makes Qt deliver Esc as an ordinary key press instead of
            // triggering a shortcut; keyPressEvent() then does the work.
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

ModalRoute* openDesktopModal(QWidget* context, QWidget* child, const QString& title, double width, double height)
{
    ModalHost* host = ModalHost::of(context);
    // The frame needs its close callback before the route exists. Both share this pointer, which
    // is filled in after the push; before that, or once the route is gone, the callback does
    // nothing.
    auto routeRef = std::make_shared<QPointer<ModalRoute>>();
    auto* frame = new DesktopModalFrame(child, title, width, height, [routeRef] {
        if (*routeRef)
            (*routeRef)->close();
    });
    ModalRoute::Options options;
    options.barrierColor = QColor(0, 0, 0, ActiveTheme::current().isDark() ? 143 : 87);
    // Forms live in it (drive settings, registration): a stray click beside it must not lose them.
    options.barrierDismissible = false;
    // The frame handles Esc itself; closing by the host would skip both the step back and the
    // question about typed input.
    options.escCloses = false;
    // Practically no limit, as the frame's sizeHint() already applies desktopModalSize().
    options.maxWidth = 100000;
    options.fillWidth = false;
    options.edgeMargin = 0;
    options.maxHeight = [](QSize hostSize) { return hostSize.height(); };
    ModalRoute* route = host->push(frame, options);
    *routeRef = route;
    route->relayout();
    // Puts the keyboard focus in the dialog, so Esc works before the user has clicked anything in
    // it.
    frame->setFocus(Qt::OtherFocusReason);
    return route;
}

QCoro::Task<std::optional<QVariant>> showDesktopModal(
    QWidget* context, QWidget* child, QString title, double width, double height)
{
    QPointer<ModalRoute> route = openDesktopModal(context, child, title, width, height);
    // Waits for the route's result. The frame's own close path calls close() without an argument,
    // so it hands over no value of its own.
    auto result = route->result();
    co_return co_await std::move(result);
}

} // namespace veskly
