#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace veskly {

// Whether this build may send its device id with the configuration request: debug packages do not.
class StatsPolicy {
public:
    // The package name comes from the endpoint settings unless another reader is given (a reader
    // may throw: then the device is reported).
    explicit StatsPolicy(std::function<QString()> packageNameReader = {});

    // Decided at the first call, then kept.
    bool shouldReportDevice() const;

    // The policy of this process, decided once.
    static const StatsPolicy& process();

private:
    std::function<QString()> m_packageNameReader;
    mutable std::optional<bool> m_decided;
};

} // namespace veskly
