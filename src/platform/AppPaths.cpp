#include "AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace veskly {

namespace {
QString g_assetsOverride;

bool isPrivateDir(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0;
}
} // namespace

QString AppPaths::applicationSupportDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir;
}

QString AppPaths::temporaryDir()
{
    static QString cached;
    if (!cached.isEmpty() && isPrivateDir(cached))
        return cached;

    const QString base = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    // Not "veskly-<uid>": the runner's single-instance socket has that name, and a folder that
    // changes from run to run would leave old temporary files where nobody clears them.
    const QString named = base + QStringLiteral("/veskly-tmp-") + QString::number(::getuid());
    const QByteArray encoded = QFile::encodeName(named);
    if (::mkdir(encoded.constData(), 0700) == 0 || errno == EEXIST) {
        if (isPrivateDir(named)) {
            cached = named;
            return cached;
        }
    }
    // Someone else holds the usual name, or it is not ours to trust: take a fresh private folder.
    QByteArray pattern = QFile::encodeName(named + QStringLiteral("-XXXXXX"));
    if (char *made = ::mkdtemp(pattern.data())) {
        cached = QFile::decodeName(made);
        return cached;
    }
    return base;
}

QString AppPaths::assetsDir()
{
    if (!g_assetsOverride.isEmpty())
        return g_assetsOverride;
    const QString appDir = QCoreApplication::applicationDirPath();
    for (const QString &candidate : {appDir + QStringLiteral("/assets"), appDir + QStringLiteral("/../share/veskly/assets")}) {
        if (QFileInfo(candidate).isDir())
            return QDir::cleanPath(candidate);
    }
    return appDir + QStringLiteral("/assets");
}

void AppPaths::setAssetsDirOverride(const QString &dir)
{
    g_assetsOverride = dir;
}

} // namespace veskly
