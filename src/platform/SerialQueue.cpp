#include "SerialQueue.h"

namespace veskly {

QCoro::Task<> SerialQueue::waitForTurn(quint64 ticket)
{
    while (m_serving != ticket)
        co_await m_advanced.wait();
}

void SerialQueue::finishTurn()
{
    ++m_serving;
    // Waiters resume on a fresh turn of the loop, so a long queue never nests resumptions.
    m_advanced.wake();
}

QCoro::Task<> SerialQueue::drain()
{
    const quint64 target = m_nextTicket;
    while (m_serving < target)
        co_await m_advanced.wait();
}

} // namespace veskly
