/*
 * Loads a version's changelog from the asset folder and, through loadOnUpgrade, hands it out once
 * per build number. The preference under shownBuildKey remembers the last build delivered, and
 * each failed load is logged and turned into none.
 */
#include "account/services/ChangelogService.h"

#include <QFile>

#include "account/log/UnifiedLog.h"
#include "account/utils/AccountErrors.h"
#include "platform/AppPaths.h"
#include "platform/PreferenceStore.h"

namespace veskly {

namespace {
const QString kTag = QStringLiteral("ChangelogService");
} // namespace

ChangelogService::ChangelogService(PreferenceStore* preferences)
    : m_preferences(preferences)
{
}

PreferenceStore& ChangelogService::preferences() const
{
    return m_preferences ? *m_preferences : PreferenceStore::instance();
}

QString ChangelogService::assetPath(const QString& version)
{
    return AppPaths::assetsDir() + QStringLiteral("/set/v") + version + QStringLiteral(".json");
}

std::optional<Changelog> ChangelogService::load(const QString& version) const
{
    if (version.isEmpty())
        return std::nullopt;
    // Built outside the try so that the error log can name the path.
    const QString path = assetPath(version);
    try {
        // The version names a file in the asset folder and nothing outside it.
        if (version.contains(QLatin1Char('/')) || version.contains(QLatin1Char('\\')))
            throw StateError(QStringLiteral("version is not a file name"));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw StateError(file.errorString());
        const QByteArray bytes = file.readAll();
        const Json decoded = Json::parse(bytes.constBegin(), bytes.constEnd());
        return Changelog::fromJson(decoded);
    } catch (...) {
        UnifiedLog::error(kTag,
            QStringLiteral("load failed: path=") + path + QStringLiteral(", error=") + describeCurrentException());
        return std::nullopt;
    }
}

std::optional<Changelog> ChangelogService::loadCurrent(const OrvellAccountConfig& config) const
{
    return load(config.appVersion);
}

QCoro::Task<std::optional<Changelog>> ChangelogService::loadOnUpgrade(OrvellAccountConfig config)
{
    const qint64 build = config.requestVersion;
    if (build <= 0)
        co_return std::nullopt;
    // Only equality counts: with 41 stored, build 42 delivers and stores 42, the next call gives
    // none, and going back to 41 delivers again.
    if (preferences().getInt(QString::fromLatin1(shownBuildKey)) == build)
        co_return std::nullopt;
    std::optional<Changelog> changelog = loadCurrent(config);
    // Nothing is stored when the changelog could not be loaded, so a later call for the same build
    // tries again.
    if (!changelog)
        co_return std::nullopt;
    const QString key = QString::fromLatin1(shownBuildKey);
    co_await preferences().setInt(key, build);
    co_return changelog;
}

} // namespace veskly
