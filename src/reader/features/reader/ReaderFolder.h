#pragma once

#include <QString>
#include <QStringList>

namespace veskly {

// The reader's working folder "reader" in the data folder: the kernel's page, scripts, libraries
// and fonts copied from the application's assets, and the kernel caches in "cache".
class ReaderFolder {
public:
    struct Asset {
        QString key; // e.g. "assets/reader/index.html"
        QString subfolder; // inside the reader folder; empty for the folder itself
        bool overwrite;
    };
    // In copy order: the page and kernel scripts every time, the libraries and fonts when missing.
    static const QList<Asset>& assets();

    static QString path();
    static QString cachePath();
    // Throw BookArgumentError for a malformed book id.
    static QString locationsCacheFile(const QString& bookId);
    static QString pageTableCacheFile(const QString& bookId);

    // Creates the folders and copies the assets; returns the reader folder. Throws
    // std::runtime_error with a Chinese message when an asset is missing or a copy fails.
    static QString prepare();
    // One asset into targetDir. With overwrite off a non-empty target is kept.
    static void _copyAsset(const QString& key, const QString& targetDir, bool overwrite);
};

} // namespace veskly
