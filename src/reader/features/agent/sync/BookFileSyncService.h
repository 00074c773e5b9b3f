#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "reader/features/library/Book.h"

namespace veskly {

enum class BookFileAvailability { localReady, cloudOnly, missing };

// Where each book's file lives. Without cloud sync a file is on this machine or missing; nothing
// is ever backed up or downloaded.
class BookFileSyncService : public QObject
{
    Q_OBJECT
public:
    static BookFileSyncService &instance();

    // The ids of the books whose files are being downloaded.
    const QSet<QString> &downloading() const { return m_downloading; }

    QCoro::Task<bool> ensureLocalFile(Book book);
    QCoro::Task<QHash<QString, BookFileAvailability>> inspectAvailability(QList<Book> books);
    QCoro::Task<bool> hasCloudBackup(QString bookId);
    QCoro::Task<bool> evictLocalFile(Book book);

    // The book's file in the books folder, as the library names it; empty for a malformed id.
    static QString localFilePath(const Book &book);

Q_SIGNALS:
    void downloadingChanged();

private:
    BookFileSyncService() = default;
    QSet<QString> m_downloading;
};

} // namespace veskly
