/*
 * Adds up wheel deltas until they make a notch, then reports one page turn and starts from zero.
 */
#include "WheelPageTurns.h"

#include <cstdlib>

namespace veskly {

int WheelPageTurns::feed(int angleDelta, qint64 nowMs)
{
    // Dropped steps do not renew the wait, so steady scrolling still turns a page after each
    // interval.
    if (m_lastTurnMs && nowMs - *m_lastTurnMs < kMinIntervalMs) {
        m_accumulated = 0;
        return 0;
    }
    // A change of direction starts counting again.
    if (m_accumulated != 0 && (angleDelta > 0) != (m_accumulated > 0))
        m_accumulated = 0;
    // Three steps of -40 reach -120 and answer +1, the next page.
    m_accumulated += angleDelta;
    if (std::abs(m_accumulated) < kNotch)
        return 0;
    const int turn = m_accumulated < 0 ? 1 : -1;
    m_accumulated = 0;
    m_lastTurnMs = nowMs;
    return turn;
}

} // namespace veskly
