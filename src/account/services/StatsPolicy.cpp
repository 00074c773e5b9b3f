/*
 * Decides whether device statistics may be sent and keeps the answer in m_decided, with process()
 * sharing one policy object.
 */
#include "account/services/StatsPolicy.h"

#include <optional>

#include "account/config/AccountEndpoints.h"
#include "account/log/UnifiedLog.h"
#include "account/utils/AccountErrors.h"

namespace veskly {

namespace {
const QString kTag = QStringLiteral("StatsPolicy");
} // namespace

StatsPolicy::StatsPolicy(std::function<QString()> packageNameReader)
    : m_packageNameReader(std::move(packageNameReader))
{
}

const StatsPolicy& StatsPolicy::process()
{
    static const StatsPolicy policy;
    return policy;
}

bool StatsPolicy::shouldReportDevice() const
{
    auto& answer = m_decided;
    if (answer)
        return *answer;
    try {
        const QString packageName
            = m_packageNameReader ? m_packageNameReader() : AccountEndpoints::current().packageName;
        // The ending is compared case-sensitively: "a.b.debug" gives false, "a.b.debugger" gives
        // true.
        answer = !packageName.endsWith(QLatin1String(".debug"));
        if (!*answer)
            UnifiedLog::info(kTag, QStringLiteral("debug 测试包：设备统计不上报（deviceId 置空）"));
    } catch (...) {
        // An unreadable name counts as a reporting build. This answer is kept too, so the reader
        // is not asked again.
        answer = true;
        UnifiedLog::warn(
            kTag, QStringLiteral("resolve packageName failed, fallback to report: ") + currentLogError().message);
    }
    return *answer;
}

} // namespace veskly
