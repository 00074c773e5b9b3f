#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "account/models/AppVersionConfig.h"

namespace veskly {

// Opens the download page of a newer version. Holds no state.
class AppUpdateService {
public:
    // Opens the link in the default handler. The link comes from the server, so only an https page
    // is opened; anything else fails with StateError "无效的下载地址".
    QCoro::Task<> openInBrowser(QString url);

    // The key of the flag that silences the update bar for one version code:
    // "orvell_account_update_ignored_<code>_<app id>".
    static QString ignoreFlagKey(qint64 versionCode, const QString& appId);
};

// Opens the version's download link (marketUrl, else apkUrl) when it has one; errors of
// openInBrowser reach the caller.
QCoro::Task<> startUpdateFlow(AppUpdateService service, AppVersionConfig version);

} // namespace veskly
