/*
 * Imports book files into the library, loads and changes the stored records, and deletes books. A
 * change to the list runs as an action queued on BooksStorage that reads the list, edits it and
 * writes it back, so that one change does not overwrite another. Book files and covers lie at
 * paths built from the book id, while highlights live in a database that loads merge into the
 * records. A load also starts a background repair of missing covers. Callbacks such as onBookAdded
 * fire after the list has been written.
 */
#include "BookRepository.h"

#include "BooksStorage.h"
#include "EpubMetadataParser.h"
#include "HighlightRepository.h"
#include "PdfMetadataParser.h"
#include "SafeText.h"
#include "account/log/UnifiedLog.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/AppStoragePaths.h"
#include "reader/data/FileListings.h"
#include "reader/core/CrashSentinel.h"
#include "platform/BackgroundWork.h"
#include "reader/data/ReadingStatsRepository.h"
#include "reader/data/UserActivityRepository.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <algorithm>

#include <openssl/evp.h>

namespace veskly {

namespace {

const QString kTag = QStringLiteral("BookRepository");
const QString kImportEvent = QStringLiteral("book_import");

// Ids handed out but not yet stored, so two imports running at once never share one.
QSet<QString>& reservedIds()
{
    // One set shared by the whole process and guarded by no lock, so it has to be used from one
    // thread.
    static QSet<QString> ids;
    return ids;
}

// Gives its id back when it goes out of scope, also when an exception ends the import. By then the
// id is either in the stored list or free for another book.
struct IdReservation {
    QString id;
    ~IdReservation()
    {
        if (!id.isEmpty())
            reservedIds().remove(id);
    }
};

// Starts from the current time in milliseconds and counts up past ids that are stored or reserved:
// with 1700000000000 and 1700000000001 in use, the result is 1700000000002. Nothing is awaited
// between the search and the insert, so no other coroutine can pick the same number in between.
// The result is digits alone, one of the two forms isValidBookId accepts.
QString takeNextId(const QSet<QString>& taken)
{
    qint64 n = Clock::current().nowMs();
    while (taken.contains(QString::number(n)) || reservedIds().contains(QString::number(n)))
        ++n;
    const QString id = QString::number(n);
    reservedIds().insert(id);
    return id;
}

QSet<QString> idsOf(const QList<Book>& books)
{
    QSet<QString> ids;
    for (const Book& b : books)
        ids.insert(b.id);
    return ids;
}

// mkpath also creates missing parent folders and accepts a folder that is already there, so an
// import can call this without checking first.
QString dataFolder(const QString& sub)
{
    const QString folder = AppStoragePaths::resolveDataDirectory() + QLatin1Char('/') + sub;
    QDir().mkpath(folder);
    return folder;
}

// Where the book file of a (checked) id is kept, under the given data folder.
QString bookFileIn(const QString& dataDirectory, const QString& bookId, BookFormat format)
{
    return dataDirectory + QStringLiteral("/books/") + bookId + QLatin1Char('.') + format.name();
}

// QSaveFile writes to a temporary file and puts it in place at commit. If a step before that
// fails, an older file at the path keeps its content and the half-written one is dropped.
void writeFileFlushed(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw BookFileError(QStringLiteral("写入文件失败：") + file.errorString());
}

// QFile::copy refuses to overwrite, so a file already at the target has to be removed first. The
// source stays where it is.
void copyInto(const QString& source, const QString& target)
{
    if (QFileInfo::exists(target))
        QFile::remove(target); // a leftover of no book: the id is new
    QFile file(source);
    if (!file.copy(target))
        throw BookFileError(QStringLiteral("复制文件失败：") + file.errorString());
}

// A file that is already gone counts as removed, so a deletion that failed halfway can be
// repeated.
void removeIfExists(const QString& path)
{
    if (!QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.remove())
        throw BookFileError(QStringLiteral("删除文件失败：") + file.errorString());
}

// A BookFileError carries its message as a QString; the text of other exceptions is decoded from
// what() as UTF-8.
QString errorText(const std::exception& e)
{
    if (auto* fileError = dynamic_cast<const BookFileError*>(&e))
        return fileError->message();
    return QString::fromUtf8(e.what());
}

// A book that was never opened counts by the day it was added: one added on the 10th comes before
// one last read on the 9th.
qint64 sortTime(const Book& b)
{
    return (b.lastReadAt ? *b.lastReadAt : b.addedAt).toMSecsSinceEpoch();
}

// Fields that are not passed keep the defaults of Book, so a new book starts at percentage 0
// without bookmarks, highlights or a reading time.
Book newBook(const QString& id, const QString& title, const QString& author, const QString& filePath, BookFormat format,
    const std::optional<QString>& coverPath)
{
    Book book;
    book.id = id;
    book.title = title;
    book.author = author;
    book.filePath = filePath;
    book.addedAt = Clock::current().now();
    book.format = format;
    book.coverPath = coverPath;
    return book;
}

// Gives the first position with the id, or -1. Callers have to test for a negative result before
// they index the list.
int indexOf(const QList<Book>& books, const QString& id)
{
    for (int i = 0; i < books.size(); ++i)
        if (books[i].id == id)
            return i;
    return -1;
}

// One queued read-change-write of the stored books. change() returns the changed book, or none to
// leave the list untouched.
QCoro::Task<std::optional<Book>> changeStoredBook(
    QString bookId, std::function<std::optional<Book>(const Book&)> change)
{
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine's frame,
    // so something has to hold that object until the coroutine ends. This local lasts past the
    // co_await below. The same holds for the other queued actions here.
    std::function<QCoro::Task<std::optional<Book>>()> action = [bookId, change]() -> QCoro::Task<std::optional<Book>> {
        BooksStorage::StoredBooks stored = BooksStorage::readBooks();
        QList<Book> books = stored.books;
        const int at = indexOf(books, bookId);
        // The book may have been deleted while this change waited in the queue. The caller then
        // gets none and nothing is written.
        if (at < 0)
            co_return std::nullopt;
        std::optional<Book> changed = change(books[at]);
        if (!changed)
            co_return std::nullopt;
        // Only the copy is edited; stored stays as it was read, because writeBooks takes both it
        // and the new list.
        books[at] = *changed;
        co_await BooksStorage::writeBooks(stored, books);
        co_return changed;
    };
    co_return co_await BooksStorage::instance().run<std::optional<Book>>(action);
}

// The stored books without their highlights, as they are once every queued change is written.
QCoro::Task<QList<Book>> storedBooksWithoutHighlights()
{
    std::function<QCoro::Task<QList<Book>>()> action
        = []() -> QCoro::Task<QList<Book>> { co_return BooksStorage::readBooksLean().books; };
    co_return co_await BooksStorage::instance().run<QList<Book>>(action);
}

// Notes on each record whether its book file and cover picture are on this machine, so the shelf
// never looks at the disk while it paints.
QList<Book> withFilesChecked(QList<Book> books)
{
    FileListings files;
    for (Book& book : books) {
        book.fileOnDisk = files.exists(book.filePath);
        // A record with no cover path, or an empty one, counts as having no cover on disk, which
        // makes it a candidate for the repair as well.
        book.coverOnDisk = book.coverPath && !book.coverPath->isEmpty() && files.exists(*book.coverPath);
    }
    return books;
}

// Appends books to the list as it is stored right now.
QCoro::Task<> appendStoredBooks(QList<Book> added)
{
    std::function<QCoro::Task<void>()> action
        = [added]() -> QCoro::Task<> { co_await BooksStorage::appendBooks(added); };
    co_await BooksStorage::instance().run<void>(action);
}

// Skips a callback that nobody has set. One that is set runs right here, before the caller goes
// on, and whatever it throws reaches the caller.
template <typename Callback, typename... Args> void fire(const Callback& callback, Args&&... args)
{
    if (callback)
        callback(std::forward<Args>(args)...);
}

// What one reading of a book file found out. An unset field means the stored value stays.
struct Repair {
    QString id;
    std::optional<QString> coverPath;
    std::optional<QString> author;
    std::optional<QString> title;
};

// Book files whose cover could not be found, as "<id> <size> <modified ms>": such a file is not
// read again at every load, only once it has changed.
const QString kCoverMissesKey = QStringLiteral("reader_vesk.cover_repair_misses");

// Size and modification time stand in for the content: a book 17 with 5000 bytes changed at 900
// gives "17 5000 900", and a replaced file gives another stamp and so another attempt. A missing
// file gives an empty text, which the caller takes as nothing to read.
QString fileStamp(const QString& bookId, const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    return bookId + QLatin1Char(' ') + QString::number(info.size()) + QLatin1Char(' ')
        + QString::number(info.lastModified().toMSecsSinceEpoch());
}

// Works in three steps: find the books without a cover whose file is here, read those files, then
// apply the results in one queued change. The slow reading stays outside the queue, so progress
// saves and other changes need not wait for it.
QCoro::Task<> repairCoversOnce(QList<Book> books)
{
    PreferenceStore& prefs = PreferenceStore::instance();
    const QStringList knownMisses = prefs.getStringList(kCoverMissesKey).value_or(QStringList());
    const QSet<QString> known(knownMisses.begin(), knownMisses.end());
    // The books without their cover on disk whose file is here, with the file's stamp; looked up
    // on a worker, a large library keeps thousands of files.
    const QString dataDirectory = AppStoragePaths::resolveDataDirectory();
    // The lambda holds its own copies of the list and the folder because it runs on another
    // thread.
    std::function<QList<std::pair<Book, QString>>()> lookUp = [books, dataDirectory] {
        QList<std::pair<Book, QString>> found;
        for (const Book& book : books) {
            // The id check has to come before bookFileIn, which builds the path without checking
            // anything.
            if (book.coverOnDisk || !BookRepository::isValidBookId(book.id))
                continue;
            // The record's own path is not trusted: the file is where the id says it is.
            const QString path = bookFileIn(dataDirectory, book.id, book.format);
            QString stamp = fileStamp(book.id, path);
            if (!stamp.isEmpty()) // else not on this machine yet
                found.append({ book, std::move(stamp) });
        }
        return found;
    };
    const QList<std::pair<Book, QString>> withoutCover = co_await runInPool(WorkPool::shared(), lookUp);
    QStringList misses;
    QList<Repair> repairs;
    for (const auto& [book, stamp] : withoutCover) {
        try {
            // The list of misses is built anew in each round. A known stamp is carried over
            // without reading the file, while stamps of deleted books or changed files are not
            // added again and so drop out.
            if (known.contains(stamp)) {
                misses.append(stamp);
                continue;
            }
            const QString path = BookRepository::bookFilePath(book.id, book.format);
            QCoro::Task<ExtractedBookInfo> extracting = BookRepository::_extractMetadata(book.id, path, book.format);
            const ExtractedBookInfo info = co_await std::move(extracting);
            // _extractMetadata turns a read failure into an empty result, so a file that cannot be
            // parsed is also noted as a miss and left alone until it changes.
            if (!info.coverPath)
                misses.append(stamp);
            // Title and author are only filled in where the record has none, so text the reader
            // has entered is not replaced by what the file says.
            const bool newAuthor = info.author && !info.author->isEmpty() && book.author.isEmpty();
            const bool newTitle = info.title && !info.title->isEmpty() && book.title.isEmpty();
            if (!info.coverPath && !newAuthor && !newTitle)
                continue;
            repairs.append({ book.id, info.coverPath, newAuthor ? info.author : std::nullopt,
                newTitle ? info.title : std::nullopt });
        } catch (const std::exception& e) {
            UnifiedLog::warn(
                kTag, QStringLiteral("repair cover failed for ") + book.id + QStringLiteral(": ") + errorText(e));
        }
    }
    // Skips the preference write when nothing changed. The comparison depends on order, so the
    // same stamps in another order are written again, which does no harm.
    if (misses != knownMisses)
        co_await prefs.setStringList(kCoverMissesKey, misses);
    if (repairs.isEmpty())
        co_return;
    try {
        std::function<QCoro::Task<void>()> action = [repairs]() -> QCoro::Task<> {
            // The list is read again because it may have changed while the files were being read.
            // A book deleted meanwhile is skipped, and an author or title entered meanwhile is
            // kept by the second emptiness test below.
            BooksStorage::StoredBooks stored = BooksStorage::readBooks();
            QList<Book> current = stored.books;
            for (const Repair& r : repairs) {
                const int at = indexOf(current, r.id);
                if (at < 0)
                    continue;
                Book& b = current[at];
                if (r.coverPath)
                    b.coverPath = r.coverPath;
                if (r.author && b.author.isEmpty())
                    b.author = *r.author;
                if (r.title && b.title.isEmpty())
                    b.title = *r.title;
            }
            co_await BooksStorage::writeBooks(stored, current);
        };
        co_await BooksStorage::instance().run<void>(action);
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("repair cover failed: ") + errorText(e));
        co_return;
    }
    // Fired after the write, so a listener that loads the book again finds the repaired record.
    for (const Repair& r : repairs)
        fire(BookRepository::onBookChanged, r.id);
}

// One repair at a time: a load while one runs asks for another round with its list afterwards, so
// no book is read twice at once and every load is still followed by a repair.
struct RepairQueue {
    bool running = false;
    std::optional<QList<Book>> waiting;
};

RepairQueue& repairQueue()
{
    static RepairQueue queue;
    return queue;
}

QCoro::Task<> runRepairs(QList<Book> books)
{
    for (;;) {
        // An exception must not leave this loop: running would stay true, and later loads would
        // only park their lists without a repair ever starting.
        try {
            co_await repairCoversOnce(books);
        } catch (const std::exception& e) {
            UnifiedLog::warn(kTag, QStringLiteral("repair cover failed: ") + errorText(e));
        }
        // There is no co_await between the look at waiting and the reset of running, so a load
        // cannot park its list in the gap and have it forgotten.
        RepairQueue& queue = repairQueue();
        if (!queue.waiting) {
            queue.running = false;
            co_return;
        }
        books = std::move(*queue.waiting);
        // A moved-from optional still counts as set. Without the reset the loop would go round
        // again with whatever the move left behind.
        queue.waiting.reset();
    }
}

void repairCovers(QList<Book> books)
{
    RepairQueue& queue = repairQueue();
    if (queue.running) {
        // Replaces a list that is already waiting. If loads B and C arrive during the repair for
        // A, B's list is dropped and C's, the newer one, runs next.
        queue.waiting = std::move(books);
        return;
    }
    // Set before the call because a QCoro task starts running at once. The task is not kept: the
    // coroutine owns its list by value and goes on without the returned object.
    queue.running = true;
    runRepairs(std::move(books));
}

// Behaviour records of imports. Kept out of the coroutines: GCC 12 miscompiles string literals in
// braced initialisers inside coroutine bodies.
void logDuplicateSkipped(const QString& title, BookFormat format)
{
    UnifiedLog::behavior(kImportEvent,
        { .input = nlohmann::ordered_json { { "title", title.toStdString() }, { "source", "scan" },
              { "format", format.name().toStdString() } },
            .error = LogError { QStringLiteral("DuplicateTitle"), QStringLiteral("duplicate title, skipped") } });
}

void logScannedImport(const QString& title)
{
    UnifiedLog::behavior(
        kImportEvent, { .input = nlohmann::ordered_json { { "title", title.toStdString() }, { "source", "scan" } } });
}

void logScannedFailure(const QString& displayName, const std::exception& e)
{
    UnifiedLog::behavior(kImportEvent,
        { .input = nlohmann::ordered_json { { "file", displayName.toStdString() }, { "source", "scan" } },
            .error = LogError::from(e) });
}

// The record carries an error entry although the import succeeds; it notes that the book's file
// had to be written again.
void logBundledRematerialized(const QString& title)
{
    UnifiedLog::behavior(kImportEvent,
        { .input = nlohmann::ordered_json { { "title", title.toStdString() }, { "source", "bundled" } },
            .error = LogError {
                QStringLiteral("FileMissing"), QStringLiteral("local file missing, rematerialized from asset") } });
}

// Drops the seven characters of a leading "assets/", since assetsDir() already points there:
// "assets/books/a.epub" becomes books/a.epub below that folder. A path without the prefix is used
// as it is.
QString assetFilePath(const QString& assetPath)
{
    QString relative = assetPath;
    if (relative.startsWith(QLatin1String("assets/")))
        relative = relative.mid(7);
    return AppPaths::assetsDir() + QLatin1Char('/') + relative;
}

// Book files are read and covers written on a thread of their own: a large or hostile archive
// never holds up the window.
WorkPool& bookFilePool()
{
    static WorkPool pool(QStringLiteral("BookFiles"), 1);
    return pool;
}

// Refuses a file that is not the book its name says it is. A PDF is then read whole by the
// import check, whose cover it gives.
QCoro::Task<std::optional<QByteArray>> checkBookFile(
    QString path, BookFormat format, QPointer<ImportCancel> cancel = {})
{
    // The format only selects the check. A file whose content fails it ends in
    // InvalidBookFileError, which importBooks reports apart from other failures.
    const bool pdf = format == BookFormat::pdf;
    std::function<bool()> check = [path, pdf] {
        return pdf ? PdfMetadataParser::isValidPdfFile(path) : EpubMetadataParser::isValidEpubFile(path);
    };
    if (!co_await runInPool(bookFilePool(), check))
        throw InvalidBookFileError(
            pdf ? QStringLiteral("不是有效的 PDF 文件") : QStringLiteral("不是有效的 EPUB 文件"));
    // An EPUB gives no cover here, as _extractMetadata takes it from the book while parsing. That
    // also means cancel has an effect on PDF imports alone.
    if (!pdf)
        co_return std::nullopt;
    // Named: GCC 12 destroys the temporaries of a co_await expression twice.
    QCoro::Task<QByteArray> checking = PdfImportCheck::run(path, cancel);
    co_return co_await std::move(checking);
}

} // namespace

