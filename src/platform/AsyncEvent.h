#pragma once

#include <QObject>
#include <QTimer>

#include <coroutine>
#include <vector>

namespace veskly {

// Coroutine rules for this code base (GCC 12): a lambda, braced list, QStringLiteral or `new`
// written inside a `co_await` expression can be destroyed twice, so each goes into a named local
// first; and a coroutine takes its parameters by value, because a reference can dangle once the
// caller's temporary is gone at the first suspension.

// A place where coroutines wait until they are woken. Waiters are resumed on a fresh turn of the
// event loop, each exactly once, however often wake() is called in between. (Awaiting a Qt signal
// directly would queue one resumption per emission, and a second one can reach a finished waiter.)
//
// As a latch (set()), it stays open: later waiters pass straight through.
class AsyncEvent : public QObject {
public:
    using QObject::QObject;

    bool isSet() const { return m_set; }

    // Wakes everyone waiting now; later waiters wait for the next wake.
    void wake()
    {
        for (std::coroutine_handle<> h : std::exchange(m_waiters, {}))
            QTimer::singleShot(0, this, [h] { h.resume(); });
    }

    // Opens the latch and wakes everyone.
    void set()
    {
        m_set = true;
        wake();
    }

    auto wait()
    {
        struct Awaiter {
            AsyncEvent* event;
            bool await_ready() const noexcept { return event->m_set; }
            void await_suspend(std::coroutine_handle<> h) { event->m_waiters.push_back(h); }
            void await_resume() const noexcept { }
        };
        return Awaiter { this };
    }

private:
    bool m_set = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace veskly
