#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include "reader/data/Book.h"

namespace veskly {

enum class BookFileAvailability;

// The texts of the book detail page, apart from its widgets. Dates are local time.
class BookDetailTexts {
public:
    // "已读完", "尚未翻开" or "已读 p%", from the percentage rounded to a whole number.
    static QString progressStatusText(double lastPercentage);
    static QString formatDuration(qint64 seconds);
    static QString formatFileSize(qint64 bytes);
    static QString formatDate(const QDateTime& time);
    static QString formatDateTime(const QDateTime& time);
    static QString formatShortDate(const QDateTime& time);
    // h: the book's highlights made by hand; t: the thoughts on all its highlights.
    struct NoteCounts {
        int highlights = 0;
        int thoughts = 0;
    };
    static NoteCounts noteCounts(const Book& book);
    // "h 划 · t 想" even when one count is 0; "暂无" when both are.
    static QString notesCountText(const Book& book);

    // The file's state as the page shows it: nothing known yet while loading.
    struct FileState {
        bool loading = true;
        std::optional<BookFileAvailability> availability;
        std::optional<qint64> size;
    };
    static QString formatAndSizeText(BookFormat format, const FileState& state);
    static QString storageStatusText(const FileState& state);
};

} // namespace veskly
