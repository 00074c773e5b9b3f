/*
 * Checks two kinds of background work: coroutines that nobody awaits, whose failures must still
 * reach a log, and jobs run on a named thread pool. The coroutine tests share one helper that
 * fails before or after a gate, so each test decides when the coroutine resumes. The pool tests
 * call in from the test thread and from inside the pool itself, and count with atomics because the
 * bodies may run at the same time. An installed error log outlasts the test that set it, so it is
 * taken out after each one.
 */
#include "support/TestSupport.h"

#include "platform/AsyncEvent.h"
#include "platform/BackgroundWork.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

using veskly::AsyncEvent;
using veskly::parallelFor;
using veskly::runInPool;
using veskly::runUnawaited;
using veskly::WorkPool;
using veskly::test::await;
using veskly::test::waitUntil;

namespace {

struct LoggedError {
    QString tag;
    QString message;
    QString what;
};

// Fails before its first suspension, after one, or not at all (then marks its end).
QCoro::Task<> failing(QString when, std::shared_ptr<AsyncEvent> gate, std::shared_ptr<bool> ended = {})
{
    // QCoro tasks start running when called, so this throws inside the call to failing(), before
    // runUnawaited() has received the task. The exception waits in the task until then.
    if (when == QLatin1String("at once"))
        throw std::runtime_error("broken at once");
    co_await gate->wait();
    if (when == QLatin1String("after waiting"))
        throw std::runtime_error("broken after waiting");
    // Left empty by callers that expect a failure and never look at the end mark.
    if (ended)
        *ended = true;
}

} // namespace

class BackgroundWorkTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The log installed below holds a reference to a test's local vector, so it must not stay
    // behind once that test returns. The warning output test also depends on no log being
    // installed.
    void cleanup() { veskly::setUnawaitedErrorLog({}); }

    void errorsOfUnawaitedCoroutinesAreLogged_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("expected");
        QTest::newRow("throws before suspending") << "at once"
                                                  << "broken at once";
        QTest::newRow("throws after resuming") << "after waiting"
                                               << "broken after waiting";
        QTest::newRow("finishes") << "never" << QString();
    }

    void errorsOfUnawaitedCoroutinesAreLogged()
    {
        QFETCH(QString, when);
        QFETCH(QString, expected);
        std::vector<LoggedError> logged;
        veskly::setUnawaitedErrorLog([&logged](const QString& tag, const QString& message, std::exception_ptr error) {
            LoggedError entry { tag, message, {} };
            try {
                // An exception_ptr can't be read directly; rethrowing it here is the way to get at
                // its text.
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                entry.what = QString::fromUtf8(e.what());
            }
            logged.push_back(entry);
        });
        auto gate = std::make_shared<AsyncEvent>();
        auto ended = std::make_shared<bool>(false);
        // The task is handed over while the gate is still closed. In the "after waiting" row the
        // failure therefore happens after runUnawaited() has returned, while in the "at once" row
        // it is already there.
        runUnawaited(failing(when, gate, ended), QStringLiteral("Shelf"));
        gate->set();

        // With no error to wait for, the end mark proves that the coroutine ran to its end; an
        // empty log alone could just mean that it was still suspended.
        if (expected.isEmpty()) {
            QVERIFY(waitUntil([&] { return *ended; }));
            QVERIFY(logged.empty());
            return;
        }
        QVERIFY(waitUntil([&] { return !logged.empty(); }));
        QCOMPARE(logged.size(), size_t(1));
        QCOMPARE(logged[0].tag, QStringLiteral("Shelf"));
        QCOMPARE(logged[0].message, QStringLiteral("uncaught async error"));
        QCOMPARE(logged[0].what, expected);
    }

    void withoutAnInstalledLogErrorsGoToTheWarningOutput()
    {
        // Has to be registered before the call. Qt Test fails the test if this exact text, made of
        // tag, message and exception text, never comes.
        QTest::ignoreMessage(QtWarningMsg, "Shelf: uncaught async error: broken at once");
        runUnawaited(failing(QStringLiteral("at once"), std::make_shared<AsyncEvent>()), QStringLiteral("Shelf"));
    }

    void aNamedPoolRunsWorkOffTheCallingThreadAndHandsBackItsResult()
    {
        WorkPool pool(QStringLiteral("Covers"), 2);
        QCOMPARE(pool.name(), QStringLiteral("Covers"));
        QCOMPARE(pool.maxThreads(), 2);

        QThread* const caller = QThread::currentThread();
        const auto where = [] { return QThread::currentThread(); };
        QThread* const ranOn = await(runInPool(pool, where));
        QVERIFY(ranOn != caller);

        const auto sum = [] { return 40 + 2; };
        QCOMPARE(await(runInPool(pool, sum)), 42);

        // The return type is spelled out because a body that only throws would be deduced as void.
        const auto broken = []() -> int { throw std::runtime_error("unreadable cover"); };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(runInPool(pool, broken)));
        // The pool survives a failed job.
        QCOMPARE(await(runInPool(pool, sum)), 42);
    }

    void parallelForCoversEveryIndexOnce_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("threads");
        QTest::newRow("nothing") << 0 << 4;
        QTest::newRow("one index") << 1 << 4;
        QTest::newRow("fewer indices than threads") << 3 << 8;
        QTest::newRow("many indices, one thread") << 500 << 1;
        QTest::newRow("many indices, several threads") << 5000 << 4;
    }

    void parallelForCoversEveryIndexOnce()
    {
        QFETCH(int, count);
        QFETCH(int, threads);
        WorkPool pool(QStringLiteral("Parse"), threads);
        std::vector<std::atomic<int>> visits(count);
        // A skipped index leaves 0 and a repeated one leaves 2, so the check for 1 catches both.
        parallelFor(pool, size_t(count), [&](size_t i) { visits[i]++; });
        for (int i = 0; i < count; ++i)
            QCOMPARE(visits[i].load(), 1);
    }

    void parallelForFromABusyThreadOfItsOwnPoolStillFinishes()
    {
        // The pool's only thread runs the caller: no helper can start, the caller does it all.
        WorkPool pool(QStringLiteral("Parse"), 1);
        const auto nested = [&pool] {
            std::atomic<int> total { 0 };
            parallelFor(pool, 100, [&](size_t i) { total += int(i); });
            return total.load();
        };
        // The indices 0 to 99 add up to 99 * 100 / 2 = 4950. Waiting for a helper to start would
        // hang here.
        QCOMPARE(await(runInPool(pool, nested)), 4950);
    }

    void parallelForRethrowsAFailureOnceEveryIndexHasEnded()
    {
        WorkPool pool(QStringLiteral("Parse"), 4);
        std::atomic<int> ran { 0 };
        const auto body = [&](size_t i) {
            ++ran;
            if (i == 3)
                throw std::runtime_error("bad element");
        };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, parallelFor(pool, 64, body));
        // The count goes up before index 3 throws, so all 64 calls are included, the failing one
        // too.
        QCOMPARE(ran.load(), 64);
    }
};

QTEST_GUILESS_MAIN(BackgroundWorkTest)
#include "BackgroundWorkTest.moc"
