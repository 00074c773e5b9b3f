/*
 * Sets up the reader's working folder and names the files in it. prepare() makes the folders and
 * then walks the list from assets(), handing each entry's subfolder and overwrite flag to
 * _copyAsset(). The first failure throws and ends the run, leaving the assets copied so far in
 * place. The cache file getters only form paths, after checking the book id; the cache folder
 * itself is made by prepare().
 */
#include "ReaderFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

#include "platform/AppPaths.h"
#include "reader/core/AppStoragePaths.h"
#include "reader/data/BookRepository.h"

namespace veskly {

namespace {
[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}
} // namespace

const QList<ReaderFolder::Asset>& ReaderFolder::assets()
{
    // Built once, on the first call; the returned reference stays valid because the list is
    // static.
    static const QList<Asset> list = [] {
        QList<Asset> a { { QStringLiteral("assets/reader/index.html"), QString(), true } };
        for (const char* name :
            { "kernel.01-core.js", "kernel.02-content.js", "kernel.03-pagetable.js", "kernel.04-rendition.js",
                "kernel.05-highlights.js", "kernel.06-turn.js", "kernel.07-selection.js", "kernel.08-touch.js" })
            a.append({ QStringLiteral("assets/reader/") + QLatin1String(name), QString(), true });
        a.append({ QStringLiteral("assets/reader/jszip.min.js"), QString(), false });
        a.append({ QStringLiteral("assets/reader/epub.min.js"), QString(), false });
        // The math typesetter, loaded by the kernel only for a chapter with MathML in it.
        a.append({ QStringLiteral("assets/reader/mathjax-mml-svg.js"), QString(), false });
        a.append({ QStringLiteral("assets/reader/fonts/lxgw_wenkai.woff2"), QStringLiteral("fonts"), false });
        a.append({ QStringLiteral("assets/reader/fonts/source_han_serif.woff2"), QStringLiteral("fonts"), false });
        return a;
    }();
    return list;
}

QString ReaderFolder::path()
{
    return AppStoragePaths::resolveDataDirectory() + QStringLiteral("/reader");
}

QString ReaderFolder::cachePath()
{
    return path() + QStringLiteral("/cache");
}

namespace {
// Book ids come from stored and synced records: only a well-formed one may name a file.
QString cacheFile(const QString& bookId, const QString& suffix)
{
    if (!BookRepository::isValidBookId(bookId))
        throw BookArgumentError(QStringLiteral("无效的书籍编号：") + bookId);
    return ReaderFolder::cachePath() + QLatin1Char('/') + bookId + suffix;
}
} // namespace

QString ReaderFolder::locationsCacheFile(const QString& bookId)
{
    return cacheFile(bookId, QStringLiteral("_locations_v2.json"));
}

QString ReaderFolder::pageTableCacheFile(const QString& bookId)
{
    return cacheFile(bookId, QStringLiteral("_pagetable_v2.json"));
}

// The key serves twice. Its part from the first slash on locates the source, so
// "assets/reader/index.html" is read from "/reader/index.html" below the asset folder, and its
// last part names the file in targetDir.
void ReaderFolder::_copyAsset(const QString& key, const QString& targetDir, bool overwrite)
{
    const QString target = targetDir + QLatin1Char('/') + QFileInfo(key).fileName();
    if (!overwrite) {
        const QFileInfo existing(target);
        // An empty file counts as missing and is copied again.
        if (existing.exists() && existing.size() > 0)
            return;
    }
    // Asset keys start with "assets/"; the asset folder is that "assets".
    const QString source = AppPaths::assetsDir() + key.mid(key.indexOf(QLatin1Char('/')));
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        fail(QStringLiteral("阅读器资源缺失：%1").arg(key));
    const QByteArray bytes = in.readAll();
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // or short write leaves the former target as it was.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        fail(QStringLiteral("阅读器资源写入失败：%1").arg(target));
}

QString ReaderFolder::prepare()
{
    const QString dir = path();
    // The empty entry stands for the reader folder itself. mkpath() also succeeds for a folder
    // that exists, so prepare() can run repeatedly, and the folders must be there before the
    // copies are written into them.
    for (const QString& sub : { QString(), QStringLiteral("/fonts"), QStringLiteral("/cache") })
        if (!QDir().mkpath(dir + sub))
            fail(QStringLiteral("无法创建阅读器文件夹：%1").arg(dir + sub));
    for (const Asset& a : assets())
        _copyAsset(a.key, a.subfolder.isEmpty() ? dir : dir + QLatin1Char('/') + a.subfolder, a.overwrite);
    return dir;
}

} // namespace veskly
