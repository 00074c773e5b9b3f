/*
 * Works out the reader's data folder; resolveDataDirectory also creates it, and returns the path
 * whether or not that succeeds.
 */
#include "AppStoragePaths.h"

#include "platform/AppPaths.h"

#include <QDir>

namespace veskly {

QString AppStoragePaths::resolveDataDirectory()
{
    const QString dir = desktopDataPath(AppPaths::applicationSupportDir());
    QDir().mkpath(dir);
    return dir;
}

QString AppStoragePaths::desktopDataPath(const QString& base)
{
    return QDir(base).filePath(QStringLiteral("VeskBook"));
}

} // namespace veskly
