/*
 * Shows panels as stacked modal layers and hands their results to waiting coroutines. Pushing a
 * panel wraps it in a route, a child widget covering the host, and moves the focus inside. Closing
 * stores the result, hides the layer, gives the focus back, tells the host through closed() and
 * then releases whoever awaits result(). The host keeps no list of its own: its visibility and its
 * topmost route are worked out from its child routes that are not yet closed. Resizes of the root
 * widget flow through the host's event filter to each open route.
 */
#include "ModalHost.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include "platform/AsyncEvent.h"

namespace veskly {

// Held through a shared pointer by the route and by each pending result() coroutine, so the
// outcome outlives the widget.
struct ModalRoute::State {
    AsyncEvent closedEvent;
    std::optional<QVariant> result;
    bool closed = false;
};

ModalRoute::ModalRoute(QWidget* host, QWidget* panel, Options options)
    : QWidget(host)
    , m_panel(panel)
    , m_options(std::move(options))
    , m_state(std::make_shared<State>())
{
    setObjectName(QStringLiteral("ModalRoute"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    // Must be read before push() moves the focus into the panel. The guarded pointer turns null if
    // that widget is deleted while the route is open.
    m_previousFocus = QApplication::focusWidget();
    panel->setParent(this);
    panel->installEventFilter(this);
    setGeometry(host->rect());
    relayout();
    panel->show();
}

// On this path the stored result stays empty, so a waiter receives nullopt, and closed() is not
// emitted.
ModalRoute::~ModalRoute()
{
    // A route deleted with its host (window closing) still releases whoever waits.
    if (!m_state->closed) {
        m_state->closed = true;
        m_state->closedEvent.set();
    }
}

bool ModalRoute::isClosed() const
{
    return m_state->closed;
}

void ModalRoute::close(std::optional<QVariant> result)
{
    if (m_state->closed)
        return;
    // Set before anything below can run other code: a nested close() then returns at once, and
    // routes() already leaves this route out when closed() reaches the host.
    m_state->closed = true;
    m_state->result = std::move(result);
    hide();
    if (m_previousFocus)
        m_previousFocus->setFocus(Qt::OtherFocusReason);
    emit closed();
    // Comes after the result is stored, because a released waiter reads it from the state.
    m_state->closedEvent.set();
    // Deletion is deferred because close() can be running inside this route's own mouse or key
    // handler.
    deleteLater();
}

QCoro::Task<std::optional<QVariant>> ModalRoute::result()
{
    // The local copy keeps the state alive in the coroutine; after the wait the route may be gone,
    // so no member may be touched there.
    std::shared_ptr<State> state = m_state;
    co_await state->closedEvent.wait();
    co_return state->result;
}

ModalRoute* ModalRoute::of(const QWidget* widget)
{
    for (QObject* o = const_cast<QWidget*>(widget); o; o = o->parent()) {
        if (auto* route = qobject_cast<ModalRoute*>(o))
            return route;
    }
    return nullptr;
}

// With the default options, a host of 1000 × 800 gives a panel 520 wide and at most 688 high; if
// it needs 300, it lands at x 240, y 250. A host 400 wide leaves 352 for the panel, at x 24.
void ModalRoute::relayout()
{
    if (!m_panel)
        return;
    const QSize host = size();
    const int available = qMax(0, host.width() - 2 * m_options.edgeMargin);
    int w = qMin(m_options.maxWidth, available);
    if (!m_options.fillWidth)
        w = qMin(w, qMax(m_panel->minimumSizeHint().width(), m_panel->sizeHint().width()));
    // An empty maxHeight function means the host's full height, and a larger answer is cut to the
    // host.
    const int maxH = qMin(m_options.maxHeight ? m_options.maxHeight(host) : host.height(), host.height());
    int h = maxH;
    if (!m_options.fillHeight) {
        h = m_panel->hasHeightForWidth() ? m_panel->heightForWidth(w) : m_panel->sizeHint().height();
        if (h <= 0)
            h = m_panel->sizeHint().height();
        h = qMin(h, maxH);
    }
    const int y = m_options.alignBottom ? host.height() - h : (host.height() - h) / 2;
    m_panel->setGeometry((host.width() - w) / 2, y, w, h);
}

void ModalRoute::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_options.barrierColor);
}

void ModalRoute::mousePressEvent(QMouseEvent* event)
{
    // Accepting the press keeps it from travelling on to the parent widgets.
    event->accept();
    if (m_panel && m_panel->geometry().contains(event->position().toPoint()))
        return;
    if (m_options.barrierDismissible)
        close();
}

void ModalRoute::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (m_options.escCloses)
            close();
        event->accept();
        return;
    }
    // Nothing of the page below may react while the route is up.
    event->accept();
}

