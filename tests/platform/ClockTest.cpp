/*
 * Drives timers and sleeps from a fake clock, so time passes only when a test advances it. Each
 * test starts at 1000 ms with its own clock state, installed as the current clock because one-shot
 * timers and Clock::current() are given no clock directly. Callbacks note the clock's time as they
 * fire, which lets the tests check both order and moment.
 */
#include "support/TestSupport.h"

#include "platform/Clock.h"

#include <QTest>

using veskly::Clock;
using veskly::FakeClock;
using veskly::OneShotTimer;

class ClockTest : public QObject {
    Q_OBJECT

private:
    FakeClock m_clock { 1000 };

private Q_SLOTS:
    void init()
    {
        // Assigning a new clock drops the time and timers of the test before, while the address
        // given to setCurrent() stays the same.
        m_clock = FakeClock(1000);
        Clock::setCurrent(&m_clock);
    }
    void cleanup() { Clock::setCurrent(nullptr); }

    void advanceFiresDueTimersInTimeOrder()
    {
        QStringList fired;
        auto record = [&](const QString& name) {
            // The time is read when the callback fires, not when it is scheduled: a delay of 100
            // gives "a@1100".
            return [&fired, name, this] { fired << QStringLiteral("%1@%2").arg(name).arg(m_clock.nowMs()); };
        };
        m_clock.schedule(300, nullptr, record(QStringLiteral("c")));
        m_clock.schedule(100, nullptr, record(QStringLiteral("a")));
        m_clock.schedule(200, nullptr, [&, record] {
            record(QStringLiteral("b"))();
            // Scheduled while advancing and due inside the window: fires in the same advance.
            m_clock.schedule(50, nullptr, record(QStringLiteral("b2")));
        });
        m_clock.schedule(100, nullptr, record(QStringLiteral("a2"))); // tie: scheduling order
        m_clock.schedule(500, nullptr, record(QStringLiteral("late")));
        const quint64 cancelled = m_clock.schedule(150, nullptr, record(QStringLiteral("cancelled")));
        m_clock.cancel(cancelled);

        m_clock.advance(400);
        QCOMPARE(fired, (QStringList { "a@1100", "a2@1100", "b@1200", "b2@1250", "c@1300" }));
        QCOMPARE(m_clock.nowMs(), qint64(1400));
        // Only "late", due at 1500, is left; the cancelled timer no longer counts.
        QCOMPARE(m_clock.pendingTimers(), 1);

        m_clock.advance(100);
        QCOMPARE(fired.last(), QStringLiteral("late@1500"));
    }

    void timersOfAGoneContextDoNotFire()
    {
        bool fired = false;
        {
            QObject context;
            m_clock.schedule(10, &context, [&] { fired = true; });
        }
        m_clock.advance(20);
        QVERIFY(!fired);
    }

    void oneShotTimerRestartReplacesThePendingRun()
    {
        QObject context;
        OneShotTimer timer(&context);
        QStringList runs;
        timer.start(100, [&] { runs << QStringLiteral("first"); });
        m_clock.advance(60);
        // The first run was due at 1100. Restarting at 1060 moves the due time to 1160, so 1120 is
        // still quiet and 1160 fires once.
        timer.start(100, [&] { runs << QStringLiteral("second"); });
        QVERIFY(timer.isActive());
        m_clock.advance(60); // the first run would have been due here
        QVERIFY(runs.isEmpty());
        m_clock.advance(40);
        QCOMPARE(runs, QStringList { QStringLiteral("second") });
        QVERIFY(!timer.isActive());

        timer.start(10, [&] { runs << QStringLiteral("stopped"); });
        timer.stop();
        m_clock.advance(100);
        QCOMPARE(runs.size(), 1);
        QCOMPARE(m_clock.pendingTimers(), 0);
    }

    void sleepCompletesWhenTheClockMoves()
    {
        bool woke = false;
        auto sleeper = [&]() -> QCoro::Task<> {
            co_await Clock::current().sleep(1000);
            woke = true;
        };
        // The coroutine reads its captures through the closure, so sleeper has to outlive the
        // task. It runs up to the sleep at once, which sets the wake time to 2000 before the clock
        // moves.
        auto task = sleeper();
        m_clock.advance(999);
        QVERIFY(!woke);
        m_clock.advance(1);
        QVERIFY(veskly::test::waitUntil([&] { return woke; }, 1000));
    }
};

QTEST_GUILESS_MAIN(ClockTest)
#include "ClockTest.moc"