// ---- ids and paths -------------------------------------------------------------------------------

QString BookRepository::bundledBookId(const QByteArray& bytes)
{
    // The id follows from the content, so the same bundled file gets the same id at each start and
    // importBundledBook can find the record it made before. Other bytes give another id and so a
    // separate book.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("sha256 failed");
    const QByteArray hex = QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
    // Keeps 16 of the 64 hex digits of the SHA-256. isValidBookId expects exactly this length and
    // lowercase digits, which toHex produces, so both have to change together.
    return QStringLiteral("bundled-") + QString::fromLatin1(hex.left(16));
}

// Decides whether an id may become part of a file path. "1700000000000" passes; "../x" and an
// empty text do not. Neither accepted form can hold a slash or a dot, so the file stays directly
// in its folder.
bool BookRepository::isValidBookId(const QString& id)
{
    // Anchored to the whole text: "$" alone would let a trailing newline through.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+|bundled-[0-9a-f]{16}")));
    return pattern.match(id).hasMatch();
}

QString BookRepository::bookFilePath(const QString& bookId, BookFormat format)
{
    if (!isValidBookId(bookId))
        throw BookArgumentError(QStringLiteral("无效的书籍编号：") + bookId);
    return bookFileIn(AppStoragePaths::resolveDataDirectory(), bookId, format);
}

