#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AppPaths.h"

using namespace veskly;

namespace {

QString tempBase()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QString ourName(const QString& tail)
{
    return QStringLiteral("veskly-") + QString::number(::getuid()) + QLatin1Char('.') + tail;
}

int modeOf(const QString& path)
{
    struct stat st { };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// A folder as an earlier run leaves it: private, with a file inside.
QString makeFolder(const QString& name, mode_t mode = 0700)
{
    const QString path = tempBase() + QLatin1Char('/') + name;
    ::mkdir(QFile::encodeName(path).constData(), mode);
    ::chmod(QFile::encodeName(path).constData(), mode);
    QFile f(path + QStringLiteral("/export.md"));
    if (f.open(QIODevice::WriteOnly))
        f.write("x");
    return path;
}

} // namespace

class AppPathsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The folder is this run's own: private, under a fresh name, and not the fixed per-user name
    // the single-instance socket once had.
    void temporaryFolderIsPrivateAndPerRun()
    {
        const QString dir = AppPaths::temporaryDir();
        QCOMPARE(QFileInfo(dir).absolutePath(), QFileInfo(tempBase()).absoluteFilePath());
        QVERIFY2(QFileInfo(dir).fileName().startsWith(ourName(QString())), qPrintable(dir));
        QCOMPARE(QFileInfo(dir).fileName().size(), ourName(QStringLiteral("XXXXXX")).size());
        QCOMPARE(modeOf(dir), 0700);
        QCOMPARE(AppPaths::temporaryDir(), dir);

        // Removed under the program's feet: the next call makes a fresh one.
        QVERIFY(QDir(dir).removeRecursively());
        const QString again = AppPaths::temporaryDir();
        QVERIFY(again != dir);
        QCOMPARE(modeOf(again), 0700);
    }

    // Earlier runs' folders go once nobody holds them; anything that is not ours, or not ours to
    // judge, stays.
    void staleFoldersOfEarlierRunsAreRemoved()
    {
        const QString mine = AppPaths::temporaryDir();
        const QString stale = makeFolder(ourName(QStringLiteral("stale1")));
        const QString held = makeFolder(ourName(QStringLiteral("held01")));
        const QString open = makeFolder(ourName(QStringLiteral("open01")), 0755);
        const QString other = makeFolder(QStringLiteral("veskly-other.stale2"));
        const QString target = makeFolder(QStringLiteral("target"));
        const QString link = tempBase() + QLatin1Char('/') + ourName(QStringLiteral("link01"));
        QVERIFY(QFile::link(target, link));

        // Another living run holds its folder's lock.
        const int fd = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);

        AppPaths::removeStaleTemporaryDirs();

        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY(QFileInfo::exists(mine + QStringLiteral("/.")));
        QVERIFY(QFileInfo::exists(held + QStringLiteral("/export.md")));
        QVERIFY(QFileInfo::exists(open + QStringLiteral("/export.md")));
        QVERIFY(QFileInfo::exists(other + QStringLiteral("/export.md")));
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/export.md")));

        // Once its run is gone, the held folder goes too.
        ::close(fd);
        AppPaths::removeStaleTemporaryDirs();
        QVERIFY(!QFileInfo::exists(held));
        QVERIFY(QFileInfo::exists(mine));
    }

    void runtimeFolder_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("used");
        QTest::newRow("private runtime folder") << QStringLiteral("private") << true;
        QTest::newRow("unset") << QString() << false;
        QTest::newRow("relative") << QStringLiteral("relative") << false;
        QTest::newRow("readable by others") << QStringLiteral("open") << false;
        QTest::newRow("a link to a private folder") << QStringLiteral("link") << false;
    }

    // Sockets live in the user's runtime folder when it is what it should be (ours, 0700), else
    // in a private folder of our own; never at a bare name in the shared temporary folder.
    void runtimeFolder()
    {
        QFETCH(QString, setting);
        QFETCH(bool, used);
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        const QString root = tempBase() + QStringLiteral("/runtime-case");
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        QString value;
        if (setting == QLatin1String("private")) {
            value = root + QStringLiteral("/private");
            QDir().mkpath(value);
            ::chmod(QFile::encodeName(value).constData(), 0700);
        } else if (setting == QLatin1String("relative")) {
            value = QStringLiteral("run/user");
        } else if (setting == QLatin1String("open")) {
            value = root + QStringLiteral("/open");
            QDir().mkpath(value);
            ::chmod(QFile::encodeName(value).constData(), 0755);
        } else if (setting == QLatin1String("link")) {
            const QString real = root + QStringLiteral("/real");
            QDir().mkpath(real);
            ::chmod(QFile::encodeName(real).constData(), 0700);
            value = root + QStringLiteral("/link");
            QVERIFY(QFile::link(real, value));
        }
        if (setting.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(value));

        const QString dir = AppPaths::runtimeDir();
        qputenv("XDG_RUNTIME_DIR", saved);
        if (used) {
            QCOMPARE(dir, value);
        } else {
            QCOMPARE(dir, tempBase() + QStringLiteral("/veskly-runtime-") + QString::number(::getuid()));
            QCOMPARE(modeOf(dir), 0700);
        }
        QVERIFY(dir != AppPaths::temporaryDir());
        QDir(root).removeRecursively();
    }
};

QTEST_GUILESS_MAIN(AppPathsTest)
#include "AppPathsTest.moc"
