/*
 * Runs plain functions on named thread pools, spreads index loops over them, and catches the
 * errors of coroutines nobody awaits. In parallelFor the caller and its helpers share one
 * ParallelRun: they draw indices from its atomic counter and count the finished ones under its
 * mutex, and the caller leaves once that count is complete. The error log is one process-wide
 * function that guarded() looks up when a coroutine fails, so a log installed late still serves
 * coroutines already running.
 */
#include "BackgroundWork.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace veskly {

WorkPool::WorkPool(const QString& name, int maxThreads, int expiryMs)
{
    m_threads.setObjectName(name);
    m_threads.setMaxThreadCount(maxThreads > 0 ? maxThreads : QThread::idealThreadCount());
    m_threads.setExpiryTimeout(expiryMs);
}

WorkPool::~WorkPool()
{
    m_threads.waitForDone();
}

WorkPool& WorkPool::shared()
{
    static WorkPool pool(QStringLiteral("Shared"));
    return pool;
}

void WorkPool::post(std::function<void()> fn, int priority)
{
    m_threads.start(std::move(fn), priority);
}

bool WorkPool::tryPost(std::function<void()> fn)
{
    return m_threads.tryStart(std::move(fn));
}

namespace {

// Shared with the helpers, which may still look for an index after the caller has returned.
struct ParallelRun {
    explicit ParallelRun(std::size_t count)
        : count(count)
    {
    }

    const std::size_t count;
    std::atomic<std::size_t> next { 0 };
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::exception_ptr error;

    void take(const std::function<void(std::size_t)>& body)
    {
        // A helper that starts late draws an index past the end and leaves without touching body,
        // which may be gone by then.
        for (std::size_t i = next++; i < count; i = next++) {
            std::exception_ptr failure;
            try {
                body(i);
            } catch (...) {
                failure = std::current_exception();
            }
            // The error is stored before done is raised, under the same lock, so a caller that
            // sees the full count also sees the error. Later failures are dropped.
            const std::lock_guard lock(mutex);
            if (failure && !error)
                error = failure;
            if (++done == count)
                finished.notify_all();
        }
    }
};

} // namespace

void parallelFor(WorkPool& pool, std::size_t count, const std::function<void(std::size_t)>& body)
{
    if (count == 0)
        return;
    auto run = std::make_shared<ParallelRun>(count);
    // body outlives every call of it: the caller waits below until each index is done.
    const auto* bodyOfCaller = &body;
    // Starts at 1 because the caller is a worker too: a count of 4 asks for at most 3 helpers, and
    // the first refusal ends the asking.
    for (std::size_t helper = 1; helper < count; ++helper) {
        if (!pool.tryPost([run, bodyOfCaller] { run->take(*bodyOfCaller); }))
            break;
    }
    run->take(body);
    std::unique_lock lock(run->mutex);
    run->finished.wait(lock, [&] { return run->done == count; });
    if (run->error)
        std::rethrow_exception(run->error);
}

namespace {

UnawaitedErrorLog& errorLog()
{
    static UnawaitedErrorLog log;
    return log;
}

QCoro::Task<> guarded(QCoro::Task<> task, QString tag)
{
    try {
        co_await std::move(task);
    } catch (...) {
        const QString message = QStringLiteral("uncaught async error");
        if (const UnawaitedErrorLog& log = errorLog()) {
            log(tag, message, std::current_exception());
        } else {
            QString what;
            try {
                // Thrown again just to learn its type; anything not derived from std::exception
                // leaves the text empty.
                throw;
            } catch (const std::exception& e) {
                what = QString::fromUtf8(e.what());
            } catch (...) {
            }
            qWarning("%s: %s: %s", qPrintable(tag), qPrintable(message), qPrintable(what));
        }
    }
}

} // namespace

void runUnawaited(QCoro::Task<> task, QString tag)
{
    guarded(std::move(task), std::move(tag));
}

void setUnawaitedErrorLog(UnawaitedErrorLog log)
{
    errorLog() = std::move(log);
}

} // namespace veskly