// The suffix follows from the book's format and not from the picture's bytes. The path depends on
// id and format alone, so a repaired cover lands where the earlier one was.
QString BookRepository::coverFilePath(const QString& bookId, BookFormat format)
{
    if (!isValidBookId(bookId))
        throw BookArgumentError(QStringLiteral("无效的书籍编号：") + bookId);
    return AppStoragePaths::resolveDataDirectory() + QStringLiteral("/covers/") + bookId
        + (format == BookFormat::pdf ? QStringLiteral(".png") : QStringLiteral(".jpg"));
}

// Sorts pairs of time and position instead of the books, so each time is computed once and each
// book moved once. Times 5, 9, 5 give the order 1, 0, 2: newest first, with equal times left in
// their stored order.
QList<Book> BookRepository::sortedByRecency(QList<Book> books)
{
    std::vector<std::pair<qint64, qsizetype>> keys;
    keys.reserve(size_t(books.size()));
    for (qsizetype i = 0; i < books.size(); ++i)
        keys.emplace_back(sortTime(books[i]), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<Book> sorted;
    sorted.reserve(books.size());
    for (const auto& key : keys)
        sorted.append(std::move(books[key.second]));
    return sorted;
}

// Makes titles comparable for the duplicate test of importBooks: "War and Peace" and "war  AND
// peace" both become "warandpeace". Punctuation stays, so "War, and Peace" counts as another
// title.
QString BookRepository::_normalizeTitle(const QString& title)
{
    QString normalized;
    normalized.reserve(title.size());
    for (const QChar c : title.toLower())
        if (!c.isSpace())
            normalized.append(c);
    return normalized;
}

// ---- metadata ------------------------------------------------------------------------------------

QCoro::Task<ExtractedBookInfo> BookRepository::_extractMetadata(
    QString bookId, QString filePath, std::optional<BookFormat> format, std::optional<QByteArray> checkedCover)
{
    const BookFormat fmt = format.value_or(BookFormat::fromPath(filePath));
    // A failure ends in a warning and an empty result, not in an exception, so an import goes on
    // with a title from its file name. This covers writing the cover too: if that fails, a title
    // and author already read are dropped with it.
    try {
        ExtractedBookInfo info;
        std::optional<QByteArray> cover;
        if (fmt == BookFormat::pdf) {
            // Read in the check's process: a file that cannot be read never reaches the program's
            // own PDF worker, here either.
            if (checkedCover) {
                // The import check has already read the PDF and rendered this cover, so the file
                // is not read a second time. Title and author stay unset for a PDF and callers
                // fall back to their own.
                cover = *checkedCover;
            } else {
                QCoro::Task<QByteArray> checking = PdfImportCheck::run(filePath);
                cover = co_await std::move(checking);
            }
        } else {
            std::function<EpubMetadata()> parse = [filePath] { return EpubMetadataParser::parse(filePath); };
            EpubMetadata metadata = co_await runInPool(bookFilePool(), parse);
            info.title = std::move(metadata.title);
            info.author = std::move(metadata.author);
            cover = std::move(metadata.cover);
        }
        // Empty bytes mean the same as no cover. coverPath is set only after the write has
        // succeeded, so a returned path names a file that was written.
        if (cover && !cover->isEmpty()) {
            const QString path = coverFilePath(bookId, fmt);
            // The picture is copied into the lambda, because the write happens on the pool's
            // thread.
            std::function<void()> write = [path, bytes = *cover] {
                QDir().mkpath(QFileInfo(path).absolutePath());
                writeFileFlushed(path, bytes);
            };
            co_await runInPool(bookFilePool(), write);
            info.coverPath = path;
        }
        co_return info;
    } catch (const std::exception& e) {
        UnifiedLog::warn(
            kTag, QStringLiteral("metadata parse failed for ") + filePath + QStringLiteral(": ") + errorText(e));
        co_return ExtractedBookInfo {};
    }
}

// ---- loading -------------------------------------------------------------------------------------

QCoro::Task<QList<Book>> BookRepository::loadBooks() const
{
    // The highlight query is posted from inside the queued read, so it follows every change queued
    // before this load, and the database worker runs it while this loop reads the books.
    std::optional<QCoro::Task<HighlightsByBook>> highlights;
    // highlights is captured by reference: it is a local of this coroutine and outlives the
    // action, which is awaited below. After that co_await it is filled and can be awaited in turn.
    std::function<QCoro::Task<BooksStorage::LeanBooks>()> action
        = [&highlights]() -> QCoro::Task<BooksStorage::LeanBooks> {
        highlights.emplace(HighlightRepository::instance().loadAllGroupedByBook());
        co_return BooksStorage::readBooksLean();
    };
    BooksStorage::LeanBooks stored = co_await BooksStorage::instance().run<BooksStorage::LeanBooks>(action);

    // Stays unset when the query fails. Each book then falls back to the highlights in its own
    // record instead of the whole load failing.
    std::optional<HighlightsByBook> grouped;
    try {
        grouped = co_await *highlights;
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("load highlights from db failed, fallback to json: ") + errorText(e));
    }
    QList<Book> books;
    books.reserve(stored.books.size());
    for (qsizetype i = 0; i < stored.books.size(); ++i) {
        Book& book = stored.books[i];
        // The database's rows win; a book without rows keeps the list of its record, which is
        // only decoded here, for such a book.
        if (grouped && grouped->contains(book.id)) {
            book.highlights = grouped->value(book.id);
        } else {
            try {
                // Takes the position in the stored list, so that list must not be sorted or
                // filtered before this loop is done. A record that cannot be decoded is left out
                // by itself and the other books still load.
                book.highlights = stored.highlightsOf(i);
            } catch (const std::exception& e) {
                UnifiedLog::warn(kTag,
                    QStringLiteral("skipped unreadable book record ") + book.id + QStringLiteral(": ") + errorText(e));
                continue;
            }
        }
        books.append(std::move(book));
    }

    // Sorting comes first and the file check second, and the repair gets the checked list, because
    // it goes by coverOnDisk.
    books = withFilesChecked(sortedByRecency(std::move(books)));
    repairCovers(books); // not awaited: the shelf shows at once, covers follow
    co_return books;
}

