#include "reader/features/agent/sync/BookFileSyncService.h"

#include <QFileInfo>

#include "reader/features/library/BookRepository.h"

namespace veskly {

BookFileSyncService &BookFileSyncService::instance()
{
    static BookFileSyncService service;
    return service;
}

QString BookFileSyncService::localFilePath(const Book &book)
{
    // A malformed id names no file: the record's own path is never trusted.
    if (BookRepository::isValidBookId(book.id))
        return BookRepository::bookFilePath(book.id, book.format);
    return QString();
}

QCoro::Task<bool> BookFileSyncService::ensureLocalFile(Book book)
{
    co_return QFileInfo::exists(localFilePath(book));
}

QCoro::Task<QHash<QString, BookFileAvailability>> BookFileSyncService::inspectAvailability(QList<Book> books)
{
    QHash<QString, BookFileAvailability> map;
    for (const Book &book : books)
        map.insert(book.id, QFileInfo::exists(localFilePath(book)) ? BookFileAvailability::localReady
                                                                  : BookFileAvailability::missing);
    co_return map;
}

QCoro::Task<bool> BookFileSyncService::hasCloudBackup(QString bookId)
{
    Q_UNUSED(bookId);
    co_return false;
}

QCoro::Task<bool> BookFileSyncService::evictLocalFile(Book book)
{
    Q_UNUSED(book);
    co_return false;
}

} // namespace veskly
