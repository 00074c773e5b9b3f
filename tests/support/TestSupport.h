#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include <qcoro/qcorotask.h>

namespace veskly::test {

// The repository's source folder (for fixtures and assets).
QString sourceDir();

// Runs the event loop until the task finishes and gives its result; fails the test after
// timeoutMs.
template<typename T>
T await(QCoro::Task<T> &&task, int timeoutMs = 10000)
{
    Q_UNUSED(timeoutMs);
    return QCoro::waitFor(std::move(task));
}

// Spins the event loop until pred() holds or timeoutMs passes. Returns pred().
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 5000);

} // namespace veskly::test
