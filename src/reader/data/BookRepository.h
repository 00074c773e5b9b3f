#pragma once

#include "PdfImportCheck.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include <qcoro/qcorotask.h>

#include "Book.h"
#include "Bookmark.h"
#include "Highlight.h"
#include "LibraryEnums.h"

namespace veskly {

// A file could not be found, read, written or deleted. what() is the Chinese text shown to users.
class BookFileError : public std::runtime_error {
public:
    explicit BookFileError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};

// A file is not the book its name says it is: "不是有效的 EPUB 文件" / "不是有效的 PDF 文件".
class InvalidBookFileError : public BookFileError {
public:
    using BookFileError::BookFileError;
};

// An argument was refused (a blank title, a malformed book id).
class BookArgumentError : public std::invalid_argument {
public:
    explicit BookArgumentError(const QString& message)
        : std::invalid_argument(message.toStdString())
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};

// What a book file says about itself.
struct ExtractedBookInfo {
    std::optional<QString> title;
    std::optional<QString> author;
    std::optional<QString> coverPath;
};

// One file of a batch import: the name to show and the path of a copy to import from.
struct BatchImportItem {
    QString displayName;
    QString tempPath;
};

struct BatchImportResult {
    QList<Book> imported;
    QStringList skippedTitles;
    QStringList failures;
    // The items (by their place in the batch) refused as not being books; each is in failures too.
    QList<int> invalidItems;
};

// The library's only front: imports, loads, updates and deletes books, saves progress, keeps
// bookmarks, and holds two small reading preferences. Holds no state of its own; every instance
// shares the books preference, the files in the data folder and the change callbacks.
class BookRepository {
public:
    static inline const QString activeReadingBookIdKey = QStringLiteral("reader_vesk.active_reading_book_id");
    static inline const QString lastHighlightTypeKey = QStringLiteral("reader_vesk.last_highlight_type");
    static inline const QString lastHighlightColorKey = QStringLiteral("reader_vesk.last_highlight_color");

    // Change callbacks, empty until cloud sync sets them. Called after the write, not awaited.
    static inline std::function<void(const Book&)> onBookAdded;
    static inline std::function<void(const QString& bookId)> onBookChanged;
    static inline std::function<void(const QString& bookId)> onProgressSaved;
    static inline std::function<void(const Book&)> onBookDeleted;

    // The library with every book's highlights, newest first. Both loads note on each record
    // whether its book file and cover picture are on this machine (Book::fileOnDisk, coverOnDisk).
    QCoro::Task<QList<Book>> loadBooks() const;
    // The library as loadBooks orders it, without highlights: every book's list is empty. For
    // screens that draw the books alone; they take a book's highlights with loadBook.
    QCoro::Task<QList<Book>> loadShelfBooks() const;
    // One book with its highlights, as loadBooks gives it; none when no book has that id.
    QCoro::Task<std::optional<Book>> loadBook(QString bookId) const;

    // Throws BookFileError "导入失败：文件不存在" when the file is missing, InvalidBookFileError when
    // it is not a book. A file is checked once, on the book-file thread; a PDF in the check's own
    // process (PdfImportCheck), which `cancel` stops (ImportCancelledError).
    QCoro::Task<Book> importBook(QString path, QPointer<ImportCancel> cancel = {}) const;
    // progress(handled, total) after every file. The files are copied; the caller's copies stay
    // where they are and remain the caller's to clean up.
    QCoro::Task<BatchImportResult> importBooks(
        QList<BatchImportItem> items, std::function<void(int, int)> progress = {}) const;
    // assetPath like "assets/books/caigentan.epub", under the application's asset folder.
    QCoro::Task<Book> importBundledBook(QString assetPath, QString fallbackTitle) const;

    QCoro::Task<std::optional<Book>> updateBookProgress(
        QString bookId, std::optional<QString> cfi, double percentage) const;
    // Replaces the stored record whole. Highlight changes against the database are written through
    // HighlightRepository first, so they survive the next load.
    QCoro::Task<std::optional<Book>> updateBook(Book book) const;
    // Throws BookArgumentError "书名不能为空" for a blank title.
    QCoro::Task<std::optional<Book>> updateBookMetadata(QString bookId, QString title, QString author) const;
    QCoro::Task<> deleteBook(Book book) const;

    QCoro::Task<std::optional<Book>> addHighlight(QString bookId, Highlight highlight) const;
    // key: a highlight id or a position range.
    QCoro::Task<std::optional<Book>> removeHighlight(QString bookId, QString key) const;
    QCoro::Task<std::optional<Book>> addBookmark(QString bookId, Bookmark bookmark) const;
    QCoro::Task<std::optional<Book>> removeBookmark(QString bookId, QString bookmarkId) const;

    QCoro::Task<std::optional<QString>> getActiveReadingBookId() const;
    QCoro::Task<> setActiveReadingBookId(std::optional<QString> bookId) const;
    // The active reading book, unless the last run ended abnormally: then none, and the stored id
    // is cleared so that book is not reopened by itself at any later start either.
    QCoro::Task<std::optional<Book>> resolveStartupResumeBook() const;

    QCoro::Task<std::pair<HighlightType, HighlightColor>> getLastHighlightPreference() const;
    QCoro::Task<> setLastHighlightPreference(HighlightType type, HighlightColor color) const;

    // Most recently read (or added) first, as loadBooks orders the library; books with the same
    // time keep their order.
    static QList<Book> sortedByRecency(QList<Book> books);

    // Lower case, all whitespace removed: how the batch import and the scan screen spot duplicates.
    static QString _normalizeTitle(const QString& title);

    // "bundled-" and the first 16 hex digits of the SHA-256 of the bytes.
    static QString bundledBookId(const QByteArray& bytes);
    // Digits, or "bundled-" and 16 lower-case hex digits. Only such ids ever become part of a path.
    static bool isValidBookId(const QString& id);
    // "<data folder>/books/<id>.<epub|pdf>" and "<data folder>/covers/<id>.<jpg|png>", rebuilt from
    // the id every time; throw BookArgumentError for an id that is not valid.
    static QString bookFilePath(const QString& bookId, BookFormat format);
    static QString coverFilePath(const QString& bookId, BookFormat format);

    // Reads title, author and cover of the file and writes the cover into the covers folder.
    // Never throws; failures are logged and give an empty result.
    // A PDF's cover comes from checkedCover when the import's check gave one.
    static QCoro::Task<ExtractedBookInfo> _extractMetadata(QString bookId, QString filePath,
        std::optional<BookFormat> format = std::nullopt, std::optional<QByteArray> checkedCover = std::nullopt);
};

} // namespace veskly
