/*
 * Connects the account layer's lifecycle events to the reader's sync, migration and logging code.
 * onAppStart installs callbacks first and then awaits the chores; the two credential hooks both
 * end in applyCredential, with a credential or with none. setVersion has to run before onAppStart,
 * which passes the version to the crash sentinel and the log.
 */
#include "reader/features/agent/ReaderHooks.h"

#include "account/log/UnifiedLog.h"
#include "reader/core/CrashSentinel.h"
#include "reader/core/DesktopWindowBootstrap.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/UserActivityRepository.h"
#include "reader/features/agent/snapshot/ReaderCloudSync.h"
#include "reader/features/agent/sync/ReaderSyncController.h"

namespace veskly {

std::shared_ptr<ReaderHooks> ReaderHooks::instance()
{
    static const std::shared_ptr<ReaderHooks> hooks = std::make_shared<ReaderHooks>();
    return hooks;
}

void ReaderHooks::setVersion(QString version, int versionCode)
{
    m_version = std::move(version);
    m_versionCode = versionCode;
}

QCoro::Task<> ReaderHooks::onAppStart()
{
    // Local changes are marked for sync from the start, before any drive credential is applied.
    ReaderSyncController& sync = ReaderSyncController::instance();
    // The lambdas outlive this coroutine's frame; they refer to the controller that instance()
    // returned, not to a local object.
    DesktopWindowBootstrap::instance().setSyncHooks({ [&sync] { return sync.hasEngines(); },
        [&sync] { sync.syncOnWindowFocus(); }, [&sync] { sync.scheduleStructural(); } });
    UserActivityRepository::schedulePush = [] { ReaderCloudSync::instance().schedulePush(); };
    co_await CrashSentinel::install(m_version);
    // This step catches and logs its own standard exceptions, so a failed settings migration does
    // not stop the highlight migration after it.
    co_await ReaderCloudSync::instance().migrateLegacyConfig();
    co_await HighlightRepository::instance().ensureMigratedFromPrefs();
    UnifiedLog::behavior(QStringLiteral("app_start"),
        { .input
            = nlohmann::ordered_json { { "version", m_version.toStdString() }, { "versionCode", m_versionCode } } });
}

QCoro::Task<> ReaderHooks::onCloudCredentialApplied(CloudCredential credential)
{
    co_await ReaderSyncController::instance().applyCredential(std::move(credential));
}

QCoro::Task<> ReaderHooks::onCloudCredentialCleared()
{
    // Closed by the user or by a logout: old agent settings must not turn sync on again.
    co_await ReaderCloudSync::instance().closeLegacyMigration();
    // The closing flag is stored before this call, so it stays set even if applying the empty
    // credential fails.
    co_await ReaderSyncController::instance().applyCredential(std::nullopt);
}

} // namespace veskly
