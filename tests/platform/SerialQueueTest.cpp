/*
 * Exercises SerialQueue: operations run one after another, a failure reaches only the task of the
 * operation that threw, drain waits for what was queued before it, and a running operation
 * outlives its queue. Each test queues coroutines with run, which returns a task for the result,
 * and lets them record their progress in local variables captured by reference. Those locals must
 * outlive the operations, so each test waits for its work to end before it returns.
 */
#include "support/TestSupport.h"

#include "platform/AsyncEvent.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

#include <QTest>

using veskly::Clock;
using veskly::SerialQueue;
using veskly::test::await;
using veskly::test::waitUntil;

class SerialQueueTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void operationsRunStrictlyInOrder()
    {
        SerialQueue queue;
        QStringList log;
        std::vector<QCoro::Task<int>> results;
        for (int i = 0; i < 5; ++i) {
            // Earlier operations wait longer, so any overlap would reorder the log.
            results.push_back(queue.run<int>([&log, i]() -> QCoro::Task<int> {
                log << QStringLiteral("start %1").arg(i);
                // The waits are 75, 60, 45, 30 and 15 for i from 0 to 4, so side by side operation
                // 4 would log its end first.
                co_await Clock::current().sleep((5 - i) * 15);
                log << QStringLiteral("end %1").arg(i);
                co_return i * 10;
            }));
        }
        for (int i = 0; i < 5; ++i)
            QCOMPARE(await(std::move(results[i])), i * 10);

        QStringList expected;
        for (int i = 0; i < 5; ++i)
            expected << QStringLiteral("start %1").arg(i) << QStringLiteral("end %1").arg(i);
        QCOMPARE(log, expected);
        QCOMPARE(queue.pending(), quint64(0));
    }

    void operationsWithoutAwaitsFinishingTogether()
    {
        // Several operations completing in the same turn of the loop.
        SerialQueue queue;
        QList<int> order;
        std::vector<QCoro::Task<>> tasks;
        for (int i = 0; i < 20; ++i)
            tasks.push_back(queue.run<void>([&order, i]() -> QCoro::Task<> {
                order << i;
                co_return;
            }));
        // Only the drain is awaited, not the tasks in the vector, so the size check below shows
        // that drain itself covered all 20.
        await(queue.drain());
        QCOMPARE(order.size(), 20);
        QVERIFY(std::is_sorted(order.begin(), order.end()));
    }

    void aFailingOperationDoesNotStopTheQueue()
    {
        SerialQueue queue;
        bool laterRan = false;
        auto failing = queue.run<void>([]() -> QCoro::Task<> {
            // The wait puts the exception after `later` has been queued, so the queue has to get
            // past a failure with work already behind it.
            co_await Clock::current().sleep(10);
            throw std::runtime_error("disk full");
        });
        auto later = queue.run<void>([&laterRan]() -> QCoro::Task<> {
            laterRan = true;
            co_return;
        });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(std::move(failing)));
        await(std::move(later));
        QVERIFY(laterRan);
    }

    // A screen that owns a queue can close while its last save runs: the save still ends with its
    // result and nothing touches the deleted queue.
    void theQueueMayGoWhileAnOperationRuns()
    {
        auto* queue = new SerialQueue;
        veskly::AsyncEvent release;
        auto operation = [&release]() -> QCoro::Task<int> {
            co_await release.wait();
            co_return 7;
        };
        QCoro::Task<int> running = queue->run<int>(operation);
        // Turning the event loop lets the operation start and suspend on the event, so the queue
        // is deleted in the middle of it.
        QTest::qWait(10);
        delete queue;
        release.set();
        QCOMPARE(await(std::move(running)), 7);
    }

    void drainWaitsOnlyForWhatCameBefore()
    {
        SerialQueue queue;
        int finished = 0;
        std::vector<QCoro::Task<>> tasks;
        for (int i = 0; i < 3; ++i)
            tasks.push_back(queue.run<void>([&finished]() -> QCoro::Task<> {
                co_await Clock::current().sleep(20);
                ++finished;
            }));
        // Called between the third and the fourth run, so it must cover exactly the first three
        // operations.
        auto drained = queue.drain();
        bool lastDone = false;
        tasks.push_back(queue.run<void>([&lastDone]() -> QCoro::Task<> {
            // Far longer than the three waits of 20 before it, which leaves room to see lastDone
            // still false once drain is over.
            co_await Clock::current().sleep(400);
            lastDone = true;
        }));

        await(std::move(drained));
        QCOMPARE(finished, 3);
        QVERIFY(!lastDone);
        // The last operation still writes to lastDone, so the test must see it end before the
        // locals go away.
        QVERIFY(waitUntil([&] { return lastDone; }));
    }
};

QTEST_GUILESS_MAIN(SerialQueueTest)
#include "SerialQueueTest.moc"
