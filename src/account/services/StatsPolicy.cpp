#include "account/services/StatsPolicy.h"

#include <optional>

#include "account/config/AccountEndpoints.h"
#include "account/log/UnifiedLog.h"
#include "account/utils/AccountErrors.h"

namespace veskly {

namespace {
const QString kTag = QStringLiteral("StatsPolicy");

std::optional<bool>& decided()
{
    static std::optional<bool> answer;
    return answer;
}

std::function<QString()>& packageNameReader()
{
    static std::function<QString()> reader;
    return reader;
}
} // namespace

bool StatsPolicy::shouldReportDevice()
{
    auto& answer = decided();
    if (answer)
        return *answer;
    try {
        const auto& reader = packageNameReader();
        const QString packageName = reader ? reader() : AccountEndpoints::current().packageName;
        answer = !packageName.endsWith(QLatin1String(".debug"));
        if (!*answer)
            UnifiedLog::info(kTag, QStringLiteral("debug 测试包：设备统计不上报（deviceId 置空）"));
    } catch (...) {
        answer = true;
        UnifiedLog::warn(
            kTag, QStringLiteral("resolve packageName failed, fallback to report: ") + currentLogError().message);
    }
    return *answer;
}

void StatsPolicy::setPackageNameReader(std::function<QString()> reader)
{
    packageNameReader() = std::move(reader);
    decided().reset();
}

void StatsPolicy::resetForTests()
{
    packageNameReader() = nullptr;
    decided().reset();
}

} // namespace veskly
