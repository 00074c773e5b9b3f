/*
 * Answers whether a file exists from a set of names per folder, listed once and then reused, so
 * later changes on disk go unseen; a relative path is asked of the file system directly.
 */
#include "reader/data/FileListings.h"

#include <QDirIterator>
#include <QFileInfo>

namespace veskly {

bool FileListings::exists(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isAbsolute())
        return info.exists();
    const QString folder = info.absolutePath();
    auto names = m_folders.find(folder);
    if (names == m_folders.end()) {
        QSet<QString> found;
        QDirIterator entries(folder, QDir::Files | QDir::Hidden);
        while (entries.hasNext())
            found.insert(entries.nextFileInfo().fileName());
        names = m_folders.insert(folder, found);
    }
    return names->contains(info.fileName());
}

} // namespace veskly