QCoro::Task<QList<Book>> BookRepository::loadShelfBooks() const
{
    // Read, sorted and looked up on disk on a worker: a large library would otherwise hold the
    // window's first frame back.
    std::function<QCoro::Task<QList<Book>>()> action = []() -> QCoro::Task<QList<Book>> {
        // The text is fetched inside the queued action, so earlier changes are in it; only the
        // decoding moves to the worker. The records come without highlights and must not be passed
        // to updateBook, which would delete the database rows their lists lack.
        const auto shelf = [text = BooksStorage::storedText()] {
            return withFilesChecked(sortedByRecency(BooksStorage::leanBooksOf(text).books));
        };
        co_return co_await runInPool(WorkPool::shared(), shelf);
    };
    QList<Book> books = co_await BooksStorage::instance().run<QList<Book>>(action);
    repairCovers(books); // not awaited: the shelf shows at once, covers follow
    co_return books;
}

QCoro::Task<std::optional<Book>> BookRepository::loadBook(QString bookId) const
{
    // As in loadBooks, the highlight query is posted from inside the queued read.
    std::optional<QCoro::Task<QList<Highlight>>> highlights;
    std::function<QCoro::Task<BooksStorage::LeanBooks>()> action
        = [&highlights, bookId]() -> QCoro::Task<BooksStorage::LeanBooks> {
        highlights.emplace(HighlightRepository::instance().loadByBook(bookId));
        co_return BooksStorage::readBooksLean();
    };
    BooksStorage::LeanBooks stored = co_await BooksStorage::instance().run<BooksStorage::LeanBooks>(action);
    std::optional<QList<Highlight>> rows;
    try {
        rows = co_await *highlights;
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("load highlights from db failed, fallback to json: ") + errorText(e));
    }
    for (qsizetype i = 0; i < stored.books.size(); ++i) {
        if (stored.books[i].id != bookId)
            continue;
        Book book = stored.books[i];
        // No rows can also mean that the highlights are still held in the record alone, so an
        // empty answer is treated like a failed query and the record's list is used.
        if (rows && !rows->isEmpty()) {
            book.highlights = *rows;
            co_return book;
        }
        try {
            book.highlights = stored.highlightsOf(i);
            co_return book;
        } catch (const std::exception& e) {
            // loadBooks skips such a record too; a later one with the id may still be readable.
            UnifiedLog::warn(
                kTag, QStringLiteral("skipped unreadable book record ") + bookId + QStringLiteral(": ") + errorText(e));
        }
    }
    // Reached when the id is not in the list or no record with it could be decoded.
    co_return std::nullopt;
}

