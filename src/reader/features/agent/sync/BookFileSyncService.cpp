/*
 * Moves book files between the books folder and the cloud drive, with the sync state's books table
 * as the link between them. An upload hashes the local file, stores it under that hash and only
 * then records hash and size; a download starts from the recorded hash and checks the arrived
 * bytes against it. Each operation that needs the drive opens its own backend through _backend and
 * drops it when done. m_downloading and m_progress are shared by downloads, eviction and the
 * progress signals, and m_downloadEnded wakes callers waiting for a running download. At the end,
 * a separate one-time pass marks already synced records as changed.
 */
#include "reader/features/agent/sync/BookFileSyncService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include "account/cloud/CloudBackendFactory.h"
#include "account/lifecycle/OrvellAccount.h"
#include "account/log/UnifiedLog.h"
#include "account/utils/AccountErrors.h"
#include "platform/BackgroundWork.h"
#include "platform/PreferenceStore.h"
#include "reader/data/BookRepository.h"
#include "reader/data/BooksStorage.h"
#include "reader/data/FileListings.h"
#include "reader/data/sync/SyncStateStore.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("BookFileSync");
// Hashing holds one chunk of 1 MiB in memory at a time; a file at the upload limit of 104857600
// bytes takes 100 full chunks.
constexpr qint64 kHashChunk = 1 << 20;
constexpr int kProgressPollMs = 200;

// Books with the same content and format name share one object. _download puts the same name
// together itself from hash and format, so a change here must be made there too, or backed-up
// files are no longer found.
QString cloudObjectName(const QString& hash, const Book& book)
{
    return hash + QLatin1Char('.') + book.format.name();
}

// Logging must not throw: sweep logs inside its catch block and resets m_sweeping afterwards, so
// an exception from here would skip that reset and block later sweeps.
void logWarn(const QString& text)
{
    try {
        UnifiedLog::warn(kTag, text);
    } catch (...) {
    }
}

// Runs after the work it reports is done. Without the catch, a logging failure after a finished
// rename would make _download report a failed download although the file is in place.
void logBehavior(const QString& event, Json input)
{
    try {
        UnifiedLog::behavior(event, { std::move(input), {}, {}, {}, {} });
    } catch (...) {
    }
}

QString errorText(const std::exception& e)
{
    return exceptionText(e);
}

} // namespace

// Ties dispose() to the lifetime of the shared pointer, so early returns and exceptions in the
// coroutines release the drive too. The drive is still null when the factory throws, hence the
// check in the destructor.
struct BookFileSyncService::Backend {
    std::unique_ptr<CloudBackend> drive;
    ~Backend()
    {
        if (drive)
            drive->dispose();
    }
};

BookFileSyncService& BookFileSyncService::instance()
{
    // Created on first use and never deleted, so no destructor runs at process exit. The
    // credential is asked for by a call per operation rather than stored, so a new login counts
    // from the next operation on.
    static BookFileSyncService* service = new BookFileSyncService(
        ReaderSyncEnvironment::process(), [] { return OrvellAccount::currentCredential(); }, createCloudBackend);
    return *service;
}

BookFileSyncService::BookFileSyncService(
    ReaderSyncEnvironment env, CredentialLoader credential, BackendFactory backends, QObject* parent)
    : QObject(parent)
    , m_env(std::move(env))
    , m_credential(std::move(credential))
    , m_backends(std::move(backends))
    , m_bookChanged([](const QString& id) {
        // The library's callback is read at each call, not copied at construction, so one
        // installed or cleared later is respected.
        if (BookRepository::onBookChanged)
            BookRepository::onBookChanged(id);
    })
    , m_downloadEnded(this)
{
}

QString BookFileSyncService::localFilePath(const Book& book) const
{
    return localFilePathIn(m_env.booksDir(), book);
}

// An empty result means "no file" to the callers: upload and sweep skip the book, ensureLocalFile
// and evictLocalFile return false, and the availability check reports it missing.
QString BookFileSyncService::localFilePathIn(const QString& booksDir, const Book& book)
{
    // A malformed id names no file: the record's own path is never trusted.
    if (!BookRepository::isValidBookId(book.id))
        return QString();
    return QDir(booksDir).filePath(book.id + QLatin1Char('.') + book.format.name());
}

bool BookFileSyncService::isFileHash(const QString& text)
{
    // Anchoring matters because match() otherwise searches inside the text: "../" followed by 64
    // hex digits would pass and end up in a path. Upper-case digits fail, in line with the
    // lower-case output of toHex().
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    return pattern.match(text).hasMatch();
}

