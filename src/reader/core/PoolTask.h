#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtConcurrent/qtconcurrenttask.h>

#include <exception>
#include <optional>
#include <type_traits>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace veskly {

// Runs fn on a thread of the pool and resumes the caller on its own thread with fn's result. An
// exception thrown by fn is rethrown to the caller. fn must touch nothing that lives on the caller's
// thread. Among waiting jobs, those of a higher priority start first.
template <typename F> QCoro::Task<std::invoke_result_t<F>> runInPool(QThreadPool& pool, F fn, int priority = 0)
{
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        QFuture<std::exception_ptr> future = QtConcurrent::task([fn = std::move(fn)]() mutable {
            try {
                fn();
                return std::exception_ptr();
            } catch (...) {
                return std::current_exception();
            }
        })
                                                 .onThreadPool(pool)
                                                 .withPriority(priority)
                                                 .spawn();
        const std::exception_ptr error = co_await future;
        if (error)
            std::rethrow_exception(error);
    } else {
        struct Outcome {
            std::optional<R> value;
            std::exception_ptr error;
        };
        QFuture<Outcome> future = QtConcurrent::task([fn = std::move(fn)]() mutable {
            Outcome outcome;
            try {
                outcome.value.emplace(fn());
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        })
                                      .onThreadPool(pool)
                                      .withPriority(priority)
                                      .spawn();
        Outcome outcome = co_await future;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        co_return std::move(*outcome.value);
    }
}

} // namespace veskly
