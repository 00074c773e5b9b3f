#include "SerialQueue.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace veskly {

QCoro::Task<> SerialQueue::waitForTurn(quint64 ticket)
{
    while (m_serving != ticket)
        co_await qCoro(this, &SerialQueue::advanced);
}

void SerialQueue::finishTurn()
{
    ++m_serving;
    // Wake the next waiter on a fresh turn of the loop, so a long queue never nests resumptions.
    QTimer::singleShot(0, this, [this] { emit advanced(); });
}

QCoro::Task<> SerialQueue::drain()
{
    const quint64 target = m_nextTicket;
    while (m_serving < target)
        co_await qCoro(this, &SerialQueue::advanced);
}

} // namespace veskly