bool ModalRoute::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_panel) {
        // Qt sends the panel this event when its layout needs redoing, so the route follows
        // content that grows or shrinks.
        if (event->type() == QEvent::LayoutRequest)
            relayout();
        else if (event->type() == QEvent::MouseButtonPress)
            return true; // clicks on the panel's own surface stop here, never at the barrier
    }
    return QWidget::eventFilter(watched, event);
}

ModalHost::ModalHost(QWidget* root)
    : QWidget(root)
{
    setObjectName(QStringLiteral("ModalHost"));
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(root->rect());
    root->installEventFilter(this);
    hide();
}

ModalHost* ModalHost::install(QWidget* root)
{
    if (auto* existing = root->findChild<ModalHost*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new ModalHost(root);
}

ModalHost* ModalHost::of(QWidget* widget)
{
    // Each level is tested as a host itself and then for a host among its direct children, so a
    // widget inside a modal finds the host it is already in.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* host = qobject_cast<ModalHost*>(w))
            return host;
        if (auto* host = w->findChild<ModalHost*>(QString(), Qt::FindDirectChildrenOnly))
            return host;
    }
    return install(widget->window());
}

ModalRoute* ModalHost::push(QWidget* panel, ModalRoute::Options options)
{
    setGeometry(parentWidget()->rect());
    auto* route = new ModalRoute(this, panel, std::move(options));
    // The routes also go with the host's children, when the host is only a QWidget any more.
    QObject* host = this;
    // Covers a route deleted without close(). When destroyed is emitted the object no longer casts
    // to ModalRoute, so routes() does not count it.
    connect(route, &QObject::destroyed, this, [this, host] {
        if (qobject_cast<ModalHost*>(host))
            syncVisibility();
    });
    connect(route, &ModalRoute::closed, this, [this] { syncVisibility(); });
    show();
    raise();
    route->show();
    route->raise();
    // The first focusable control of the panel takes the keys; else the route itself (for Esc).
    QWidget* first = panel->nextInFocusChain();
    bool focused = false;
    // The focus chain is a ring through the whole window, so the walk ends at the first widget
    // outside the panel.
    for (QWidget* w = first; w && w != panel; w = w->nextInFocusChain()) {
        if (!panel->isAncestorOf(w))
            break;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(panel) && w->isEnabled()) {
            w->setFocus(Qt::PopupFocusReason);
            focused = true;
            break;
        }
    }
    if (!focused)
        route->setFocus(Qt::PopupFocusReason);
    return route;
}

// A closed route remains a child until its deferred deletion runs, hence the check. Children come
// in stacking order, which is why top() takes the last.
QList<ModalRoute*> ModalHost::routes() const
{
    QList<ModalRoute*> open;
    for (ModalRoute* r : findChildren<ModalRoute*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!r->isClosed())
            open.append(r);
    }
    return open;
}

ModalRoute* ModalHost::top() const
{
    const QList<ModalRoute*> open = routes();
    return open.isEmpty() ? nullptr : open.last();
}

void ModalHost::syncVisibility()
{
    setVisible(!routes().isEmpty());
}

bool ModalHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        for (ModalRoute* r : routes()) {
            // The route is resized first because relayout() measures the panel against the route's
            // own size.
            r->setGeometry(rect());
            r->relayout();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The panel becomes a child of the route and is deleted with it, so callers should take what they
// need from the returned value, not from the panel afterwards.
QCoro::Task<std::optional<QVariant>> showModal(QWidget* context, QWidget* panel, ModalRoute::Options options)
{
    ModalRoute* route = ModalHost::of(context)->push(panel, std::move(options));
    co_return co_await route->result();
}

} // namespace veskly