std::optional<QString> BookFileSyncService::fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk;
    // An empty file is at its end at once and yields the digest of no data, not none.
    while (!file.atEnd()) {
        chunk = file.read(kHashChunk);
        // A read error gives no hash at all, and the check after the loop catches an error that
        // came with a partly filled last chunk. Otherwise the digest of half a file could become
        // an object name.
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
            return std::nullopt;
        hash.addData(chunk);
    }
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

// An entry exists only while a download with a known size runs: _download adds it when the
// recorded size is above 0, and _setDownloading removes it at the end.
std::optional<double> BookFileSyncService::downloadProgress(const QString& bookId) const
{
    const auto it = m_progress.constFind(bookId);
    if (it == m_progress.constEnd())
        return std::nullopt;
    return *it;
}

// A switch never set counts as on. Only uploadBook and sweep ask it; downloading and evicting work
// with the switch off.
bool BookFileSyncService::isEnabled() const
{
    PreferenceStore& prefs = m_env.preferences ? *m_env.preferences : PreferenceStore::instance();
    return prefs.getBool(enabledKey).value_or(true);
}

QCoro::Task<> BookFileSyncService::setEnabled(bool enabled)
{
    PreferenceStore& prefs = m_env.preferences ? *m_env.preferences : PreferenceStore::instance();
    co_await prefs.setBool(enabledKey, enabled);
}

// A null result means there is no complete credential, which callers treat as "no drive" and not
// as an error. Failures of the factory or of init() are thrown to the caller.
QCoro::Task<std::shared_ptr<BookFileSyncService::Backend>> BookFileSyncService::_backend()
{
    const std::optional<CloudCredential> credential = co_await m_credential();
    if (!credential || !credential->isComplete())
        co_return std::shared_ptr<Backend>();
    auto backend = std::make_shared<Backend>();
    backend->drive = m_backends(*credential);
    const QString workDir = cloudWorkDir(*credential);
    co_await backend->drive->init(*credential, workDir);
    co_return backend;
}

void BookFileSyncService::_changed(const QString& id)
{
    // setBookChanged may have installed an empty function, and calling an empty std::function
    // throws.
    if (m_bookChanged)
        m_bookChanged(id);
}

// Whether the drive holds the object whole: listed, with the expected size. A drive that gives no
// size cannot confirm it.
QCoro::Task<bool> BookFileSyncService::_confirmedInCloud(CloudBackend& backend, QString name, qint64 size)
{
    const QList<CloudFile> files = co_await backend.listFiles(QStringLiteral("files"));
    for (const CloudFile& file : files) {
        // The first entry of that name decides: 900 bytes listed for a file of 1000 gives false.
        if (file.name == name)
            co_return file.size&&* file.size == size;
    }
    co_return false;
}

// The book and strings are taken by value because the coroutine suspends and outlives references
// to temporaries. The backend is a reference, so the caller must hold its shared pointer until
// this finishes.
QCoro::Task<> BookFileSyncService::_upload(
    CloudBackend& backend, Book book, QString localFile, QString hash, qint64 size, QString source)
{
    const QString remote = QStringLiteral("files/") + cloudObjectName(hash, book);
    co_await backend.uploadFile(localFile, remote);
    // Recorded only after the upload has returned: if that throws, the sync state does not claim a
    // backup that was never made.
    co_await m_env.state->recordFileMeta(book.id, hash, size);
    _changed(book.id);
    Json input { { "bookId", toStd(book.id) }, { "sha", toStd(hash) } };
    // The log entry carries either the size, for a single upload, or the source, for a sweep.
    if (source.isEmpty())
        input["bytes"] = size;
    else
        input["source"] = toStd(source);
    input["format"] = toStd(book.format.name());
    logBehavior(QStringLiteral("book_file_upload"), std::move(input));
}

// Uploads without looking at what the drive already holds; comparing is left to sweep. The local
// checks and the hash come before _backend, so a missing, oversized or unreadable file opens no
// drive connection.
QCoro::Task<> BookFileSyncService::uploadBook(Book book)
{
    try {
        if (!isEnabled())
            co_return;
        const QString localFile = localFilePath(book);
        const QFileInfo info(localFile);
        if (localFile.isEmpty() || !info.isFile())
            co_return;
        const qint64 size = info.size();
        // A file of exactly 104857600 bytes still goes up; one byte more is skipped.
        if (size > maxBytes) {
            logWarn(QStringLiteral("skip upload %1: size=%2 exceeds limit=%3").arg(book.id).arg(size).arg(maxBytes));
            co_return;
        }
        const std::optional<QString> hash = fileSha256(localFile);
        if (!hash)
            co_return;
        const std::shared_ptr<Backend> backend = co_await _backend();
        if (!backend)
            co_return;
        co_await _upload(*backend->drive, book, localFile, *hash, size, QString());
    } catch (const std::exception& e) {
        logWarn(QStringLiteral("upload %1 failed: %2").arg(book.id, errorText(e)));
    }
}

