/*
 * Shows one message at a time in a bar laid over the bottom of a root widget. showSnackBar() finds
 * the nearest host through of(), or installs one on the window, and showMessage() replaces
 * whatever is there. The bar goes away through hideCurrent(), called by the timer or by the action
 * button. m_showing decides whether the text counts as current and whether a resize of the root
 * moves the bar.
 */
#include "SnackBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "kit/PlainText.h"
#include "platform/Clock.h"

namespace veskly {

SnackBarHost::SnackBarHost(QWidget* root)
    : QFrame(root)
    , m_text(plainLabel(QString(), this))
    , m_action(new QPushButton(this))
    , m_timer(std::make_unique<OneShotTimer>(this))
{
    setObjectName(QStringLiteral("SnackBar"));
    setAttribute(Qt::WA_TranslucentBackground);
    m_text->setObjectName(QStringLiteral("SnackBarText"));
    m_text->setWordWrap(true);
    m_action->setObjectName(QStringLiteral("SnackBarAction"));
    m_action->setCursor(Qt::PointingHandCursor);
    m_action->setFlat(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 10, 10, 10);
    layout->setSpacing(12);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_action);
    connect(m_action, &QPushButton::clicked, this, [this] {
        // The callback is copied first because hideCurrent() clears the member. Hiding comes
        // before the call so that a message shown by the action itself stays up.
        auto onAction = m_onAction;
        hideCurrent();
        if (onAction)
            onAction();
    });
    root->installEventFilter(this);
    hide();
}

SnackBarHost::~SnackBarHost() = default;

SnackBarHost* SnackBarHost::install(QWidget* root)
{
    // Looking at direct children only keeps a host that belongs to a nested root from being taken
    // for this one.
    if (auto* existing = root->findChild<SnackBarHost*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new SnackBarHost(root);
}

SnackBarHost* SnackBarHost::of(QWidget* widget)
{
    // At each ancestor the widget may be the host or hold one as a direct child, so the closest
    // host wins. The widget must not be null, as the fallback asks it for its window.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* bar = qobject_cast<SnackBarHost*>(w))
            return bar;
        if (auto* bar = w->findChild<SnackBarHost*>(QString(), Qt::FindDirectChildrenOnly))
            return bar;
    }
    return install(widget->window());
}

void SnackBarHost::showMessage(
    const QString& text, int durationMs, std::optional<SnackBarAction> action, std::optional<QColor> background)
{
    // Otherwise the previous message's timeout could hide the new one early.
    m_timer->stop();
    m_text->setText(text);
    m_background = background;
    // An empty style sheet gives the text its theme colour back after a message with its own
    // background.
    m_text->setStyleSheet(background ? QStringLiteral("color: white;") : QString());
    update();
    m_onAction = action ? action->onPressed : std::function<void()>();
    m_action->setText(action ? action->label : QString());
    m_action->setVisible(action.has_value());
    m_durationMs = durationMs;
    m_showing = true;
    place();
    show();
    raise();
    m_timer->start(durationMs, [this] { hideCurrent(); });
    emit shown(text);
}

void SnackBarHost::hideCurrent()
{
    m_timer->stop();
    m_showing = false;
    m_onAction = {};
    hide();
}

QString SnackBarHost::currentText() const
{
    // The label keeps its old text after hiding, so the flag decides.
    return m_showing ? m_text->text() : QString();
}

void SnackBarHost::place()
{
    QWidget* root = parentWidget();
    if (!root)
        return;
    // A root 1000 wide allows widths from 280 to 560. At 300 both limits become 252, which leaves
    // 24 on either side.
    const int maxWidth = qMin(560, root->width() - 48);
    const int minWidth = qMin(280, maxWidth);
    setMaximumWidth(maxWidth);
    // The layout must take in the new text and button before the size hints are read.
    layout()->activate();
    const int width = qBound(minWidth, sizeHint().width(), maxWidth);
    // The wrapped text makes the height depend on the width; the plain size hint serves when the
    // layout gives no such height.
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry((root->width() - width) / 2, root->height() - height - 24, width, height);
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event)
{
    // A hidden bar needs no update, since showMessage() places it again before showing it.
    if (watched == parentWidget() && event->type() == QEvent::Resize && m_showing)
        place();
    return QFrame::eventFilter(watched, event);
}

void SnackBarHost::paintEvent(QPaintEvent*)
{
    // Inverse colours: ToolTipBase/ToolTipText of the palette, as the theme sets them.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(path, m_background.value_or(palette().color(QPalette::ToolTipBase)));
}

void showSnackBar(QWidget* context, const QString& text, int durationMs, std::optional<SnackBarAction> action,
    std::optional<QColor> background)
{
    SnackBarHost::of(context)->showMessage(text, durationMs, std::move(action), background);
}

} // namespace veskly
