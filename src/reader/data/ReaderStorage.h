#pragma once

#include <QString>

#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace veskly {

// A folder could not be measured or cleaned; what() says where.
class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How much the data folder takes, and the clean-up of the reader's temporary folders.
class ReaderStorage {
public:
    // The bytes of every regular file under the folder, links neither counted nor followed; 0 for a
    // folder that does not exist. Throws StorageError when any part cannot be read.
    static qint64 measureFolder(const QString& folder);
    // Deletes "reader/books" and "reader/cache" under the data folder with what they hold, and
    // nothing else; a link in their place or inside them goes, never what it points to. Throws
    // StorageError where a deletion fails, leaving what was deleted so far.
    static void cleanReaderTempFolders(const QString& dataFolder);
    // "12.34 MB": mebibytes with two decimals.
    static QString formatMegabytes(qint64 bytes);

    // The same on a worker, for the data folder the program uses.
    static QCoro::Task<qint64> measureDataFolder();
    static QCoro::Task<> cleanDataFolder();
};

} // namespace veskly
