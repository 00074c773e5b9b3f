/*
 * Supplies the time and the timers behind Clock::current(), either from the system or from a clock
 * moved by hand. Both clocks keep pending timers in a map by id and take an entry out before its
 * function runs, so that function may schedule or cancel freely. sleep() and OneShotTimer build on
 * schedule() and cancel() alone and so work on either clock.
 */
#include "Clock.h"

#include <QTimer>

#include "AsyncEvent.h"

#include <chrono>

namespace veskly {

namespace {
Clock* g_current = nullptr;

} // namespace

Clock& Clock::current()
{
    static SystemClock system;
    return g_current ? *g_current : system;
}

void Clock::setCurrent(Clock* clock)
{
    g_current = clock;
}

QCoro::Task<> Clock::sleep(qint64 ms)
{
    // The event is also the timer's context, so a coroutine destroyed while it sleeps takes its
    // timer along. set() resumes the sleeper on a later turn of the event loop, not inside
    // FakeClock::advance().
    AsyncEvent elapsed;
    schedule(ms, &elapsed, [&elapsed] { elapsed.set(); });
    co_await elapsed.wait();
}

qint64 SystemClock::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 SystemClock::nowMicros() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

quint64 SystemClock::schedule(qint64 ms, QObject* context, std::function<void()> fn)
{
    const quint64 id = m_nextId++;
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    m_timers.emplace(id, timer);
    QPointer<QObject> guard = context;
    const bool hasContext = context != nullptr;
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, guard, hasContext, fn = std::move(fn)] {
        m_timers.erase(id);
        timer->deleteLater();
        if (hasContext && !guard)
            return;
        fn();
    });
    // Drops the timer as soon as its context goes, instead of keeping it until it is due.
    if (context)
        QObject::connect(context, &QObject::destroyed, timer, [this, id, timer] {
            m_timers.erase(id);
            timer->deleteLater();
        });
    // QTimer takes an int: negative delays become 0, and those beyond about 24.8 days are cut to
    // that.
    timer->start(int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
    return id;
}

void SystemClock::cancel(quint64 id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    if (auto* timer = qobject_cast<QTimer*>(it->second.data())) {
        timer->stop();
        timer->deleteLater();
    }
    m_timers.erase(it);
}

FakeClock::FakeClock(qint64 startMs)
    : m_nowMs(startMs)
{
}

quint64 FakeClock::schedule(qint64 ms, QObject* context, std::function<void()> fn)
{
    const quint64 id = m_nextId++;
    m_timers.emplace(id, Pending { m_nowMs + std::max<qint64>(ms, 0), context, context != nullptr, std::move(fn) });
    return id;
}

void FakeClock::cancel(quint64 id)
{
    m_timers.erase(id);
}

void FakeClock::advance(qint64 ms)
{
    // From 1000, advance(500) runs a timer due at 1200 with the clock at 1200. If that one
    // schedules another for 100 ms, it is due at 1300 and runs in the same call, as the map is
    // searched afresh after each timer. The clock ends at 1500.
    const qint64 target = m_nowMs + ms;
    for (;;) {
        // Earliest due timer; ties fire in scheduling order.
        auto next = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (it->second.dueMs <= target && (next == m_timers.end() || it->second.dueMs < next->second.dueMs))
                next = it;
        }
        if (next == m_timers.end())
            break;
        Pending p = std::move(next->second);
        m_timers.erase(next);
        m_nowMs = std::max(m_nowMs, p.dueMs);
        if (p.hasContext && !p.context)
            continue;
        p.fn();
    }
    m_nowMs = target;
}

OneShotTimer::OneShotTimer(QObject* context)
    : m_context(context)
{
}

OneShotTimer::~OneShotTimer()
{
    stop();
}

void OneShotTimer::start(qint64 ms, std::function<void()> fn)
{
    stop();
    // Remembered so that stop() cancels on the clock that issued the id, even if another has been
    // installed since.
    m_clock = &Clock::current();
    m_id = m_clock->schedule(ms, m_context, [this, fn = std::move(fn)] {
        // Cleared before fn runs: fn may call start() again, and clearing afterwards would lose
        // the new id.
        m_id = 0;
        fn();
    });
}

void OneShotTimer::stop()
{
    if (m_id && m_clock)
        m_clock->cancel(m_id);
    m_id = 0;
}

void nameSystemTimeZoneWhenUnset()
{
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
}

} // namespace veskly
