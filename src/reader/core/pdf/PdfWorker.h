#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace veskly {

// The one thread on which every PDF library call runs. PDFium is not thread-safe and documents
// keep per-thread state, so the program funnels all PDF work through this single worker and awaits
// the results from the event loop.
class PdfWorker {
public:
    static PdfWorker& instance();

    // Runs fn on the worker and resumes the caller on its own thread with fn's result. An exception
    // thrown by fn is rethrown to the caller.
    template <typename F> QCoro::Task<std::invoke_result_t<F>> run(F fn)
    {
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>) {
            QFuture<std::exception_ptr> future = QtConcurrent::run(&m_pool, [fn = std::move(fn)]() mutable {
                try {
                    fn();
                    return std::exception_ptr();
                } catch (...) {
                    return std::current_exception();
                }
            });
            const std::exception_ptr error = co_await future;
            if (error)
                std::rethrow_exception(error);
        } else {
            struct Outcome {
                std::optional<R> value;
                std::exception_ptr error;
            };
            QFuture<Outcome> future = QtConcurrent::run(&m_pool, [fn = std::move(fn)]() mutable {
                Outcome outcome;
                try {
                    outcome.value.emplace(fn());
                } catch (...) {
                    outcome.error = std::current_exception();
                }
                return outcome;
            });
            Outcome outcome = co_await future;
            if (outcome.error)
                std::rethrow_exception(outcome.error);
            co_return std::move(*outcome.value);
        }
    }

    // Queues fn on the worker without waiting for it (used to release documents there).
    void post(std::function<void()> fn);

    bool isWorkerThread() const;

private:
    PdfWorker();
    QThreadPool m_pool;
};

} // namespace veskly