// ---- imports -------------------------------------------------------------------------------------

QCoro::Task<Book> BookRepository::importBook(QString path, QPointer<ImportCancel> cancel) const
{
    if (!QFileInfo(path).isFile())
        throw BookFileError(QStringLiteral("导入失败：文件不存在"));
    const BookFormat format = BookFormat::fromPath(path);
    // The check runs before an id is taken or a file copied, so a refused file leaves nothing to
    // clear up.
    QCoro::Task<std::optional<QByteArray>> checking = checkBookFile(path, format, cancel);
    const std::optional<QByteArray> checkedCover = co_await std::move(checking);

    const QList<Book> library = co_await storedBooksWithoutHighlights();
    // Held until this coroutine ends. Between choosing the id and storing the book there are
    // several awaits, during which another import would otherwise find the number free.
    IdReservation reservation { takeNextId(idsOf(library)) };
    const QString id = reservation.id;

    dataFolder(QStringLiteral("books"));
    const QString target = bookFilePath(id, format);
    copyInto(path, target);

    // Declared outside the try block so that the handler can still find the cover and remove it.
    std::optional<QString> coverPath;
    Book book;
    try {
        QCoro::Task<ExtractedBookInfo> extracting = _extractMetadata(id, target, format, checkedCover);
        const ExtractedBookInfo info = co_await std::move(extracting);
        coverPath = info.coverPath;
        // A title that displayLine leaves empty counts as missing. The name then comes from the
        // file the reader chose, not from the copy, which is named after the id: "Dune.v2.epub"
        // gives "Dune.v2" before cleanTitle.
        const QString title = info.title && !displayLine(*info.title).isEmpty()
            ? EpubMetadataParser::cleanTitle(displayLine(*info.title))
            : EpubMetadataParser::cleanTitle(QFileInfo(path).completeBaseName());

        book = newBook(id, title, displayLine(info.author.value_or(QString())), target, format, coverPath);
        QList<Book> added;
        added.append(book);
        co_await appendStoredBooks(added);
    } catch (...) {
        // The list was left as it was; the file and cover of a book it does not hold would only
        // take up room.
        QFile::remove(target);
        if (coverPath)
            QFile::remove(*coverPath);
        throw;
    }
    // Stands after the try block on purpose: the book is stored by now, and an exception from a
    // listener must not delete its files.
    fire(onBookAdded, book);
    co_return book;
}

