/*
 * Sends a server-supplied download link to the system browser, but only after
 * OrvellBrowser::isAllowed accepts it; startUpdateFlow goes through that same check.
 */
#include "account/services/AppUpdateService.h"

#include <QUrl>

#include "account/log/UnifiedLog.h"
#include "account/utils/AccountErrors.h"
#include "account/utils/OrvellBrowser.h"
#include "platform/UrlLauncher.h"

namespace veskly {

namespace {
const QString kTag = QStringLiteral("AppUpdateService");
} // namespace

QCoro::Task<> AppUpdateService::openInBrowser(QString url)
{
    // Strict parsing gives an invalid URL for malformed text instead of repairing it, so
    // surrounding spaces are trimmed first.
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!OrvellBrowser::isAllowed(parsed, LinkOrigin::server)) {
        UnifiedLog::warn(kTag, QStringLiteral("refused download link: ") + url);
        throw StateError(QStringLiteral("无效的下载地址"));
    }
    UnifiedLog::info(kTag, QStringLiteral("open in browser: ") + url);
    UrlLauncher::current().open(parsed);
    co_return;
}

QString AppUpdateService::ignoreFlagKey(qint64 versionCode, const QString& appId)
{
    return QStringLiteral("orvell_account_update_ignored_") + QString::number(versionCode) + QLatin1Char('_') + appId;
}

QCoro::Task<> startUpdateFlow(AppUpdateService service, AppVersionConfig version)
{
    const QString link = version.downloadUrl();
    // A version without a link ends the flow quietly, with no error.
    if (!link.isEmpty())
        co_await service.openInBrowser(link);
}

} // namespace veskly
