#pragma once

#include <functional>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "platform/BackgroundWork.h"

namespace veskly {

// The one thread on which every PDF library call runs. PDFium is not thread-safe and documents
// keep per-thread state, so the program funnels all PDF work through this single worker and awaits
// the results from the event loop.
class PdfWorker {
public:
    static PdfWorker& instance();

    // Pieces of the page on screen go before waiting outline, text, search and crop work.
    static constexpr int screenPriority = 1;

    // Runs fn on the worker and resumes the caller on its own thread with fn's result. An exception
    // thrown by fn is rethrown to the caller. Waiting jobs of a higher priority start first.
    template <typename F> QCoro::Task<std::invoke_result_t<F>> run(F fn, int priority = 0)
    {
        return runInPool(m_pool, std::move(fn), priority);
    }

    // Queues fn on the worker without waiting for it (used to release documents there).
    void post(std::function<void()> fn);

    bool isWorkerThread() const;

private:
    PdfWorker();
    WorkPool m_pool;
};

} // namespace veskly
