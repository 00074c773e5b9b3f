#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/cloud/engine/CloudBackend.h"
#include "account/lifecycle/CloudCredential.h"
#include "platform/AsyncEvent.h"
#include "reader/data/Book.h"
#include "reader/data/sync/ReaderSyncStores.h"

namespace veskly {

class SyncStateStore;

enum class BookFileAvailability { localReady, cloudOnly, missing };

// Backs book files up to the drive folder "files", one object per content named by its SHA-256,
// fetches a backed-up file on demand, and frees local space once the drive holds a file.
class BookFileSyncService : public QObject {
    Q_OBJECT
public:
    static inline const QString enabledKey = QStringLiteral("reader_vesk.cloudsync.sync_book_files");
    static constexpr qint64 maxBytes = 104857600;

    using CredentialLoader = std::function<QCoro::Task<std::optional<CloudCredential>>()>;
    using BackendFactory = std::function<std::unique_ptr<CloudBackend>(const CloudCredential&)>;

    // The process's service, over the process's data folder, sync state and account credential.
    static BookFileSyncService& instance();
    BookFileSyncService(
        ReaderSyncEnvironment env, CredentialLoader credential, BackendFactory backends, QObject* parent = nullptr);

    // The ids of the books whose files are being downloaded.
    const QSet<QString>& downloading() const { return m_downloading; }
    // How much of a download has arrived, 0 to 1; none when unknown or not downloading.
    std::optional<double> downloadProgress(const QString& bookId) const;

    bool isEnabled() const;
    QCoro::Task<> setEnabled(bool enabled);

    // Never fail: problems are logged.
    QCoro::Task<> uploadBook(Book book);
    QCoro::Task<> sweep();

    // Whether the book's file is on this machine afterwards, downloading a backed-up one.
    QCoro::Task<bool> ensureLocalFile(Book book);
    // Deletes the local file once the drive is seen to hold it whole; whether the book has a
    // confirmed cloud copy (and no local file) afterwards.
    QCoro::Task<bool> evictLocalFile(Book book);
    QCoro::Task<bool> hasCloudBackup(QString bookId);
    QCoro::Task<QHash<QString, BookFileAvailability>> inspectAvailability(QList<Book> books);
    // Where one book's file is; the detail page's storage status.
    QCoro::Task<BookFileAvailability> availabilityOf(Book book);

    // The book's file in the books folder; empty for a malformed id.
    QString localFilePath(const Book& book) const;
    // A hash that may name a drive object: 64 lower-case hexadecimal digits.
    // Where a book's file is kept in the given books folder; empty for an id that names no file.
    static QString localFilePathIn(const QString& booksDir, const Book& book);
    static bool isFileHash(const QString& text);
    // The streamed SHA-256 of a file as lower-case hex; none when it cannot be read.
    static std::optional<QString> fileSha256(const QString& path);

    // Tests: what a local change of a book's record calls (the library's change callback by default).
    void setBookChanged(std::function<void(const QString&)> changed) { m_bookChanged = std::move(changed); }

Q_SIGNALS:
    void downloadingChanged();
    void downloadProgressChanged(const QString& bookId);
    // A book's file arrived or was released.
    void availabilityChanged(const QString& bookId);

private:
    struct Backend;
    QCoro::Task<std::shared_ptr<Backend>> _backend();
    QCoro::Task<bool> _download(QString id, QString hash, QString format, QString localFile, qint64 expected);
    QCoro::Task<bool> _confirmedInCloud(CloudBackend& backend, QString objectName, qint64 size);
    QCoro::Task<> _upload(
        CloudBackend& backend, Book book, QString localFile, QString hash, qint64 size, QString source);
    void _setDownloading(const QString& id, bool on);
    void _changed(const QString& id);

    ReaderSyncEnvironment m_env;
    CredentialLoader m_credential;
    BackendFactory m_backends;
    std::function<void(const QString&)> m_bookChanged;
    QSet<QString> m_downloading;
    QHash<QString, double> m_progress;
    AsyncEvent m_downloadEnded;
    bool m_sweeping = false;
};

// Marks once the records of books backed up before their file facts travelled, so they go out again.
class FileMetaRepublisher {
public:
    static inline const QString doneKey = QStringLiteral("reader_vesk.cloudsync.filemeta_republish_v1");
    static QCoro::Task<int> runOnce(SyncStateStore& state, PreferenceStore& preferences);
};

} // namespace veskly
