/*
 * Spaces calls by waiting out what is left of an interval since the last recorded call, and counts
 * rate-limit answers in a row. The spacing needs pace() awaited before a call and the outcome
 * reported afterwards through noteSuccess or noteRateLimit: the streak they keep doubles the next
 * wait and finally ends the run by an exception.
 */
#include "account/cloud/engine/SyncThrottle.h"

#include "account/cloud/engine/CloudBackend.h"
#include "account/utils/AccountErrors.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"

namespace veskly {

CloudRateLimitedException::CloudRateLimitedException(int count)
    : std::runtime_error(
        QStringLiteral("云盘限流（连续 %1 次 429/503），已中止本轮，稍后自动续传").arg(count).toStdString())
    , m_count(count)
{
}

QString CloudRateLimitedException::message() const
{
    return QString::fromUtf8(what());
}

SyncThrottle::SyncThrottle(int minIntervalMs, int maxConsecutive)
    : m_minInterval(minIntervalMs)
    , m_maxConsecutive(maxConsecutive)
{
}

QCoro::Task<> SyncThrottle::pace()
{
    if (m_minInterval <= 0)
        co_return;
    Clock& clock = Clock::current();
    const qint64 wait = m_streak > 0 ? qint64(m_minInterval) * 2 : m_minInterval;
    // With an interval of 700 ms and a call recorded 200 ms ago, 500 ms are slept; after a
    // rate-limit answer it is 1200 ms.
    const qint64 elapsed = clock.nowMs() - m_lastOpMs;
    if (elapsed < wait)
        co_await clock.sleep(wait - elapsed);
    // The clock is read again because the sleep has moved the time on.
    m_lastOpMs = Clock::current().nowMs();
}

void SyncThrottle::noteSuccess()
{
    m_streak = 0;
}

void SyncThrottle::noteRateLimit()
{
    ++m_streak;
    if (m_streak >= m_maxConsecutive)
        throw CloudRateLimitedException(m_streak);
}

bool isRateLimitError(const std::exception& error)
{
    std::optional<int> status;
    if (const auto* http = dynamic_cast<const HttpError*>(&error); http && http->response())
        status = http->response()->status;
    else if (const auto* cloud = dynamic_cast<const CloudError*>(&error))
        status = cloud->status();
    if (status == 429 || status == 503)
        return true;

    const QString text = exceptionText(error).toLower();
    // The space before the two statuses keeps a longer number ending in them, such as 1429, from
    // matching.
    for (const char* marker : { " 429", " 503", "too many requests", "service unavailable", "31045" }) {
        if (text.contains(QLatin1String(marker)))
            return true;
    }
    return false;
}

} // namespace veskly
