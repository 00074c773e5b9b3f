#pragma once

#include <QString>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

#include "reader/data/Book.h"
#include "reader/features/agent/sync/BookFileSyncService.h"

namespace veskly {

enum class BookAction { detail, edit, notes, download, evictCache, delete_ };

struct BookMetadataDraft {
    QString title;
    QString author;
};

// The per-book action sheet of the shelf: the chosen action, or nothing when closed without one.
QCoro::Task<std::optional<BookAction>> showBookActionSheet(
    QWidget* context, Book book, std::optional<BookFileAvailability> availability, bool hasCloudBackup);
// The title-and-author editor: the trimmed draft, or nothing when closed without saving.
QCoro::Task<std::optional<BookMetadataDraft>> showEditBookSheet(QWidget* context, QString author, QString title);

// The edit sheet for the book, then the save: none when the sheet is closed or nothing changed,
// else the stored book, with "已保存" or "保存失败：…" on the context's snack bar.
QCoro::Task<std::optional<Book>> editBookMetadata(QWidget* context, Book book);

// The confirmation before a book leaves the shelf with its file: true only for "删除".
QCoro::Task<bool> showDeleteBookConfirm(QWidget* context, QString title);

class BookActionSheetTexts {
public:
    // Author (when not blank) · format · progress ("未开始" before any reading).
    static QString subtitleText(const Book& book);
    // "h 划 · t 想", dropping a part that is 0; empty when both are.
    static QString notesTrailingLabel(const Book& book);
};

} // namespace veskly
