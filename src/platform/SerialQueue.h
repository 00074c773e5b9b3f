#pragma once

#include <QObject>
#include <QPointer>

#include "AsyncEvent.h"

#include <functional>

#include <qcoro/qcorotask.h>

namespace veskly {

// Runs asynchronous operations strictly one after another, in the order they were queued. Used
// for every chained read-modify-write (books preference, log appends, sync state, crash marker).
// A failing operation passes its error to its own caller and does not stop the queue.
class SerialQueue : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    template <typename T> QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation)
    {
        const quint64 ticket = m_nextTicket++;
        co_await waitForTurn(ticket);
        // The queue's owner may go away while the operation runs; the operation still ends normally.
        struct Finish {
            QPointer<SerialQueue> queue;
            ~Finish()
            {
                if (queue)
                    queue->finishTurn();
            }
        } finish { this };
        if constexpr (std::is_void_v<T>)
            co_await operation();
        else
            co_return co_await operation();
    }

    // Completes when everything queued before this call has finished.
    QCoro::Task<> drain();

    // Number of operations queued or running.
    quint64 pending() const { return m_nextTicket - m_serving; }

private:
    QCoro::Task<> waitForTurn(quint64 ticket);
    void finishTurn();

    quint64 m_nextTicket = 0;
    quint64 m_serving = 0;
    AsyncEvent m_advanced;
};

} // namespace veskly
