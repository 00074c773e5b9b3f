#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace veskly {

// Ends a run after too many rate-limit answers in a row.
class CloudRateLimitedException : public std::runtime_error {
public:
    explicit CloudRateLimitedException(int count);
    int count() const { return m_count; }
    QString message() const;

private:
    int m_count;
};

// Spaces the cloud calls of the sync engines and gives up after three rate-limit answers in a row.
// One instance may be shared by several engines; pace() does not queue its callers, so the spacing
// holds between the calls of one engine and is approximate across engines.
class SyncThrottle {
public:
    explicit SyncThrottle(int minIntervalMs = 700, int maxConsecutive = 3);

    // Waits until the next call may start (minInterval, doubled after a rate-limit answer), then
    // records it. Returns at once when minInterval is 0.
    QCoro::Task<> pace();
    void noteSuccess();
    // Throws CloudRateLimitedException from the maxConsecutive-th rate-limit answer in a row on,
    // until a call succeeds.
    void noteRateLimit();

    int minInterval() const { return m_minInterval; }
    void setMinInterval(int ms) { m_minInterval = ms; }
    int streak() const { return m_streak; }

private:
    int m_minInterval;
    int m_maxConsecutive;
    qint64 m_lastOpMs = 0; // the epoch: the first call never waits
    int m_streak = 0;
};

// Whether an error is a rate-limit answer: an HTTP status 429 or 503, or a text naming one.
bool isRateLimitError(const std::exception& error);

} // namespace veskly
