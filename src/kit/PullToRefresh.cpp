/*
 * Turns wheel events on a scroll area into a pull distance, m_pull, that the overlay paints as a
 * disc sliding down. The event filter feeds onWheel(), which decides whether the gesture may pull
 * and moves the distance through setPull(). A scroll end or the gesture timer then calls
 * release(), which either starts the refresh coroutine or slides the disc back. While m_refreshing
 * is set, wheel events no longer change the distance and the settle animation alone drives it.
 */
#include "PullToRefresh.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>

namespace veskly {

namespace {
// How far the indicator comes down at most, and where it rests while the refresh runs.
constexpr double kMaxPull = PullToRefresh::kTriggerDistance * 1.5;
// With a trigger distance of 72 the disc can be pulled to 108 and rests at 61.2.
constexpr double kHoldPull = PullToRefresh::kTriggerDistance * 0.85;
} // namespace

PullToRefresh::PullToRefresh(QAbstractScrollArea* area, Refresh refresh)
    : QWidget(area)
    , m_area(area)
    , m_refresh(std::move(refresh))
    , m_settle(new QVariantAnimation(this))
    , m_spin(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("PullToRefresh"));
    // Mouse events pass through the overlay to the viewport below, which is where the filter sees
    // the wheel.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
    m_gestureEnd.setSingleShot(true);
    m_gestureEnd.setInterval(kGestureEndMs);
    connect(&m_gestureEnd, &QTimer::timeout, this, &PullToRefresh::release);
    m_settle->setDuration(180);
    m_settle->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_settle, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setPull(v.toDouble()); });
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(900);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_spinAngle = v.toDouble();
        update();
    });
    // Two filters are needed: wheel events arrive at the viewport, while the resize that moves the
    // overlay is taken from the area itself.
    area->viewport()->installEventFilter(this);
    area->installEventFilter(this);
}

void PullToRefresh::setColors(const QColor& background, const QColor& accent)
{
    m_background = background;
    m_accent = accent;
    update();
}

bool PullToRefresh::eventFilter(QObject* watched, QEvent* event)
{
    // The area still sends its children's events here while it is being destroyed, when it is no
    // scroll area any more: only the two events acted on may look at it.
    if (event->type() != QEvent::Wheel && event->type() != QEvent::Resize)
        return false;
    if (!m_area)
        return false;
    if (watched == m_area->viewport() && event->type() == QEvent::Wheel)
        return onWheel(static_cast<QWheelEvent*>(event));
    if (watched == m_area && event->type() == QEvent::Resize)
        place();
    return false;
}

bool PullToRefresh::onWheel(QWheelEvent* event)
{
    const QScrollBar* bar = m_area->verticalScrollBar();
    const bool atTop = bar->value() <= bar->minimum();
    // A pause (or a touchpad's own begin) starts a new gesture; it may pull only when it starts at
    // the top and stays there.
    const bool newGesture = !m_sinceLastWheel.isValid() || m_sinceLastWheel.elapsed() > kGestureEndMs
        || event->phase() == Qt::ScrollBegin;
    // Restarted on each wheel event, so the pause is measured between neighbouring events and not
    // from the start of the gesture.
    m_sinceLastWheel.start();
    // The origin is judged only while nothing is pulled out. Leaving the top clears the flag, and
    // within the same gesture nothing sets it again.
    if (m_pull <= 0) {
        if (newGesture)
            m_gestureFromTop = atTop;
        else if (!atTop)
            m_gestureFromTop = false;
    }
    // Momentum and a running refresh never move the disc. Upward events at the top are swallowed
    // while it is out; the rest go on to the area.
    if (m_refreshing || event->phase() == Qt::ScrollMomentum)
        return m_pull > 0 && event->angleDelta().y() > 0 && atTop;

    double delta = 0;
    // Exact pixel deltas win when the device gives them. Otherwise one notch, 120 units of angle,
    // counts as 30 pixels.
    if (!event->pixelDelta().isNull())
        delta = event->pixelDelta().y();
    else
        delta = event->angleDelta().y() / 120.0 * kWheelNotchPull;

    // Once the disc is out, downward scrolling is taken too, so it pushes the disc back before the
    // content moves.
    const bool pulling = m_pull > 0 || (delta > 0 && atTop && m_gestureFromTop);
    if (!pulling) {
        if (event->phase() == Qt::ScrollEnd)
            release();
        return false;
    }
    // A settle animation still running would overwrite the new pull with its own next value.
    m_settle->stop();
    // The further it comes, the harder it pulls.
    const double resistance = delta > 0 ? 1.0 - 0.5 * std::min(1.0, m_pull / kMaxPull) : 1.0;
    // From rest, the first notch adds the full 30, the second about 25.8 and the third about 22.3.
    // That makes about 78, so three quick notches pass the mark at 72. Pulling back meets no
    // resistance.
    setPull(std::clamp(m_pull + delta * resistance, 0.0, kMaxPull));
    if (event->phase() == Qt::ScrollEnd)
        release();
    else
        m_gestureEnd.start();
    return true;
}