QCoro::Task<> BookFileSyncService::sweep()
{
    // A call during a running sweep returns at once without waiting for it. Nothing suspends
    // between this test and setting the flag.
    if (m_sweeping)
        co_return;
    m_sweeping = true;
    try {
        std::shared_ptr<Backend> backend;
        if (isEnabled())
            backend = co_await _backend();
        if (backend) {
            // One listing per sweep, with each object's size: an object cut short (an upload that
            // broke off on another machine) is uploaded again, never counted as a backup.
            QHash<QString, std::optional<qint64>> cloud;
            const QList<CloudFile> listing = co_await backend->drive->listFiles(QStringLiteral("files"));
            for (const CloudFile& file : listing)
                cloud.insert(file.name, file.size);
            const SyncStateTable entries = co_await m_env.state->readTable(SyncTable::books);
            QList<Book> books;
            // A record that cannot be parsed is left out, so it does not stop the backup of the
            // other books.
            for (const Json& map : m_env.books->readList()) {
                try {
                    books.append(Book::fromJson(map));
                } catch (const std::exception&) {
                }
            }
            for (const Book& book : std::as_const(books)) {
                const QString localFile = localFilePath(book);
                const QFileInfo info(localFile);
                if (localFile.isEmpty() || !info.isFile())
                    continue;
                const qint64 size = info.size();
                if (size > maxBytes) {
                    logWarn(
                        QStringLiteral("sweep skip %1: size=%2 exceeds limit=%3").arg(book.id).arg(size).arg(maxBytes));
                    continue;
                }
                const SyncStateEntry* entry = entries.find(book.id);
                const QString known = entry ? entry->fileSha256.value_or(QString()) : QString();
                // The recorded hash is reused while the size matches, which saves reading the
                // whole file. With 5000 bytes recorded and 5200 on disk the file is hashed again
                // and gets a new object name. A valid hash implies that the entry exists, so the
                // order of the two conditions keeps a null entry from being read.
                const bool fromState = isFileHash(known) && entry->fileSize == size;
                QString hash = known;
                if (!fromState) {
                    const std::optional<QString> computed = fileSha256(localFile);
                    if (!computed)
                        continue;
                    hash = *computed;
                }
                const auto object = cloud.constFind(cloudObjectName(hash, book));
                // An object listed without a size also compares unequal here and is uploaded. An
                // exception from the upload ends the whole sweep; the remaining books wait for a
                // later one.
                if (object == cloud.constEnd() || *object != size) {
                    co_await _upload(*backend->drive, book, localFile, hash, size, QStringLiteral("sweep"));
                    // A later book in this loop with the same content and format now finds the
                    // object and is not uploaded a second time.
                    cloud.insert(cloudObjectName(hash, book), size);
                } else if (!fromState) {
                    // The drive already holds the content but the sync state did not know this
                    // hash and size, so only the record is brought up to date.
                    co_await m_env.state->recordFileMeta(book.id, hash, size);
                    _changed(book.id);
                }
            }
        }
    } catch (const std::exception& e) {
        logWarn(QStringLiteral("sweep failed: ") + errorText(e));
    }
    // Reached after a caught failure as well, so a broken sweep does not block the next.
    m_sweeping = false;
}

void BookFileSyncService::_setDownloading(const QString& id, bool on)
{
    QSet<QString> next = m_downloading;
    if (on)
        next.insert(id);
    else
        next.remove(id);
    // The set changes before the wake and the signal, so waiters in ensureLocalFile and listeners
    // see the new state when they look.
    m_downloading = next;
    if (!on) {
        m_progress.remove(id);
        m_downloadEnded.wake();
    }
    Q_EMIT downloadingChanged();
}

