#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>

#include <qcoro/qcorotask.h>

namespace veskly {

// Time and timers go through the current clock, so timing rules (debounces, idle caps, midnight)
// can be tested by moving a fake clock instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;

    virtual qint64 nowMs() const = 0;
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }
    qint64 nowUs() const { return nowMicros(); }

    // Runs fn once after ms milliseconds unless cancelled or the context is gone. Returns an id
    // for cancel(); ids are never 0.
    virtual quint64 schedule(qint64 ms, QObject* context, std::function<void()> fn) = 0;
    virtual void cancel(quint64 id) = 0;

    // Completes after ms milliseconds on this clock.
    QCoro::Task<> sleep(qint64 ms);

    static Clock& current();
    // Installs a clock for the whole process (tests); nullptr restores the system clock.
    static void setCurrent(Clock* clock);

protected:
    virtual qint64 nowMicros() const { return nowMs() * 1000; }
};

class SystemClock : public Clock {
public:
    qint64 nowMs() const override;
    quint64 schedule(qint64 ms, QObject* context, std::function<void()> fn) override;
    void cancel(quint64 id) override;

protected:
    qint64 nowMicros() const override;

private:
    quint64 m_nextId = 1;
    std::map<quint64, QPointer<QObject>> m_timers;
};

// A clock that moves only when told to. Due timers fire in time order during advance().
class FakeClock : public Clock {
public:
    explicit FakeClock(qint64 startMs = 1700000000000);

    qint64 nowMs() const override { return m_nowMs; }
    quint64 schedule(qint64 ms, QObject* context, std::function<void()> fn) override;
    void cancel(quint64 id) override;

    void setNowMs(qint64 ms) { m_nowMs = ms; }
    void advance(qint64 ms);
    int pendingTimers() const { return int(m_timers.size()); }

private:
    struct Pending {
        qint64 dueMs;
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> fn;
    };
    qint64 m_nowMs;
    quint64 m_nextId = 1;
    std::map<quint64, Pending> m_timers;
};

// A restartable one-shot timer on the current clock: start() replaces any pending run.
class OneShotTimer {
public:
    explicit OneShotTimer(QObject* context);
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    void start(qint64 ms, std::function<void()> fn);
    void stop();
    bool isActive() const { return m_id != 0; }

private:
    QObject* m_context;
    Clock* m_clock = nullptr;
    quint64 m_id = 0;
};

// With TZ unset the C library re-reads the zone file at every local-time conversion; naming the
// system zone once at start keeps date arithmetic over large libraries cheap. Call before any
// thread starts; a TZ the user set is kept.
void nameSystemTimeZoneWhenUnset();

} // namespace veskly
