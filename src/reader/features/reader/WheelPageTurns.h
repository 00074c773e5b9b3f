#pragma once

#include <QtGlobal>

#include <optional>

namespace veskly {

// The mouse wheel as page turns: one notch (or a touchpad's worth of small steps) turns one page,
// and never faster than one page per kMinIntervalMs, so a fast spin or a touchpad's coasting does
// not race through the book. What arrives within that time after a turn is dropped.
class WheelPageTurns {
public:
    static constexpr int kNotch = 120;
    static constexpr qint64 kMinIntervalMs = 280;

    // angleDelta: the wheel event's vertical angle delta (positive: away from the user, back).
    // Answers +1 for the next page, -1 for the previous one, 0 for none yet.
    int feed(int angleDelta, qint64 nowMs);

private:
    int m_accumulated = 0;
    std::optional<qint64> m_lastTurnMs;
};

} // namespace veskly
