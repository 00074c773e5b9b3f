#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QEventLoop>
#include <QTimer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace veskly::test {

// The repository's source folder (for fixtures and assets).
QString sourceDir();

// This process's environment for a program run under a home of its own: its data, settings, caches
// and temporary files (the single-instance socket among them) all stay inside `home`.
QProcessEnvironment homeEnvironment(const QString& home);

namespace detail {
template <typename T> struct AwaitState {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    QEventLoop* loop = nullptr;
};

// Takes the task and the state by value, so a task that outlives a timed-out await() touches
// nothing of the caller's.
template <typename T> QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value = true;
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    if (state->loop)
        state->loop->quit();
}
} // namespace detail

// Runs the event loop until the task finishes and gives its result (or rethrows its exception);
// throws std::runtime_error, which fails the test, when it is not done after timeoutMs.
template <typename T> T await(QCoro::Task<T>&& task, int timeoutMs = 10000)
{
    auto state = std::make_shared<detail::AwaitState<T>>();
    auto runner = detail::runInto(std::move(task), state);
    if (!state->value && !state->error) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if (!state->value)
        throw std::runtime_error("await: the task did not finish within " + std::to_string(timeoutMs) + " ms");
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// Spins the event loop until pred() holds or timeoutMs passes. Returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 5000);

} // namespace veskly::test