QCoro::Task<BatchImportResult> BookRepository::importBooks(
    QList<BatchImportItem> items, std::function<void(int, int)> progress) const
{
    // Ids and titles are collected once and then extended as the batch goes on, so two files with
    // the same title in one batch are caught like a title already in the library.
    const QList<Book> library = co_await storedBooksWithoutHighlights();
    QSet<QString> ids = idsOf(library);
    QSet<QString> titles;
    for (const Book& b : library)
        titles.insert(_normalizeTitle(b.title));
    dataFolder(QStringLiteral("books"));

    BatchImportResult result;
    std::vector<std::unique_ptr<IdReservation>> reservations;
    const int total = int(items.size());
    for (int i = 0; i < total; ++i) {
        const BatchImportItem& item = items[i];
        // Each item has its own try block, so one bad file is reported and the rest of the batch
        // continues.
        try {
            reservations.push_back(std::make_unique<IdReservation>(IdReservation { takeNextId(ids) }));
            const QString id = reservations.back()->id;
            // Keeps the next items of this batch from getting the same number, since takeNextId is
            // asked again within the same few milliseconds.
            ids.insert(id);

            // The display name decides the format when there is one, as the temporary path need
            // not end in the book's suffix. A name without .pdf is taken for an EPUB, and the
            // check below refuses it if it is none.
            const QString nameForFormat = item.displayName.isEmpty() ? item.tempPath : item.displayName;
            const BookFormat format
                = nameForFormat.toLower().endsWith(QLatin1String(".pdf")) ? BookFormat::pdf : BookFormat::epub;
            QCoro::Task<std::optional<QByteArray>> checking = checkBookFile(item.tempPath, format);
            const std::optional<QByteArray> checkedCover = co_await std::move(checking);
            // Read from the source file, before the copy, because the title decides whether the
            // book is wanted; a duplicate is then never copied.
            QCoro::Task<ExtractedBookInfo> extracting = _extractMetadata(id, item.tempPath, format, checkedCover);
            const ExtractedBookInfo info = co_await std::move(extracting);
            const QString rawTitle = info.title && !displayLine(*info.title).isEmpty()
                ? displayLine(*info.title)
                : QFileInfo(item.tempPath).completeBaseName();
            const QString title = EpubMetadataParser::cleanTitle(rawTitle);
            const QString normalized = _normalizeTitle(title);

            // The cover was already written under the new id while the metadata was read, so a
            // skipped book has to remove it again.
            if (titles.contains(normalized)) {
                if (info.coverPath)
                    QFile::remove(*info.coverPath);
                result.skippedTitles.append(title);
                logDuplicateSkipped(title, format);
            } else {
                // Copied, never moved: the source is not ours to take away.
                const QString target = bookFilePath(id, format);
                copyInto(item.tempPath, target);
                const Book book
                    = newBook(id, title, displayLine(info.author.value_or(QString())), target, format, info.coverPath);
                result.imported.append(book);
                titles.insert(normalized);
                logScannedImport(title);
            }
        } catch (const std::exception& e) {
            result.failures.append(item.displayName + QStringLiteral("：") + errorText(e));
            // Holds positions in items, so the caller can match the refused files to its own list.
            if (dynamic_cast<const InvalidBookFileError*>(&e))
                result.invalidItems.append(i);
            logScannedFailure(item.displayName, e);
        }
        // Counts skipped and failed items as well, so the last call reports the full total: three
        // items give 1, 2 and 3 of 3.
        if (progress)
            progress(i + 1, total);
    }

    // The batch is stored with one write. If that fails, none of its books is in the list, so the
    // handler removes the files and covers of all of them before it passes the error on.
    if (!result.imported.isEmpty()) {
        try {
            co_await appendStoredBooks(result.imported);
        } catch (...) {
            for (const Book& book : std::as_const(result.imported)) {
                QFile::remove(book.filePath);
                if (book.coverPath)
                    QFile::remove(*book.coverPath);
            }
            throw;
        }
    }
    reservations.clear();

    UserActivityRepository activities(sharedDatabase());
    for (const Book& book : result.imported) {
        fire(onBookAdded, book);
        try {
            co_await activities.recordBookAdded(book);
        } catch (...) {
            // The feed is a nicety; the import stands.
        }
    }
    co_return result;
}

QCoro::Task<Book> BookRepository::importBundledBook(QString assetPath, QString fallbackTitle) const
{
    QFile asset(assetFilePath(assetPath));
    if (!asset.open(QIODevice::ReadOnly))
        throw BookFileError(QStringLiteral("无法读取内置书籍：") + assetPath);
    const QByteArray bytes = asset.readAll();
    asset.close();

    const QString id = bundledBookId(bytes);
    const BookFormat format = BookFormat::fromPath(assetPath);
    dataFolder(QStringLiteral("books"));
    const QString target = bookFilePath(id, format);

    // Loaded after the id is known from the content. A record whose file has gone missing gets the
    // file back from the asset, and its progress, bookmarks and edited title stay as they are.
    const std::optional<Book> present = co_await loadBook(id);
    if (present) {
        const Book existing = *present;
        if (!QFileInfo::exists(target)) {
            writeFileFlushed(target, bytes);
            logBundledRematerialized(existing.title);
        }
        co_return existing;
    }

    writeFileFlushed(target, bytes);
    QCoro::Task<ExtractedBookInfo> extracting = _extractMetadata(id, target, format);
    const ExtractedBookInfo info = co_await std::move(extracting);
    // A bundled book falls back to the title given by the caller, because its file is named after
    // the id.
    const QString title = info.title && !info.title->isEmpty() ? *info.title : fallbackTitle;
    const QString author = info.author && !info.author->isEmpty() ? *info.author : QString();
    const Book book = newBook(id, title, author, target, format, info.coverPath);

    // Two starter imports racing each other must still leave one record.
    std::function<QCoro::Task<bool>()> action = [book]() -> QCoro::Task<bool> {
        // The answer from loadBook may be out of date after the awaits since then. This look
        // inside the queue is the one that counts, as no other queued change can come between it
        // and the write.
        BooksStorage::StoredBooks stored = BooksStorage::readBooks();
        if (indexOf(stored.books, book.id) >= 0)
            co_return false;
        QList<Book> books = stored.books;
        books.append(book);
        co_await BooksStorage::writeBooks(stored, books);
        co_return true;
    };
    const bool added = co_await BooksStorage::instance().run<bool>(action);
    // Only the call that added the record announces it. The other one still returns a book with
    // the same id and path, since both worked on the same bytes.
    if (added)
        fire(onBookAdded, book);
    co_return book;
}

