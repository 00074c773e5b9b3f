#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "account/config/OrvellAccountConfig.h"
#include "account/models/Changelog.h"

namespace veskly {

class PreferenceStore;

// Reads the changelog each build ships as an asset ("set/v<version>.json" in the asset folder) and
// decides when a new build's changelog is still to be shown.
class ChangelogService {
public:
    static constexpr const char* shownBuildKey = "ovk_changelog_last_version_code";

    // Uses the process's preference store unless one is given.
    explicit ChangelogService(PreferenceStore* preferences = nullptr);

    // "set/v<version>.json" under the asset folder.
    static QString assetPath(const QString& version);

    // None for an empty version or an asset that is missing or unreadable (logged).
    std::optional<Changelog> load(const QString& version) const;
    std::optional<Changelog> loadCurrent(const OrvellAccountConfig& config) const;
    // The changelog of this build when it has not been delivered yet. The build number is stored
    // before the changelog is given back, so a sheet that is never seen does not come back.
    QCoro::Task<std::optional<Changelog>> loadOnUpgrade(OrvellAccountConfig config);

private:
    PreferenceStore& preferences() const;
    PreferenceStore* m_preferences;
};

} // namespace veskly
