#pragma once

#include <QString>

#include <functional>

namespace veskly {

// Whether this build may send its device id with the configuration request: debug packages do not.
class StatsPolicy {
public:
    // Decided once per process.
    static bool shouldReportDevice();

    // Tests: read the package name another way (a reader may throw) and decide afresh.
    static void setPackageNameReader(std::function<QString()> reader);
    static void resetForTests();
};

} // namespace veskly