// ---- changes -------------------------------------------------------------------------------------

QCoro::Task<std::optional<Book>> BookRepository::updateBookProgress(
    QString bookId, std::optional<QString> cfi, double percentage) const
{
    // Taken before the change is queued, so a wait in the queue does not shift the reading time.
    const QDateTime now = Clock::current().now();
    std::function<std::optional<Book>(const Book&)> change = [&](const Book& b) -> std::optional<Book> {
        Book::Changes changes;
        // An unset cfi keeps the stored position, while the percentage and the reading time are
        // replaced in either case.
        changes.lastCfi = cfi;
        changes.lastPercentage = percentage;
        changes.lastReadAt = now;
        return b.copyWith(changes);
    };
    const std::optional<Book> book = co_await changeStoredBook(bookId, change);
    // Uses a callback of its own instead of onBookChanged, so listeners can tell a saved position
    // from an edited book.
    if (book)
        fire(onProgressSaved, bookId);
    co_return book;
}

QCoro::Task<std::optional<Book>> BookRepository::updateBook(Book book) const
{
    // Only a book on the shelf is written, its highlights included.
    std::function<QCoro::Task<QList<Book>>()> action
        = []() -> QCoro::Task<QList<Book>> { co_return BooksStorage::readBooks().books; };
    const QList<Book> library = co_await BooksStorage::instance().run<QList<Book>>(action);
    // Tested before the database is touched; otherwise highlights could be written for a book that
    // is not in the list.
    if (indexOf(library, book.id) < 0)
        co_return std::nullopt;

    // The database's rows win over the stored list at the next load, so an edited list has to
    // reach the database or the edit would silently revert.
    HighlightRepository& highlights = HighlightRepository::instance();
    // Brings the rows in line with the book's list by difference. With rows a, b, c and a list of
    // a, a changed b and a new d, it writes b and d and removes c; a is left alone because its
    // JSON is the same.
    const QList<Highlight> current = co_await highlights.loadByBook(book.id);
    QSet<QString> keep;
    for (const Highlight& h : book.highlights) {
        keep.insert(h.id);
        const auto same
            = std::find_if(current.begin(), current.end(), [&](const Highlight& c) { return c.id == h.id; });
        if (same == current.end() || same->toJson() != h.toJson())
            co_await highlights.upsert(book.id, h);
    }
    for (const Highlight& h : current)
        if (!keep.contains(h.id))
            co_await highlights.remove(book.id, h.id);

    // Replaces the whole record and ignores the stored one, so progress or bookmarks saved after
    // the caller loaded its book are overwritten. Callers should pass a recently loaded record.
    std::function<std::optional<Book>(const Book&)> change = [&](const Book&) { return book; };
    const std::optional<Book> stored = co_await changeStoredBook(book.id, change);
    if (stored)
        fire(onBookChanged, book.id);
    co_return stored;
}

QCoro::Task<std::optional<Book>> BookRepository::updateBookMetadata(QString bookId, QString title, QString author) const
{
    // Trimmed before the test, so a title of spaces alone is refused. An empty author is allowed
    // and clears the old one.
    const QString newTitle = title.trimmed();
    if (newTitle.isEmpty())
        throw BookArgumentError(QStringLiteral("书名不能为空"));
    const QString newAuthor = author.trimmed();

    QString oldTitle;
    std::function<std::optional<Book>(const Book&)> change = [&](const Book& b) -> std::optional<Book> {
        // Read inside the queued change, so it is the title this edit really replaces and not one
        // the caller saw earlier.
        oldTitle = b.title;
        Book::Changes changes;
        changes.title = newTitle;
        changes.author = newAuthor;
        return b.copyWith(changes);
    };
    const std::optional<Book> book = co_await changeStoredBook(bookId, change);
    if (!book)
        co_return std::nullopt;
    fire(onBookChanged, bookId);
    // Reading sessions keep their own copy of the title, which has to follow a rename. The book
    // itself is already saved, so a failure here is only logged.
    if (oldTitle != newTitle) {
        try {
            ReadingStatsRepository stats(sharedDatabase());
            co_await stats.updateBookTitle(bookId, newTitle);
        } catch (const std::exception& e) {
            UnifiedLog::warn(kTag,
                QStringLiteral("sync session bookTitle failed for ") + bookId + QStringLiteral(": ") + errorText(e));
        }
    }
    co_return book;
}

