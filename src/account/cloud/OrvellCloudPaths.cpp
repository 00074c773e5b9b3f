/*
 * Turns an app slug into the folder name used on the drive; the config overloads pass their
 * appCode to the text ones.
 */
#include "account/cloud/OrvellCloudPaths.h"

#include "account/config/OrvellAccountConfig.h"
#include "account/utils/AccountErrors.h"

namespace veskly {

QString OrvellCloudPaths::appDirName(const QString& appCode)
{
    QString cleaned;
    // Everything but ASCII letters and digits is dropped: " my-app 2 " leaves "myapp2", which
    // becomes "QxMyapp2".
    for (const QChar c : appCode.trimmed()) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            cleaned += c;
    }
    // Must come before the first character is touched below, since an empty text has none.
    if (cleaned.isEmpty())
        throw ArgumentError(QStringLiteral("appCode"), QStringLiteral("App 短名不能为空"));
    cleaned[0] = cleaned[0].toUpper();
    return QStringLiteral("Qx") + cleaned;
}

QString OrvellCloudPaths::appDirName(const OrvellAccountConfig& config)
{
    return appDirName(config.appCode);
}

QString OrvellCloudPaths::webdavWorkDir(const QString& appCode)
{
    return QLatin1Char('/') + appDirName(appCode);
}

QString OrvellCloudPaths::webdavWorkDir(const OrvellAccountConfig& config)
{
    return webdavWorkDir(config.appCode);
}

} // namespace veskly
