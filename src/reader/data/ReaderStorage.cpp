/*
 * Measures and empties folders through std::filesystem, turning its error codes into StorageError.
 * The folder functions do the blocking work on the path they are given; the coroutines look up the
 * program's data folder and run those same functions in a shared pool.
 */
#include "reader/data/ReaderStorage.h"

#include <QDir>

#include <filesystem>

#include "reader/core/AppStoragePaths.h"
#include "platform/BackgroundWork.h"

namespace veskly {

namespace fs = std::filesystem;

namespace {

fs::path pathOf(const QString& path)
{
    return fs::path(path.toStdString());
}

WorkPool& storagePool()
{
    static WorkPool pool(QStringLiteral("ReaderStorage"), 1);
    return pool;
}

} // namespace

qint64 ReaderStorage::measureFolder(const QString& folder)
{
    std::error_code error;
    const fs::path root = pathOf(folder);
    // symlink_status does not follow the last link, so a root that is itself a link gives 0, as
    // does a plain file.
    const fs::file_status rootStatus = fs::symlink_status(root, error);
    if (error || !fs::is_directory(rootStatus))
        return 0;
    qint64 total = 0;
    // Links are entries of their own: never followed, never counted.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
    if (error)
        throw StorageError("measure " + folder.toStdString() + ": " + error.message());
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error)
            throw StorageError("measure " + it->path().string() + ": " + error.message());
        const fs::file_status status = it->symlink_status(error);
        if (error)
            throw StorageError("measure " + it->path().string() + ": " + error.message());
        if (!fs::is_regular_file(status))
            continue;
        const std::uintmax_t size = it->file_size(error);
        if (error)
            throw StorageError("measure " + it->path().string() + ": " + error.message());
        total += qint64(size);
    }
    // A failed increment turns the iterator into the end one, so the loop stops with the error
    // still set. Without this test a partial total would be returned as the full size.
    if (error)
        throw StorageError("measure " + folder.toStdString() + ": " + error.message());
    return total;
}

void ReaderStorage::cleanReaderTempFolders(const QString& dataFolder)
{
    // Taken in this order: when the books folder fails, the throw leaves the cache folder
    // untouched.
    for (const char* sub : { "reader/books", "reader/cache" }) {
        const fs::path target = pathOf(QDir(dataFolder).filePath(QString::fromLatin1(sub)));
        std::error_code error;
        // remove_all takes a link itself away, not what it points to, and follows none inside.
        fs::remove_all(target, error);
        if (error)
            throw StorageError(std::string(sub) + ": " + error.message());
    }
}

QString ReaderStorage::formatMegabytes(qint64 bytes)
{
    // For example, 1572864 bytes give "1.50 MB".
    return QString::number(double(bytes) / 1048576.0, 'f', 2) + QStringLiteral(" MB");
}

QCoro::Task<qint64> ReaderStorage::measureDataFolder()
{
    const QString folder = AppStoragePaths::resolveDataDirectory();
    // The folder is captured by value, so the job in the pool works on a copy of its own.
    std::function<qint64()> measure = [folder] { return measureFolder(folder); };
    co_return co_await runInPool(storagePool(), measure);
}

QCoro::Task<> ReaderStorage::cleanDataFolder()
{
    const QString folder = AppStoragePaths::resolveDataDirectory();
    std::function<void()> clean = [folder] { cleanReaderTempFolders(folder); };
    co_await runInPool(storagePool(), clean);
}

} // namespace veskly
