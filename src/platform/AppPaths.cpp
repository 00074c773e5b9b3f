#include "AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veskly {

namespace {
QString g_assetsOverride;

bool isPrivateDir(const QString& path)
{
    struct stat st { };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0;
}

QString temporaryBase()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

// "veskly-<uid>." followed by the six characters mkdtemp fills in.
QString temporaryPrefix()
{
    return QStringLiteral("veskly-") + QString::number(::getuid()) + QLatin1Char('.');
}

// Opens the folder itself and takes its lock without waiting; -1 when another process holds it
// or the folder cannot be opened as a folder.
int lockFolder(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The folder in use and the descriptor that holds its lock for as long as the process lives (the
// system drops the lock when the process ends, however it ends).
QString g_temporaryDir;
int g_temporaryLock = -1;
} // namespace

QString AppPaths::applicationSupportDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir;
}

QString AppPaths::temporaryDir()
{
    if (!g_temporaryDir.isEmpty() && isPrivateDir(g_temporaryDir))
        return g_temporaryDir;
    if (g_temporaryLock >= 0) {
        ::close(g_temporaryLock);
        g_temporaryLock = -1;
    }
    g_temporaryDir.clear();
    const QString base = temporaryBase();
    QByteArray pattern = QFile::encodeName(base + QLatin1Char('/') + temporaryPrefix() + QStringLiteral("XXXXXX"));
    char* made = ::mkdtemp(pattern.data());
    if (!made)
        return base;
    g_temporaryDir = QFile::decodeName(made);
    g_temporaryLock = lockFolder(g_temporaryDir);
    return g_temporaryDir;
}

void AppPaths::removeStaleTemporaryDirs()
{
    const QDir base(temporaryBase());
    const QString prefix = temporaryPrefix();
    const QStringList names = base.entryList(
        { prefix + QStringLiteral("??????") }, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = base.filePath(name);
        if (path == g_temporaryDir || !isPrivateDir(path))
            continue;
        // A folder whose lock can be taken has no living owner.
        const int fd = lockFolder(path);
        if (fd < 0)
            continue;
        QDir(path).removeRecursively();
        ::close(fd);
    }
}

QString AppPaths::runtimeDir()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg) && isPrivateDir(xdg))
        return xdg;
    // No usable runtime folder (a bare session, su, a container): one of our own beside the
    // temporary files, with the same rules.
    const QString own = temporaryBase() + QStringLiteral("/veskly-runtime-") + QString::number(::getuid());
    const QByteArray encoded = QFile::encodeName(own);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    return isPrivateDir(own) ? own : QString();
}

QString AppPaths::assetsDir()
{
    if (!g_assetsOverride.isEmpty())
        return g_assetsOverride;
    const QString appDir = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
        { appDir + QStringLiteral("/assets"), appDir + QStringLiteral("/../share/veskly/assets") }) {
        if (QFileInfo(candidate).isDir())
            return QDir::cleanPath(candidate);
    }
    return appDir + QStringLiteral("/assets");
}

void AppPaths::setAssetsDirOverride(const QString& dir)
{
    g_assetsOverride = dir;
}

} // namespace veskly
