#pragma once

#include <QObject>

#include <exception>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "platform/AsyncEvent.h"

namespace veskly {

// The result of one piece of work that several callers await: the first caller starts it, the others
// join it and all of them get the same value or the same failure.
template <typename T> class SharedResult {
public:
    static std::shared_ptr<SharedResult> start(QCoro::Task<T>&& work)
    {
        auto shared = std::shared_ptr<SharedResult>(new SharedResult);
        run(shared, std::move(work));
        return shared;
    }

    bool isFinished() const { return m_finished; }

    static QCoro::Task<T> result(std::shared_ptr<SharedResult> self)
    {
        co_await self->m_done.wait();
        if (self->m_error)
            std::rethrow_exception(self->m_error);
        co_return *self->m_value;
    }

private:
    SharedResult() = default;

    static QCoro::Task<> run(std::shared_ptr<SharedResult> self, QCoro::Task<T> work)
    {
        try {
            self->m_value = co_await std::move(work);
        } catch (...) {
            self->m_error = std::current_exception();
        }
        self->m_finished = true;
        self->m_done.set();
    }

    AsyncEvent m_done;
    bool m_finished = false;
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

} // namespace veskly