QCoro::Task<> BookRepository::deleteBook(Book book) const
{
    // The files to delete follow from the id alone; a stored path, whatever it says, is never
    // handed to the file system for deletion.
    if (isValidBookId(book.id)) {
        // The files go before the record. If a removal throws, the book stays in the list and can
        // be deleted again, and removeIfExists passes over what is already gone.
        removeIfExists(bookFilePath(book.id, book.format));
        // The stored path only tells that there is a cover; where it lies follows from the id and
        // the format.
        if (book.coverPath)
            removeIfExists(coverFilePath(book.id, book.format));
    } else {
        UnifiedLog::warn(kTag, QStringLiteral("delete: malformed book id, files left alone: ") + book.id);
    }

    const QString id = book.id;
    std::function<QCoro::Task<void>()> action = [id]() -> QCoro::Task<> {
        BooksStorage::StoredBooks stored = BooksStorage::readBooks();
        QList<Book> books = stored.books;
        // Removes each record with this id, should the list hold more than one. An id that is not
        // there leaves the list as it was.
        books.removeIf([&](const Book& b) { return b.id == id; });
        co_await BooksStorage::writeBooks(stored, books);
    };
    co_await BooksStorage::instance().run<void>(action);
    fire(onBookDeleted, book);
}

QCoro::Task<std::optional<Book>> BookRepository::addHighlight(QString bookId, Highlight highlight) const
{
    // The database is written first because its rows win at the next load. The record then gets
    // the full list read back from there, which keeps it usable as the fallback when the database
    // cannot be read.
    co_await HighlightRepository::instance().upsert(bookId, highlight);
    const QList<Highlight> highlights = co_await HighlightRepository::instance().loadByBook(bookId);
    std::function<std::optional<Book>(const Book&)> change = [&](const Book& b) {
        Book changed = b;
        changed.highlights = highlights;
        return std::optional<Book>(changed);
    };
    // None means the book is not in the stored list; the row written above stays in the database
    // even then.
    co_return co_await changeStoredBook(bookId, change);
}

QCoro::Task<std::optional<Book>> BookRepository::removeHighlight(QString bookId, QString key) const
{
    co_await HighlightRepository::instance().remove(bookId, key);
    // Read back after the removal, so the record receives what the database holds now and not the
    // caller's idea of it.
    const QList<Highlight> highlights = co_await HighlightRepository::instance().loadByBook(bookId);
    std::function<std::optional<Book>(const Book&)> change = [&](const Book& b) {
        Book changed = b;
        changed.highlights = highlights;
        return std::optional<Book>(changed);
    };
    co_return co_await changeStoredBook(bookId, change);
}

QCoro::Task<std::optional<Book>> BookRepository::addBookmark(QString bookId, Bookmark bookmark) const
{
    std::function<std::optional<Book>(const Book&)> change = [&](const Book& b) {
        // The new bookmark goes to the front, which keeps the list newest first, and an older one
        // at the same position is dropped. Adding C at x to a list of A at y and B at x gives C,
        // A.
        QList<Bookmark> bookmarks { bookmark };
        for (const Bookmark& m : b.bookmarks)
            if (m.cfi != bookmark.cfi)
                bookmarks.append(m);
        Book::Changes changes;
        changes.bookmarks = bookmarks;
        return std::optional<Book>(b.copyWith(changes));
    };
    const std::optional<Book> book = co_await changeStoredBook(bookId, change);
    if (book)
        fire(onBookChanged, bookId);
    co_return book;
}

QCoro::Task<std::optional<Book>> BookRepository::removeBookmark(QString bookId, QString bookmarkId) const
{
    std::function<std::optional<Book>(const Book&)> change = [&](const Book& b) {
        // Builds a new list without the given id. An unknown id gives the same list back, which is
        // still written and announced.
        QList<Bookmark> bookmarks;
        for (const Bookmark& m : b.bookmarks)
            if (m.id != bookmarkId)
                bookmarks.append(m);
        Book::Changes changes;
        changes.bookmarks = bookmarks;
        return std::optional<Book>(b.copyWith(changes));
    };
    const std::optional<Book> book = co_await changeStoredBook(bookId, change);
    if (book)
        fire(onBookChanged, bookId);
    co_return book;
}

// ---- small preferences ---------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> BookRepository::getActiveReadingBookId() const
{
    co_return PreferenceStore::instance().getString(activeReadingBookIdKey);
}

QCoro::Task<> BookRepository::setActiveReadingBookId(std::optional<QString> bookId) const
{
    // No id removes the key, so that getActiveReadingBookId returns none afterwards.
    if (bookId)
        co_await PreferenceStore::instance().setString(activeReadingBookIdKey, *bookId);
    else
        co_await PreferenceStore::instance().remove(activeReadingBookIdKey);
}

QCoro::Task<std::optional<Book>> BookRepository::resolveStartupResumeBook() const
{
    const std::optional<QString> id = co_await getActiveReadingBookId();
    if (!id)
        co_return std::nullopt;
    if (CrashSentinel::previousRunEndedAbnormally()) {
        // The book open when the last run broke off may be what broke it: reopening it at every
        // start would never let the shelf show. It waits for the reader's own click instead.
        UnifiedLog::warn(kTag, QStringLiteral("resume skipped, the last run ended abnormally: ") + *id);
        // Cleared as well as skipped, so a later start after a normal run does not reopen this
        // book either.
        co_await setActiveReadingBookId(std::nullopt);
        co_return std::nullopt;
    }
    // The remembered book may have been deleted since; loadBook then gives none, the same answer
    // as having nothing to resume.
    std::optional<Book> book = co_await loadBook(*id);
    co_return book;
}

QCoro::Task<std::pair<HighlightType, HighlightColor>> BookRepository::getLastHighlightPreference() const
{
    const PreferenceStore& prefs = PreferenceStore::instance();
    // Before a first choice has been stored, a straight red mark is the default. Both values are
    // kept as names, so renaming a type or colour affects what older preferences are read as.
    const QString type = prefs.getString(lastHighlightTypeKey).value_or(QStringLiteral("straight"));
    const QString color = prefs.getString(lastHighlightColorKey).value_or(QStringLiteral("red"));
    co_return std::pair { HighlightType::fromName(type), HighlightColor::fromName(color) };
}

QCoro::Task<> BookRepository::setLastHighlightPreference(HighlightType type, HighlightColor color) const
{
    co_await PreferenceStore::instance().setString(lastHighlightTypeKey, type.name());
    co_await PreferenceStore::instance().setString(lastHighlightColorKey, color.name());
}

} // namespace veskly