void PullToRefresh::release()
{
    // A scroll end can come while the timer is still pending; stopping it keeps the same gesture
    // from being released twice.
    m_gestureEnd.stop();
    if (m_refreshing)
        return;
    if (m_pull >= kTriggerDistance) {
        runRefresh();
        return;
    }
    if (m_pull > 0)
        animatePullTo(0);
}

QCoro::Task<> PullToRefresh::runRefresh()
{
    // The widget may be deleted while the refresh is awaited, so this pointer is checked before
    // any member is touched again.
    QPointer<PullToRefresh> self(this);
    // Set before the animation starts, since setPull() keeps the indicator visible for as long as
    // this flag is true.
    m_refreshing = true;
    animatePullTo(kHoldPull);
    m_spin->start();
    emit refreshStarted();
    try {
        if (m_refresh) {
            QCoro::Task<> work = m_refresh();
            co_await std::move(work);
        }
    } catch (...) {
        // The refresh reports its own failures; the indicator only goes away.
    }
    if (!self)
        co_return;
    m_refreshing = false;
    m_spin->stop();
    animatePullTo(0);
    emit refreshFinished();
}

void PullToRefresh::animatePullTo(double target)
{
    m_settle->stop();
    // Starting at the current pull lets a new animation take over from a half-finished one without
    // a jump.
    m_settle->setStartValue(m_pull);
    m_settle->setEndValue(target);
    m_settle->start();
}

// Every change of m_pull goes through here, so visibility, position and repaint stay in step with
// it. Below half a pixel the overlay hides unless a refresh is running.
void PullToRefresh::setPull(double pull)
{
    m_pull = pull;
    const bool visible = m_pull > 0.5 || m_refreshing;
    if (visible != isVisible())
        setVisible(visible);
    if (visible) {
        place();
        raise();
    }
    update();
}

void PullToRefresh::place()
{
    if (!m_area)
        return;
    const QRect viewport = m_area->viewport()->geometry();
    // The height is 108 + 40 = 148, which leaves room for the disc and its shadow even at the
    // longest pull.
    setGeometry(viewport.x(), viewport.y(), viewport.width(), int(kMaxPull) + kIndicatorSize);
}

void PullToRefresh::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double progress = std::min(1.0, m_pull / kTriggerDistance);
    // The disc's lower edge sits at m_pull: at 0 it is wholly above the overlay and clipped, at 40
    // it is just fully in view.
    const double top = m_pull - kIndicatorSize;
    const QRectF disc((width() - kIndicatorSize) / 2.0, top, kIndicatorSize, kIndicatorSize);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 36));
    p.drawEllipse(disc.translated(0, 1.5));
    p.setBrush(m_background);
    p.drawEllipse(disc);

    const QRectF ring = disc.adjusted(11, 11, -11, -11);
    QColor color = m_accent;
    // Halfway to the mark the alpha is 0.575. It nears 0.8 and then jumps to 1 at the mark, which
    // shows that letting go will refresh.
    color.setAlphaF(float(m_refreshing || progress >= 1 ? 1.0 : 0.35 + 0.45 * progress));
    QPen pen(color, 2.4);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt counts angles in 1/16 degree, anticlockwise from three o'clock.
    const double span = m_refreshing ? 270 : 300 * progress;
    // At half progress the arc starts at -20 degrees and spans 150, ending at -170. The negative
    // span passed to drawArc makes it run clockwise.
    const double start = m_refreshing ? 90 - m_spinAngle : 90 - 220 * progress;
    p.drawArc(ring, int(start * 16), int(-span * 16));
    if (!m_refreshing && progress > 0.2) {
        // The arrow head at the arc's end shows which way the pull goes.
        const double end = qDegreesToRadians(start - span);
        // The sine is subtracted because angles grow anticlockwise while screen y grows downwards.
        const QPointF tip(ring.center().x() + ring.width() / 2 * std::cos(end),
            ring.center().y() - ring.height() / 2 * std::sin(end));
        const QPointF along(std::sin(end), std::cos(end)); // clockwise tangent
        const QPointF out(std::cos(end), -std::sin(end));
        QPainterPath head;
        head.moveTo(tip + along * 3.5);
        head.lineTo(tip - along * 1.5 + out * 3.2);
        head.lineTo(tip - along * 1.5 - out * 3.2);
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(head);
    }
}

} // namespace veskly
