#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "account/lifecycle/CloudCredential.h"

namespace veskly {

// One entry of a folder listing.
struct CloudFile {
    QString name; // inside the listed folder, without any folder part
    std::optional<QDateTime> modified; // nothing in the sync decisions depends on it
    std::optional<QString> etag; // for an unchanged file, the tag uploadBytes returned
    std::optional<qint64> size; // bytes, when the drive says
};

// The version of a listed file that came without an entity tag (some WebDAV servers never send
// one): its modification time and length. Given only once the modification lies two seconds
// before the listing's own time (listedAt, the server's clock where it says), so that a later
// write of the same length within the same second can no longer follow unseen; none before.
std::optional<QString> versionWithoutTag(
    const std::optional<QDateTime>& modified, std::optional<qint64> size, const QDateTime& listedAt);

// How long one drive request may take and how large its answer may be, whatever the server does:
// one that drips its answer or floods it can neither hold a run nor swell the program.
struct DriveLimits {
    int requestDeadlineMs = 60000; // a record file, a folder, a tag, a token
    int listingDeadlineMs = 180000; // one listing request (a page, where the drive pages)
    int fileDeadlineMs = 30 * 60 * 1000; // one book file
    qint64 maxRecordBytes = qint64(16) << 20; // also every other small answer
    qint64 maxListingBytes = qint64(64) << 20; // a folder of some 70,000 records
    qint64 maxFileBytes = qint64(110) << 20; // book files above 100 MiB are not backed up
    qint64 maxTokenBytes = qint64(64) << 10;
    // A body sent in one request (a record, the reading snapshot) adds the time it takes at this
    // speed to the request's deadline, up to a book file's.
    qint64 slowestUploadBytesPerSecond = 32 << 10;

    int uploadDeadlineMs(qint64 bytes) const
    {
        return int(std::min<qint64>(requestDeadlineMs + bytes * 1000 / slowestUploadBytesPerSecond, fileDeadlineMs));
    }
};

// A backend's own failure. Its text is ready to show and carries an HTTP status as "HTTP <status>",
// so rate limits can be recognised; it never carries a password, token or user info.
class CloudError : public std::runtime_error {
public:
    explicit CloudError(const QString& message, std::optional<int> status = std::nullopt)
        : std::runtime_error(message.toStdString())
        , m_message(message)
        , m_status(status)
    {
    }
    const QString& message() const { return m_message; }
    std::optional<int> status() const { return m_status; }

private:
    QString m_message;
    std::optional<int> m_status;
};

// The drive answered that the file is not there (and nothing else went wrong).
class CloudFileMissingError : public CloudError {
public:
    using CloudError::CloudError;
};

// The drive as the sync engine and the other cloud operations see it. One instance per user of the
// drive; paths are relative to the work folder given to init.
class CloudBackend {
public:
    virtual ~CloudBackend() = default;

    // Called once before anything else; may be called again later. Throws when the credential
    // cannot be used.
    virtual QCoro::Task<> init(CloudCredential credential, QString workDir) = 0;
    // Writes, reads back and deletes the probe ".sync_test"; false when any step fails.
    virtual QCoro::Task<bool> testConnection() = 0;
    // Why the last testConnection answered false, in the user's words; empty when not known.
    virtual QString testFailure() const { return {}; }
    // Every entry directly inside the folder. A folder that does not exist lists as empty. Throws
    // on every other failure, and when it cannot return the whole listing (a page cap, a partial
    // answer): a failure never looks like an empty or shorter folder.
    virtual QCoro::Task<QList<CloudFile>> listFiles(QString folder) = 0;
    // The whole file. Throws CloudFileMissingError when the drive says the file is not there.
    virtual QCoro::Task<QByteArray> downloadBytes(QString path) = 0;
    // Writes the whole file, replacing it and creating missing folders. Returns the tag listFiles
    // will report for this content, or none when the drive gives none.
    virtual QCoro::Task<std::optional<QString>> uploadBytes(QByteArray bytes, QString path) = 0;
    // A local file written to the drive. This default reads the file whole; a backend that can
    // send it piece by piece overrides it.
    virtual QCoro::Task<> uploadFile(QString localPath, QString path);
    // The drive's file written to localPath (replaced). This default holds the file whole; a
    // backend that can receive it piece by piece overrides it. After a failure localPath may hold
    // part of the file: the caller writes to a temporary path.
    virtual QCoro::Task<> downloadToFile(QString path, QString localPath);
    // No sync caller deletes: deletions travel as tombstone records.
    virtual QCoro::Task<> deleteFile(QString path) = 0;
    // Releases the HTTP client; nothing follows.
    virtual void dispose() = 0;

protected:
    // A local file whole, and a local file replaced by bytes; both throw CloudError.
    static QByteArray readLocalFile(const QString& localPath);
    static void writeLocalFile(const QString& localPath, const QByteArray& bytes);
};

} // namespace veskly
