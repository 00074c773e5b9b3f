#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace veskly {

// The one place the program starts threads. Work that must leave the window's thread goes to a
// WorkPool through runInPool or parallelFor; a coroutine nobody waits for starts through runUnawaited.

// A pool of worker threads under a name (shown as the threads' name), owned by whoever holds it:
// destroying it waits for the work it is running. Owners that live for the whole program keep it
// as a function-local static, never as a pointer made with new.
class WorkPool {
public:
    static constexpr int keepThreads = -1;

    // maxThreads 0: as many as the machine has cores. expiryMs keepThreads: a thread, once started,
    // lives as long as the pool (for libraries that keep per-thread state).
    explicit WorkPool(const QString& name, int maxThreads = 0, int expiryMs = 30000);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // Short computations that belong to no one in particular (key derivation, parsing, reading a
    // file): as many threads as cores.
    static WorkPool& shared();

    QString name() const { return m_threads.objectName(); }
    int maxThreads() const { return m_threads.maxThreadCount(); }
    // Queues fn without waiting for it.
    void post(std::function<void()> fn, int priority = 0);
    // Starts fn now if a thread is free; false (and fn not run) otherwise.
    bool tryPost(std::function<void()> fn);
    QThreadPool& threads() { return m_threads; }

private:
    QThreadPool m_threads;
};

// Runs fn on a thread of the pool and resumes the caller on its own thread with fn's result. An
// exception thrown by fn is rethrown to the caller. fn must touch nothing that lives on the caller's
// thread. Among waiting jobs, those of a higher priority start first.
template <typename F> QCoro::Task<std::invoke_result_t<F>> runInPool(WorkPool& pool, F fn, int priority = 0)
{
    using R = std::invoke_result_t<F>;
    struct Outcome {
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
        std::exception_ptr error;
    };
    // Shared, so the job stays copyable whatever fn holds.
    auto job = std::make_shared<F>(std::move(fn));
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    pool.post(
        [job, promise] {
            Outcome outcome;
            try {
                if constexpr (std::is_void_v<R>) {
                    (*job)();
                    outcome.value.emplace(true);
                } else {
                    outcome.value.emplace((*job)());
                }
            } catch (...) {
                outcome.error = std::current_exception();
            }
            promise->addResult(std::move(outcome));
            promise->finish();
        },
        priority);
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome.value);
}

// Calls body(i) once for every i in [0, count), on the calling thread and on the pool's free
// threads at once, and returns when all are done. The caller takes every index no free thread
// took, so it never waits for work queued behind others (safe to call from a thread of the same
// pool). The first exception a body throws is rethrown once all have ended.
void parallelFor(WorkPool& pool, std::size_t count, const std::function<void(std::size_t)>& body);

// Starts a coroutine that nobody awaits. An error it throws goes to the error log under tag as
// "uncaught async error", and no further.
void runUnawaited(QCoro::Task<> task, QString tag);

// Where runUnawaited's errors are logged. The account layer installs the program's log at start;
// until then they go to Qt's warning output.
using UnawaitedErrorLog = std::function<void(const QString& tag, const QString& message, std::exception_ptr error)>;
void setUnawaitedErrorLog(UnawaitedErrorLog log);

} // namespace veskly