QCoro::Task<bool> BookFileSyncService::ensureLocalFile(Book book)
{
    const QString localFile = localFilePath(book);
    if (localFile.isEmpty())
        co_return false;
    // A second open of a book being fetched waits for that download instead of starting another
    // one into the same temporary file.
    while (m_downloading.contains(book.id))
        co_await m_downloadEnded.wait();
    if (QFileInfo(localFile).isFile())
        co_return true;
    SyncStateTable entries;
    try {
        entries = co_await m_env.state->readTable(SyncTable::books);
    } catch (const std::exception& e) {
        logWarn(QStringLiteral("download %1 failed: %2").arg(book.id, errorText(e)));
        co_return false;
    }
    const SyncStateEntry* entry = entries.find(book.id);
    const QString hash = entry ? entry->fileSha256.value_or(QString()) : QString();
    // The hash becomes a drive path and a file name: only a real digest may.
    if (!isFileHash(hash))
        co_return false;
    // A size that was not recorded becomes 0, which turns progress reporting off in _download.
    const qint64 expected = entry->fileSize.value_or(0);
    _setDownloading(book.id, true);
    bool done = false;
    // Whatever is thrown, the id must leave m_downloading afterwards; if it stayed, later calls
    // for this book would wait on and evictLocalFile would refuse it.
    try {
        done = co_await _download(book.id, hash, book.format.name(), localFile, expected);
    } catch (...) {
    }
    _setDownloading(book.id, false);
    if (done)
        Q_EMIT availabilityChanged(book.id);
    co_return done;
}

QCoro::Task<bool> BookFileSyncService::_download(
    QString id, QString hash, QString format, QString localFile, qint64 expected)
{
    // The data arrives under another name beside the target, because other methods take the mere
    // existence of the local file as proof that it is ready.
    const QString temporary = localFile + QStringLiteral(".download");
    // Lives in the coroutine frame, so the polling ends on every way out of this method.
    QTimer progress;
    if (expected > 0) {
        m_progress.insert(id, 0.0);
        Q_EMIT downloadProgressChanged(id);
        connect(&progress, &QTimer::timeout, this, [this, id, temporary, expected] {
            // Progress is read from the growing temporary file: 300 of 1200 expected bytes give
            // 0.25. The cap holds it at 1 when more arrives than was recorded.
            const double part = std::min(1.0, double(QFileInfo(temporary).size()) / double(expected));
            // Nothing is written once the id has left the set, which would leave a stale entry
            // behind, and an unchanged value sends no signal.
            if (m_downloading.contains(id) && part != m_progress.value(id)) {
                m_progress.insert(id, part);
                Q_EMIT downloadProgressChanged(id);
            }
        });
        progress.start(kProgressPollMs);
    }
    std::shared_ptr<Backend> backend;
    try {
        backend = co_await _backend();
        if (!backend)
            co_return false;
        QDir().mkpath(QFileInfo(localFile).absolutePath());
        const QString remote = QStringLiteral("files/") + hash + QLatin1Char('.') + format;
        co_await backend->drive->downloadToFile(remote, temporary);
        progress.stop();
        // A temporary file that cannot be read has no hash, which also compares unequal and is
        // rejected.
        if (fileSha256(temporary) != hash) {
            QFile::remove(temporary);
            logWarn(QStringLiteral("sha mismatch for ") + id);
            co_return false;
        }
        // QFile::rename does not overwrite, so an existing target has to go first; by now the
        // replacement has passed the hash check.
        QFile::remove(localFile);
        // The throw lands in the catch below, which removes the temporary file, logs and returns
        // false.
        if (!QFile::rename(temporary, localFile))
            throw CloudError(QStringLiteral("无法保存下载的文件"));
        logBehavior(QStringLiteral("book_file_download"),
            Json { { "bookId", toStd(id) }, { "sha", toStd(hash) }, { "bytes", QFileInfo(localFile).size() },
                { "format", toStd(format) } });
        co_return true;
    } catch (const std::exception& e) {
        // A cut download leaves nothing behind: the book stays as it was.
        QFile::remove(temporary);
        logWarn(QStringLiteral("download %1 failed: %2").arg(id, errorText(e)));
        co_return false;
    }
}

