#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace veskly {

class BinaryMessenger;

struct ScannedFolder {
    QString name;
    QString key;
};

struct ScannedEpub {
    QString name;
    qint64 size = 0;
    QString uri;
    QString dir;

    // The name without a final ".epub" or ".pdf" (any letter case).
    QString title() const;
};

// An answer of the wrong kind from the native side.
class ScannerTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A native answer that was expected to carry a path and did not.
class ScannerCacheError : public std::runtime_error {
public:
    explicit ScannerCacheError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// The program's end of the "reader/book_scanner" channel, served by the runner. Without a native
// side the calls end as not implemented (see each operation for what that gives). Channel errors
// are thrown as MethodChannelError.
class BookScannerService {
public:
    // nullptr: the program's messenger once set, else a messenger of our own with no handler.
    explicit BookScannerService(BinaryMessenger* messenger = nullptr);
    // The messenger on which the runner serves the channel; set once at start.
    static void setDefaultMessenger(BinaryMessenger* messenger);

    static constexpr const char* kChannel = "reader/book_scanner";

    // None when the native side remembers no folder or does not implement the call.
    QCoro::Task<std::optional<ScannedFolder>> lastFolder() const;
    // None when the user cancelled.
    QCoro::Task<std::optional<ScannedFolder>> pickFolder() const;
    QCoro::Task<QList<ScannedEpub>> scanFolder(QString key) const;
    QCoro::Task<QList<ScannedEpub>> scanAllStorage() const;
    // The local path of a temporary copy of the file.
    QCoro::Task<QString> copyToCache(QString uri) const;
    // Never fails.
    QCoro::Task<> cancelScan() const;

    bool hasFullScanPermission() const { return false; }
    QCoro::Task<bool> requestFullScanPermission() const;

private:
    BinaryMessenger* m_messenger;
};

// Files handed to the program by the system. The desktop never hands any over.
class IncomingFileService {
public:
    QCoro::Task<QStringList> takePendingFiles() const;
};

} // namespace veskly