// Refuses while the book is being downloaded and when no valid hash is recorded, since without one
// there is no object name to look for on the drive.
QCoro::Task<bool> BookFileSyncService::evictLocalFile(Book book)
{
    const QString localFile = localFilePath(book);
    if (localFile.isEmpty() || m_downloading.contains(book.id))
        co_return false;
    try {
        const SyncStateTable entries = co_await m_env.state->readTable(SyncTable::books);
        const SyncStateEntry* entry = entries.find(book.id);
        const QString hash = entry ? entry->fileSha256.value_or(QString()) : QString();
        if (!isFileHash(hash))
            co_return false;
        const QFileInfo info(localFile);
        if (!info.isFile())
            co_return true;
        // The sync state alone is no proof: the drive must hold the whole file before the only
        // local copy goes.
        const std::shared_ptr<Backend> backend = co_await _backend();
        if (!backend)
            co_return false;
        // The name comes from the recorded hash, the size from the file on disk now. If the drive
        // holds 5000 bytes and the local file has 5200, the file is kept.
        if (!co_await _confirmedInCloud(*backend->drive, cloudObjectName(hash, book), info.size())) {
            logWarn(QStringLiteral("evict %1 refused: the drive does not hold the whole file").arg(book.id));
            co_return false;
        }
        if (!QFile::remove(localFile))
            co_return false;
        logBehavior(QStringLiteral("book_file_evict"),
            Json { { "bookId", toStd(book.id) }, { "format", toStd(book.format.name()) } });
        Q_EMIT availabilityChanged(book.id);
        co_return true;
    } catch (const std::exception& e) {
        logWarn(QStringLiteral("evict %1 failed: %2").arg(book.id, errorText(e)));
        co_return false;
    }
}

// Answers from the sync state alone without contacting the drive. A failure to read the table is
// thrown to the caller.
QCoro::Task<bool> BookFileSyncService::hasCloudBackup(QString bookId)
{
    const SyncStateTable entries = co_await m_env.state->readTable(SyncTable::books);
    const SyncStateEntry* entry = entries.find(bookId);
    co_return entry&& isFileHash(entry->fileSha256.value_or(QString()));
}

QCoro::Task<QHash<QString, BookFileAvailability>> BookFileSyncService::inspectAvailability(QList<Book> books)
{
    const SyncStateTable entries = co_await m_env.state->readTable(SyncTable::books);
    // Looked up on a worker, from one listing of the folder when there are many.
    std::function<QHash<QString, BookFileAvailability>()> inspect = [books, entries, dir = m_env.booksDir()] {
        FileListings listings;
        // Up to 16 books are checked one file at a time; from 17 on the folder listing is used.
        const bool many = books.size() > 16;
        QHash<QString, BookFileAvailability> map;
        map.reserve(books.size());
        for (const Book& book : books) {
            const QString localFile = localFilePathIn(dir, book);
            const SyncStateEntry* entry = entries.find(book.id);
            const bool onDisk
                = !localFile.isEmpty() && (many ? listings.exists(localFile) : QFileInfo(localFile).isFile());
            // The local file is tested first, so a book that is both on disk and backed up counts
            // as localReady.
            if (onDisk)
                map.insert(book.id, BookFileAvailability::localReady);
            else if (!localFile.isEmpty() && entry && isFileHash(entry->fileSha256.value_or(QString())))
                map.insert(book.id, BookFileAvailability::cloudOnly);
            else
                map.insert(book.id, BookFileAvailability::missing);
        }
        return map;
    };
    co_return co_await runInPool(WorkPool::shared(), inspect);
}

QCoro::Task<BookFileAvailability> BookFileSyncService::availabilityOf(Book book)
{
    QList<Book> one;
    one.append(book);
    const QHash<QString, BookFileAvailability> map = co_await inspectAvailability(std::move(one));
    co_return map.value(book.id, BookFileAvailability::missing);
}

// Returns how many records were marked, and 0 when an earlier run has finished. Removed records,
// those without a file hash and those not in the synced state are passed over.
QCoro::Task<int> FileMetaRepublisher::runOnce(SyncStateStore& state, PreferenceStore& preferences)
{
    if (preferences.getString(doneKey).value_or(QString()) == QLatin1String("1"))
        co_return 0;
    const SyncStateTable entries = co_await state.readTable(SyncTable::books);
    int marked = 0;
    for (const QString& id : entries.ids()) {
        const SyncStateEntry* entry = entries.find(id);
        if (entry->removed || entry->fileSha256.value_or(QString()).isEmpty()
            || entry->status != SyncStateEntry::synced)
            continue;
        co_await state.markLocalChange(SyncTable::books, id);
        ++marked;
    }
    // Set only after the whole loop: if marking throws, the next call goes through the table
    // again. It is also set when nothing needed marking.
    co_await preferences.setString(doneKey, QStringLiteral("1"));
    logBehavior(QStringLiteral("cloud_sync_filemeta_republish"), Json { { "marked", marked } });
    co_return marked;
}

} // namespace veskly
